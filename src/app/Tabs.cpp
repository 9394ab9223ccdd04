// Tab switching: status texts, login panel and the toolbar by tab.
#include "app/MTD.h"

#include <QLabel>

#include "app/TabRules.h"
#include "app/api/AccountView.h"
#include "utils/utils.h"

namespace {
const QString kCaption = QStringLiteral("Dedez EDOV EVU DEV Ozevadod Urevaduv  V");
}

void ApplyToolbarRule(TForm2 &w, int tab) {
  const bool key2 = !w.PeriodKey2->text().isEmpty();
  const bool key3 = !w.PeriodKey3->text().isEmpty();
  const AccountView *account = AccountView::of(w);
  w.Print_sb->setEnabled(tab == 2                  ? key3
                         : tab == AccountView::kTab ? account && (account->hasPenalties() || !account->factsVrn().isEmpty())
                                                    : tab == 4);
  w.Save_sb->setEnabled(tab == 4);
  w.create_sb->setEnabled(tab == 5);
  w.Header_pb->setEnabled(tab == 4 && w.development);
  w.Refresh_sb->setEnabled(tab == 5);
  w.Export_sb->setEnabled(tab == 5);
  w.Import_sb->setEnabled(tab == 1 && key2);
  w.Submit_sb->setEnabled(tab == 1 && w.submitReady());
  w.Submit_pb->setEnabled(tab == 1 && w.submitReady());
  w.Clear_sb->setEnabled(tab == 1);
  w.Retrieve_sb->setEnabled(tab == 0);
}

void ShowModeMarks(TForm2 &w) {
  const QString version = w.Version.isEmpty() ? GetAppVersion() : w.Version;
  w.setWindowTitle(kCaption + version + (w.development ? QStringLiteral(" - SANDBOX TEST") : QString()));
  if (auto *mark = w.findChild<QLabel *>(QStringLiteral("SandboxMark"))) mark->setVisible(w.development);
}

void TForm2::Set_Buttons(bool enabled) {
  ViewVATReturnPB->setEnabled(enabled);
  SubmitVATPB->setEnabled(enabled);
  OutlookPB->setEnabled(enabled);
}

void TForm2::PageControl1Change() {
  const int tab = currentTab();
  if (tab == AccountView::kTab) { // the Penalties tab: no sign-in shown, no message of its own
    setLoginPanel(QString());
    setMessagePanel(QString());
    ApplyToolbarRule(*this, tab);
    diag("PageControl1Change - $003", QStringLiteral("06 - penalties tab selected"));
    return;
  }
  if (tab < 0 || tab > 5) return;
  setLoginPanel(tab <= 1 && Token_Array[tab][0] == "2" ? QStringLiteral("Logged On") : QStringLiteral("Logged Off"));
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

  ApplyToolbarRule(*this, tab);

  static const char *const messages[6] = {"00 - retrieval tab selected", "01 - submit vat tab selected",
                                          "02 - view return tab selected", "03 - user settings tab selected",
                                          "04 - terminal tab selected", "05 - gov test tab selected"};
  diag("PageControl1Change - $003", QString::fromLatin1(messages[tab]));
}
