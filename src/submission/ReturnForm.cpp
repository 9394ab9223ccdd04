// The nine-box return form and the VAT number check.
#include "app/MTD.h"
#include "utils/utils.h"

void TForm2::BoxExit(int index) {
  if (index < 0 || index > 4) return;
  QLineEdit *box = Box[index];
  if (box->isReadOnly()) return; // figures that came from the workbook stay as displayed there
  box->setText(MoneyRule(box->text(), QLocale()));
}

int TForm2::VAT_Check() {
  const QString vrn = Settings_VAT->text();
  if (vrn.isEmpty()) {
    setMessagePanel("No VAT Number");
    return 1;
  }
  if (!IsInt32Text(vrn)) {
    setMessagePanel("Invalid VAT Number");
    diag("VAT_Check - $002", "00 - VAT entry not an integer - " + vrn);
    return 1;
  }
  return 0;
}

void TForm2::Settings_VATChange() {
  setMessagePanel(QString());
  VAT_Check();
}

void TForm2::Clear_sbClick() {
  diag("Button Press - $005", "04 - clear button");
  clear_return();
}
