// "Submit Return": checks, the declaration, the Submit tab's own login and the filing.
#include "app/api/ApiSupport.h"
#include "app/MTD.h"
#include "app/submission/Conform.h"
#include "utils/utils.h"

void TForm2::Submit_sbClick() {
  diag("Button Press - $005", "01 - submit VAT button");
  // A close asked for during the run waits for its end (and for the filing's answer).
  struct Run {
    TForm2 &w;
    explicit Run(TForm2 &f) : w(f) { w.beginRun(); }
    ~Run() { w.endRun(); }
  } run(*this);
  Accept = false;
  Declared_Figures.reset();
  // Every box is read as if the user had just left it, so a figure still being typed counts.
  QStringList refusals;
  const std::optional<money::ReturnFigures> figures = commitBoxes(&refusals);
  if (PeriodKey2->text().isEmpty()) {
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return;
  }
  if (Settings_VAT->text().isEmpty()) {
    prompter().message("No VAT Number - Add VAT Number into User Settings");
    return;
  }
  // With the boxes locked, the only figures there are to declare are a workbook's: the readers
  // leave the boxes disabled once they have filled them.
  if (Soft_Landing && Box[0]->isEnabled()) {
    prompter().message("The figures must come from your workbook: drop it on the Submit VAT Return tab "
                       "(or use Import) to read this period's figures before submitting.");
    return;
  }
  if (!figures) {
    prompter().message("These figures cannot be read as amounts; correct them before submitting:\n" +
                       refusals.join('\n'));
    return;
  }
  // The authority refuses a return whose boxes do not add up; say so before anyone declares it.
  const QStringList broken = money::brokenRules(*figures);
  if (!broken.isEmpty()) {
    setMessagePanel(broken.first());
    prompter().message("HMRC would refuse this return; correct the figures before submitting:\n" + broken.join('\n'));
    return;
  }
  if (const QString offline = api::connectionProblem(*this); !offline.isEmpty()) {
    prompter().message(offline);
    return;
  }
  Declared_Figures = figures;
  {
    TForm1 declaration(this, *Declared_Figures);
    prompter().exec(declaration);
  }
  // The declared figures serve this one run only, however it ends.
  struct Forget {
    std::optional<money::ReturnFigures> &f;
    ~Forget() { f.reset(); }
  } forget{Declared_Figures};
  if (!Accept) return;

  const QString scope = QStringLiteral("write:vat");
  auto flow = [this]() -> QString { return Token_Array[1][0]; }; // the filing's own sign-in (write:vat)
  if (flow() == "0" && Step1_GetCode(scope) != 0) {
    addLine("Step1 failed");
    addLine("Operation Aborted");
    return;
  }
  if (flow() == "1" && Step2_GetToken(scope) != 0) {
    addLine("Step2 failed");
    addLine("Operation Aborted");
    return;
  }
  if (flow() == "2") {
    if (Step3_VAT_Return(scope) != 0) {
      addLine("Step3 failed");
      addLine("Operation Aborted");
      return;
    }
    clear_return();
    // a receipt that is not in the journal keeps the panel's word on it
    if (Receipt_Unsaved.isEmpty()) reportStatus(" Submit VAT Return Success ");
  }
}
