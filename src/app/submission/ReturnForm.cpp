// The nine-box return form and the VAT number check.
#include "app/MTD.h"
#include "utils/utils.h"

void TForm2::BoxExit(int index) {
  if (index < 0 || index > 8) return;
  if (Box[index]->isReadOnly()) return; // locked boxes only show figures read elsewhere
  commitBox(index);
}

void TForm2::markBox(int index, const QString &reason) {
  QLineEdit *box = Box[size_t(index)];
  box->setProperty("refused", !reason.isEmpty());
  box->setStyleSheet(reason.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #c00000; }"));
  box->setToolTip(reason.isEmpty() ? QString() : QStringLiteral("Box %1: %2").arg(index + 1).arg(reason));
}

money::Reading TForm2::commitBox(int index) {
  QLineEdit *box = Box[size_t(index)];
  const money::Reading r = money::readBox(index + 1, box->text());
  if (r.ok) {
    const QString canonical = money::canonicalText(r.pence, index >= 5);
    if (box->text() != canonical) box->setText(canonical);
    if (box->property("refused").toBool()) {
      markBox(index, QString());
      setMessagePanel(QString());
    }
  } else {
    markBox(index, r.reason);
    setMessagePanel(QStringLiteral("Box %1: %2 (\"%3\")").arg(index + 1).arg(r.reason, box->text()));
  }
  return r;
}

std::optional<money::ReturnFigures> TForm2::commitBoxes(QStringList *refusals) {
  money::ReturnFigures figures;
  bool all = true;
  for (int i = 0; i < 9; ++i) {
    const money::Reading r = commitBox(i);
    if (r.ok) {
      figures.pence[size_t(i)] = r.pence;
    } else {
      all = false;
      if (refusals) *refusals << QStringLiteral("Box %1 \"%2\": %3").arg(i + 1).arg(Box[size_t(i)]->text(), r.reason);
    }
  }
  if (!all) return std::nullopt;
  return figures;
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
