// Tab switching: status texts, login panel and the toolbar by tab.
#include "app/MTD.h"

void TForm2::Set_Buttons(bool enabled) {
  ViewVATReturnPB->setEnabled(enabled);
  SubmitVATPB->setEnabled(enabled);
  OutlookPB->setEnabled(enabled);
}

void TForm2::PageControl1Change() {
  const int tab = currentTab();
  if (tab < 0 || tab > 5) return;
  setLoginPanel(Token_Array[tab][0] == "2" ? QStringLiteral("Logged On") : QStringLiteral("Logged Off"));
  switch (tab) {
  case 0:
  case 1:
  case 2:
    setMessagePanel(Status_Array[tab]);
    VAT_Check();
    break;
  case 3:
    setLoginPanel(QString());
    setMessagePanel(Status_Array[tab]);
    VAT_Check();
    break;
  case 4:
    setLoginPanel(QString());
    setMessagePanel(QString());
    break;
  case 5:
    setLoginPanel(QString());
    setMessagePanel(QString());
    AToken->setText(Token_Array[0][2]);
    RToken->setText(Token_Array[0][3]);
    break;
  }

  const bool key2 = !PeriodKey2->text().isEmpty();
  const bool key3 = !PeriodKey3->text().isEmpty();
  Print_sb->setEnabled(tab == 2 ? key3 : tab == 4);
  Save_sb->setEnabled(tab == 4);
  create_sb->setEnabled(tab == 5);
  Header_pb->setEnabled(tab == 4 && development);
  Refresh_sb->setEnabled(tab == 5);
  Export_sb->setEnabled(tab == 5);
  Import_sb->setEnabled(tab == 1 && key2);
  Submit_sb->setEnabled(tab == 1 && key2);
  Submit_pb->setEnabled(tab == 1 && key2);
  Clear_sb->setEnabled(tab == 1);
  Retrieve_sb->setEnabled(tab == 0);

  static const char *const messages[6] = {"00 - retrieval tab selected", "01 - submit vat tab selected",
                                          "02 - view return tab selected", "03 - user settings tab selected",
                                          "04 - terminal tab selected", "05 - gov test tab selected"};
  diag("PageControl1Change - $003", QString::fromLatin1(messages[tab]));
}
