// Filing the return with the authority and turning its reply into the receipt.
#include <exception>

#include "app/MTD.h"
#include "submission/Submit_Result.h"
#include "submission/core/ReturnCore.h"
#include "utils/utils.h"

namespace {
const QString kPrefix = QStringLiteral("oStep3_VAT_Return - $405");
const QString kFailed = QStringLiteral(" Submit VAT Return Failed - ");

struct BusyScope {
  TForm2 &w;
  BusyScope(TForm2 &window, const QString &note) : w(window) { w.beginBusy(note); }
  ~BusyScope() { w.endBusy(); }
};
} // namespace

int TForm2::Step3_VAT_Return(const QString &scope) {
  for (QString *f : {&Correlation_ID, &Reciept_ID, &Reciept_Date, &Processing_Date, &Payment_Indicator, &Form_Bundle_Number})
    f->clear();
  const int tab = currentTab();

  // Only figures the user declared are ever filed.
  if (!Declared_Figures) {
    reportStatus(kFailed + QStringLiteral("no declared figures"));
    addLine("Submit VAT Return refused: the figures were not declared");
    return 1;
  }
  ApiCall call;
  call.path = QStringLiteral("organisations/vat/{vrn}/returns");
  call.method = QStringLiteral("POST");
  call.scope = scope;
  call.token = Token_Array[size_t(tab)][2];
  call.scenario = ComboBox2; // sent in sandbox mode only
  call.jsonBody = submission::composeReturnBody(PeriodKey2->text(), *Declared_Figures, kBoxMembers);
  call.diagPrefix = kPrefix;
  int status = 0;
  {
    BusyScope busy(*this, QStringLiteral("Submitting return…"));
    status = callApi(call);
  }

  if (status >= 200 && status <= 299) {
    const submission::Receipt r =
        submission::readReceipt(responseBody(), [this](const QString &name) { return responseHeader(name); });
    Correlation_ID = r.correlationId;
    Reciept_ID = r.receiptId;
    Reciept_Date = r.receiptDate.isEmpty() ? QString() : IsoTimestampToDisplay(r.receiptDate);
    Processing_Date = r.processingDate.isEmpty() ? QString() : IsoTimestampToDisplayDate(r.processingDate);
    Payment_Indicator = r.paymentIndicator;
    Form_Bundle_Number = r.formBundleNumber;

    const QString period = PeriodKey2->text();
    addLine(QStringLiteral("Submit VAT Return Success - %1 %2").arg(status).arg(responseStatusText()));
    // The lasting record of the filing in the terminal.
    addLine(QStringLiteral("VAT return filed for period %1 (%2 to %3): Receipt ID %4, Correlation ID %5, "
                           "Form Bundle Number %6")
                .arg(period, Submit_DTF->text(), Submit_DTT->text(), Reciept_ID, Correlation_ID, Form_Bundle_Number));
    if (!r.missing.isEmpty())
      addLine("The return was accepted, but the authority's reply lacked: " + r.missing.join(", "));

    if (SpreadSheet_Used) {
      // The return is filed whatever happens to the workbook: a failure there is reported and the
      // receipt is still shown and the form cleared, so the same return is not filed twice.
      try {
        if (SpreadSheet_Type == 2)
          oo_Confirmation();
        else
          Excel_Confirmation();
      } catch (const std::exception &e) {
        addLine("The receipt could not be written to the workbook: " + QString::fromUtf8(e.what()));
      } catch (...) {
        addLine("The receipt could not be written to the workbook.");
      }
    }
    Set_Buttons(false);
    setMessagePanel(" Submit VAT Return Success ");
    diag(kPrefix, "02 - Submit VAT Return Success");
    saveStatus();

    {
      TSubmission receipt(this);
      prompter().exec(receipt);
    }
    clear_return();
    return 0;
  }

  const QString statusText = responseStatusText();
  reportStatus(kFailed + statusText);
  diag(kPrefix, "03 - Submit VAT Return Failed " + statusText);
  addLine(QStringLiteral("Submit VAT Return Failed - %1 %2").arg(status).arg(statusText));
  const submission::ErrorTexts errors = submission::readErrorTexts(responseBody());
  switch (errors.source) {
  case submission::ErrorTexts::Source::ErrorsArray:
    for (const QString &m : errors.messages) {
      reportStatus(kFailed + m);
      diag(kPrefix, "04 - Submit VAT Return Failed " + m);
      addLine(m);
    }
    break;
  case submission::ErrorTexts::Source::TopMessage:
    reportStatus(kFailed + errors.messages.first());
    diag(kPrefix, "05 - Submit VAT Return Failed " + errors.messages.first());
    addLine(errors.messages.first());
    break;
  case submission::ErrorTexts::Source::None:
    diag(kPrefix, "01 - failed fot extract json text");
    break;
  }
  Token_Array[size_t(tab)][0] = QStringLiteral("0");
  setLoginPanel("Logged Off");
  saveStatus();
  return status == 0 ? 1 : status;
}
