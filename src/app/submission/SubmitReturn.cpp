// Filing the return with the authority and turning its reply into the receipt.
#include <exception>

#include "app/ClientList.h"
#include <QDir>

#include "app/MTD.h"
#include "app/api/ApiSupport.h"
#include "app/submission/Submit_Result.h"
#include "submission/core/ReturnCore.h"
#include "utils/utils.h"

namespace {
const QString kPrefix = QStringLiteral("oStep3_VAT_Return - $405");
const QString kFailed = QStringLiteral(" Submit VAT Return Failed - ");
const QString kUnsavedPanel =
    QStringLiteral(" Submit VAT Return Success - the receipt could not be saved in the filing journal; see Terminal ");

// The answer settles nothing (no answer, a server error, a redirection, a receipt that cannot be
// read): HMRC may have filed the return. The user is told so, and the same return cannot be sent
// again blind: the obligation must be chosen afresh after a retrieval, which also fetches the
// return HMRC holds as the proof of filing if the period shows fulfilled.
int unknownOutcome(TForm2 &w, const FilingResult &filed) {
  const QString period = QStringLiteral("%1 to %2").arg(w.Submit_DTF->text(), w.Submit_DTT->text());
  w.addLine(QStringLiteral("Submit VAT Return outcome unknown - %1").arg(filed.unknownReason));
  w.addLine(QStringLiteral("The return for %1 may have been filed. Retrieve the obligations before filing again.").arg(period));
  w.reportStatus(QStringLiteral(" Submit VAT Return outcome unknown - the return may have been filed; retrieve obligations before filing again "));
  w.prompter().message(QStringLiteral("The outcome of the filing is unknown: %1.\n\nThe return for %2 may have been filed. "
                                      "Retrieve the obligations before filing again: if the period shows as fulfilled, "
                                      "HMRC received it, and the return HMRC holds is kept in the filing journal as "
                                      "its proof.\n\nThe attempt is kept in the filing journal %3.")
                           .arg(filed.unknownReason, period, w.filingJournal().path()));
  w.Token_Array[1][0] = QStringLiteral("0"); // the filing's sign-in
  w.setLoginPanel("Logged Off");
  w.PeriodKey2->clear();
  w.Submit_pb->setEnabled(false);
  w.Submit_sb->setEnabled(false);
  w.Set_Buttons(false);
  w.saveStatus();
  return 1;
}

// The answer arrived but its outcome record could not be written: the journal does not hold it,
// so the whole answer goes to the terminal and before the user now.
void answerNotJournalled(TForm2 &w, const FilingResult &filed) {
  const QString answer = filed.answerText();
  w.addLine(QStringLiteral("HMRC's answer could not be saved in the filing journal %1 (%2). HMRC's whole answer:")
                .arg(w.filingJournal().path(), filed.journalError));
  w.addLine(answer);
  w.prompter().message(
      QStringLiteral("HMRC's answer to the filing could not be saved in the filing journal %1:\n%2\n\n"
                     "Keep this copy of it (it is also in the Terminal tab: save the terminal output with Ctrl+S):\n\n%3")
          .arg(w.filingJournal().path(), filed.journalError, answer));
}
} // namespace

int TForm2::Step3_VAT_Return(const QString &) {
  for (QString *f : {&Correlation_ID, &Reciept_ID, &Reciept_Date, &Processing_Date, &Payment_Indicator, &Form_Bundle_Number})
    f->clear();
  Charge_Reference.clear();
  Receipt_Unsaved.clear();

  // Only a filing the user declared is ever sent, and only as declared.
  if (!Declared_Filing) {
    reportStatus(kFailed + QStringLiteral("no declared figures"));
    addLine("Submit VAT Return refused: the figures were not declared");
    return 1;
  }
  FilingRequest request;
  static_cast<Filing &>(request) = *Declared_Filing;
  if (development) request.scenario = ComboBox2->currentText();
  FilingResult filed;
  {
    api::BusyScope busy(*this, QStringLiteral("Submitting return…"));
    // A filing sign-in brought back from the store may have lapsed: HMRC's 401 renews it.
    filed = session().signedIn<FilingResult>(VatScope::Write, [&] { return session().fileReturn(request); });
  }
  const int status = filed.status;
  Charge_Reference = filed.chargeReference;
  if (!filed.journalError.isEmpty() && filed.attemptId.isEmpty()) {
    // Nothing is sent that the journal has not recorded first.
    addLine(QStringLiteral("The return was not sent: ") + filed.journalError);
    reportStatus(kFailed + QStringLiteral("not sent, the filing journal cannot be written"));
    prompter().message(QStringLiteral("The return was not sent, because the filing journal could not be written:\n\n") +
                       filed.journalError + QStringLiteral("\n\nFree some disk space or set [journal] file in ") +
                       settings().filePath() + QStringLiteral(", then submit again."));
    return 1;
  }
  if (!filed.notSent.isEmpty()) {
    addLine(QStringLiteral("The return was not sent: ") + filed.notSent);
    reportStatus(kFailed + QStringLiteral("not sent"));
    prompter().message(QStringLiteral("The return was not sent: ") + filed.notSent + '.');
    return 1;
  }
  if (filed.outcomeUnsaved()) {
    ApplicationEvents1Exception(this, filed.journalError);
    Receipt_Unsaved = filed.journalError;
    answerNotJournalled(*this, filed);
  }
  if (filed.outcome == FilingResult::Outcome::Unknown) return unknownOutcome(*this, filed);

  if (filed.outcome == FilingResult::Outcome::Accepted) {
    const submission::Receipt &r = filed.receipt;
    Correlation_ID = r.correlationId;
    Reciept_ID = r.receiptId;
    Reciept_Date = r.receiptDate.isEmpty() ? QString() : IsoTimestampToDisplay(r.receiptDate);
    Processing_Date = r.processingDate.isEmpty() ? QString() : IsoTimestampToDisplayDate(r.processingDate);
    Payment_Indicator = r.paymentIndicator;
    Form_Bundle_Number = r.formBundleNumber;

    const QString period = PeriodKey2->text();
    if (clientList_) clientList_->markFiled(request.vrn, request.periodKey);
    addLine(QStringLiteral("Submit VAT Return Success - %1 %2").arg(status).arg(responseStatusText()));
    // The lasting record of the filing in the terminal.
    addLine(QStringLiteral("VAT return filed for period %1 (%2 to %3): Receipt ID %4, Correlation ID %5, "
                           "Form Bundle Number %6")
                .arg(period, Submit_DTF->text(), Submit_DTT->text(), Reciept_ID, Correlation_ID, Form_Bundle_Number) +
            (Charge_Reference.isEmpty() ? QString() : QStringLiteral(", Charge Reference ") + Charge_Reference));
    if (!r.missing.isEmpty())
      addLine("The return was accepted, but the authority's reply lacked: " + r.missing.join(", "));

    if (Declared_Filing->source.kind == FiguresSource::Kind::Workbook) {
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
    if (Declared_Filing->source.kind == FiguresSource::Kind::GnuCash)
      addLine(QStringLiteral("The receipt is kept in the filing journal; the GnuCash book %1 is never written to.")
                  .arg(QDir::toNativeSeparators(Declared_Filing->source.file)));
    Set_Buttons(false);
    setMessagePanel(Receipt_Unsaved.isEmpty() ? QStringLiteral(" Submit VAT Return Success ") : kUnsavedPanel);
    diag(kPrefix, "02 - Submit VAT Return Success");
    saveStatus();

    {
      TSubmission receipt(this);
      prompter().exec(receipt);
    }
    clear_return();
    // The form is cleared, the warning stays on the panel.
    if (!Receipt_Unsaved.isEmpty()) setMessagePanel(kUnsavedPanel);
    return 0;
  }

  const QString statusText = responseStatusText();
  reportStatus(kFailed + statusText);
  diag(kPrefix, "03 - Submit VAT Return Failed " + statusText);
  addLine(QStringLiteral("Submit VAT Return Failed - %1 %2").arg(status).arg(statusText));
  const submission::ErrorTexts &errors = filed.errors;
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
  Token_Array[1][0] = QStringLiteral("0"); // the filing's sign-in
  setLoginPanel("Logged Off");
  saveStatus();
  return status == 0 ? 1 : status;
}
