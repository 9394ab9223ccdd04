// "Submit Return": checks, the declaration, the Submit tab's own login and the filing.
#include "app/api/ApiSupport.h"
#include "app/MTD.h"
#include "app/submission/AfterFiling.h"
#include "app/submission/Conform.h"
#include "spreadsheet/core/SpreadsheetLink.h"
#include "submission/core/ReturnCore.h"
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
  Declared_Filing.reset();
  if (PeriodKey2->text().isEmpty()) {
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return;
  }
  if (Settings_VAT->text().isEmpty()) {
    prompter().message("No VAT Number - Add VAT Number into User Settings");
    return;
  }
  // The figures: those read for this business, mode and period (the boxes are locked then), or,
  // where typing is still allowed and nothing was read, the boxes as typed. Every box is read as
  // if the user had just left it, so a figure still being typed counts.
  Filing filing;
  if (Read_Figures || Soft_Landing) {
    if (const QString problem = figuresBindingProblem(); !problem.isEmpty()) {
      dropFigures(problem);
      prompter().message("The figures must come from your workbook: drop it on the Submit VAT Return tab "
                         "(or use Import) to read this period's figures before submitting.");
      return;
    }
    filing = *Read_Figures;
    // A CSV or mapped workbook is read again: what is filed is what the file says now.
    if (const QString changed = booksSourceChanged(filing); !changed.isEmpty()) {
      dropFigures(changed);
      prompter().message(QStringLiteral("The figures were not filed: %1. Read this period's figures again (Import).").arg(changed));
      return;
    }
  } else {
    QStringList refusals;
    const std::optional<money::ReturnFigures> figures = commitBoxes(&refusals);
    if (!figures) {
      prompter().message("These figures cannot be read as amounts; correct them before submitting:\n" +
                         refusals.join('\n'));
      return;
    }
    filing.sandbox = development;
    filing.vrn = Settings_VAT->text().trimmed();
    filing.periodKey = PeriodKey2->text();
    filing.periodStart = Submit_DTF->text();
    filing.periodEnd = Submit_DTT->text();
    filing.periodDue = Submit_DTD->text();
    filing.figures = *figures;
    filing.source.kind = FiguresSource::Kind::Typed;
    filing.source.readAt = clock().now().toUTC();
  }
  filing.businessName = Settings_Name->text().trimmed();
  if (filing.businessName.isEmpty()) filing.businessName = filing.source.workbookName;

  if (filing.source.kind == FiguresSource::Kind::Workbook) {
    // The workbook must still be open as it was read, and be this business's.
    bool open = false;
    try {
      open = !sheetLink().openDocument(filing.source.file).isNull();
    } catch (const std::exception &e) {
      addLine(QStringLiteral("Spreadsheet: ") + QString::fromUtf8(e.what()));
    }
    if (!open) {
      dropFigures(QStringLiteral("the workbook was closed"));
      prompter().message(QStringLiteral("The workbook %1 was closed after its figures were read. Open it again (drop it on "
                                        "the Submit VAT Return tab, or use Import) to read this period's figures.")
                             .arg(filing.source.file));
      return;
    }
    if (const QString mismatch = WorkbookVrnMismatch(filing.source, filing.vrn); !mismatch.isEmpty()) {
      dropFigures(mismatch);
      prompter().message(mismatch);
      return;
    }
    if (filing.source.workbookVrn.isEmpty() &&
        prompter().ask(QStringLiteral("The workbook %1 does not say whose it is: cell U5 of the sheet MTD-VAT, its VAT "
                                      "number, is empty.\n\nFile these figures under VAT number %2%3?")
                           .arg(filing.source.file, filing.vrn,
                                filing.businessName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(filing.businessName)),
                       Prompter::Buttons::YesNo) != Prompter::Answer::Yes)
      return;
  }
  if (filing.source.kind == FiguresSource::Kind::GnuCash) {
    // The book as read, and this business's: a book saved since is read again before filing.
    QString why = filing.source.stamp.changedSince(filing.source.file);
    if (why.isEmpty()) why = WorkbookVrnMismatch(filing.source, filing.vrn);
    if (!why.isEmpty()) {
      dropFigures(why);
      prompter().message(why + QStringLiteral(".\n\nRead the book's figures again (Import) and check them before submitting."));
      return;
    }
  }
  // The authority refuses a return whose boxes do not add up; say so before anyone declares it.
  const QStringList broken = money::brokenRules(filing.figures);
  if (!broken.isEmpty()) {
    setMessagePanel(broken.first());
    prompter().message("HMRC would refuse this return; correct the figures before submitting:\n" + broken.join('\n'));
    return;
  }
  if (const QString offline = api::connectionProblem(*this); !offline.isEmpty()) {
    prompter().message(offline);
    return;
  }
  // The declaration that fits who files: a business's own, or an agent's for a client.
  filing.agent = session().agent();
  filing.declarationText = submission::DeclarationText(filing.agent).trimmed();
  filing.declaration = QStringLiteral("\"Confirm\" ticked and \"Submit\" pressed in the window");
  Declared_Filing = filing;
  {
    TForm1 declaration(this, *Declared_Filing);
    prompter().exec(declaration);
  }
  // The declared filing serves this one run only, however it ends.
  struct Forget {
    std::optional<Filing> &f;
    ~Forget() { f.reset(); }
  } forget{Declared_Filing};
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
    const QString filedPeriod = Declared_Filing->periodKey;
    if (Step3_VAT_Return(scope) != 0) {
      addLine("Step3 failed");
      addLine("Operation Aborted");
      return;
    }
    clear_return();
    // a receipt that is not in the journal keeps the panel's word on it
    if (Receipt_Unsaved.isEmpty()) reportStatus(" Submit VAT Return Success ");
    // The period now shows as fulfilled, and can be viewed at once.
    if (!closeRequested()) RefreshAfterFiling(*this, filedPeriod);
  }
}
