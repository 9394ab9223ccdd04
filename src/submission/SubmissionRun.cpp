// "Submit Return": checks, the declaration, the Submit tab's own login and the filing.
#include "app/MTD.h"
#include "submission/Conform.h"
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
  if (PeriodKey2->text().isEmpty()) {
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return;
  }
  if (Settings_VAT->text().isEmpty()) {
    prompter().message("No VAT Number - Add VAT Number into User Settings");
    return;
  }
  if (!IsInternetConnected()) {
    prompter().message("No Internet Detected");
    return;
  }
  {
    TForm1 declaration(this);
    prompter().exec(declaration);
  }
  if (!Accept) return;

  const QString scope = QStringLiteral("write:vat");
  auto flow = [this]() -> QString { return Token_Array[size_t(currentTab())][0]; };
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
    reportStatus(" Submit VAT Return Success ");
  }
}
