// Live and sandbox modes: the toolbar toggle.
#include "app/MTD.h"

namespace {
const QString kCaption = QStringLiteral("Dedez EDOV EVU DEV Ozevadod Urevaduv  V");
}

void TForm2::HMRC_sbClick() {
  const bool toSandbox = !PageControl1->isTabVisible(5);
  const QString question = toSandbox ? QStringLiteral("Do You Want To Use The HMRC Developers Site?")
                                     : QStringLiteral("Do You Want To Use The HMRC Live Site?");
  if (prompter().ask(question, Prompter::Buttons::YesCancel) != Prompter::Answer::Yes) return;
  diag(QStringLiteral("Button Press - $005"),
       toSandbox ? QStringLiteral("07 - hmrc test button") : QStringLiteral("08 - hmrc test button"));
  setWindowTitle(kCaption + Version + (toSandbox ? QStringLiteral(" - SANDBOX TEST") : QString()));
  PageControl1->setTabVisible(5, toSandbox);
  development = toSandbox;
  applyCredentials(toSandbox);
  Clear_User_Settings();
  clear_all();
  clear_return();
  SpreadSheet_Used = false;
  ooFileName.clear();
  if (toSandbox) {
    for (QAction *a : {Refresh_sb, create_sb, Export_sb}) a->setEnabled(true);
    for (QAction *a : {Header_pb, Save_sb, Print_sb}) a->setEnabled(false);
    selectTab(5);
  } else {
    for (QAction *a : {Refresh_sb, create_sb, Header_pb, Export_sb}) a->setEnabled(false);
    selectTab(0);
  }
  ResetRESTComponentsToDefaults();
  addLine(QString());
  addLine(toSandbox ? QStringLiteral("******************* Gov Test Mode Selected ***************************")
                    : QStringLiteral("******************* Live Mode Selected ***************************"));
  addLine(QString());
}
