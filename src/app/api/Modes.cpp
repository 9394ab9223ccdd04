// Live and sandbox modes: the toolbar toggle.
#include "app/MTD.h"
#include "app/TabRules.h"

void TForm2::HMRC_sbClick() {
  const bool toSandbox = !PageControl1->isTabVisible(5);
  const QString question = toSandbox ? QStringLiteral("Do You Want To Use The HMRC Developers Site?")
                                     : QStringLiteral("Do You Want To Use The HMRC Live Site?");
  if (prompter().ask(question, Prompter::Buttons::YesCancel) != Prompter::Answer::Yes) return;
  diag(QStringLiteral("Button Press - $005"),
       toSandbox ? QStringLiteral("07 - hmrc test button") : QStringLiteral("08 - hmrc test button"));
  // Hiding the current tab moves the selection: that is the program's change, not the user's.
  programTabChange_ = true;
  PageControl1->setTabVisible(5, toSandbox);
  programTabChange_ = false;
  development = toSandbox;
  ShowModeMarks(*this);
  applyCredentials(toSandbox);
  Clear_User_Settings();
  clear_all();
  clear_return();
  SpreadSheet_Used = false;
  ooFileName.clear();
  if (toSandbox) {
    selectTab(5);
  } else {
    selectTab(0);
  }
  // The toolbar of the tab now on screen, as if the user had selected it.
  ApplyToolbarRule(*this, currentTab());
  ResetRESTComponentsToDefaults();
  addLine(QString());
  addLine(toSandbox ? QStringLiteral("******************* Gov Test Mode Selected ***************************")
                    : QStringLiteral("******************* Live Mode Selected ***************************"));
  addLine(QString());
}
