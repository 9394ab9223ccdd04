// The spreadsheet link of the main window: readers, writers, the close routines, drops and the
// import/export commands. Both modes drive LibreOffice Calc (see core/SpreadsheetLink.h).
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "app/api/ApiSupport.h"
#include "app/MTD.h"
#include "sources/gnucash/GnuCashBook.h"
#include "app/submission/JournalLink.h"
#include "engine/TokenStore.h"
#include "app/spreadsheet/UFileCatcher.h"
#include "app/spreadsheet/WorkbookStore.h"
#include "engine/FilingJournal.h"
#include "spreadsheet/core/SheetLayout.h"
#include "spreadsheet/core/SpreadsheetLink.h"
#include "spreadsheet/core/WorkbookReturn.h"
#include "utils/utils.h"

using namespace sheet;

namespace {

// File dialogs. The filters are the Qt form of the filters the user sees in the other mode's
// documentation ("description (patterns)"), since the dialog takes its patterns from there.
const QString kExcelTitle = QStringLiteral("Open Excel Document");
const QString kExcelFilter = QStringLiteral("Excel Files (*.xls *.xlsm *.xlsx)");
const QString kOOTitle = QStringLiteral("Open Office Document");
const QString kOOCloseTitle = QStringLiteral("Open OpenOffice Document");
const QString kOOFilter = QStringLiteral("Open Office Files (*.ods *.odt)");

bool truthy(const QString &s) {
  const QString v = s.trimmed().toLower();
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

QString orZero(const QString &s) { return s.isEmpty() ? QStringLiteral("0") : s; }

CellReader readerOf(const Sheet &s) {
  return [s](int r, int c) { return s.text(r, c); };
}

// Raised when the file the user chose in the dialog cannot be loaded either.
struct ChosenLoadFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace

// ------------------------------------------------------------------------------------ helpers

SpreadsheetLink &TForm2::sheetLink() {
  if (!sheets) {
    SpreadsheetOptions o;
    o.profileDir = settings().value("spreadsheet", "profile_dir");
    o.pipeName = settings().value("spreadsheet", "pipe_name");
    o.headless = truthy(settings().value("spreadsheet", "headless"));
    o.sofficePath = settings().value("spreadsheet", "soffice");
    bool ok = false;
    const int timeout = settings().value("spreadsheet", "start_timeout").toInt(&ok);
    if (ok && timeout > 0) o.startTimeoutSec = timeout;
    sheets = std::make_shared<SpreadsheetLink>(o);
    sheets->onBusy = [this](const QString &note) { beginBusy(note); };
    sheets->onIdle = [this] { endBusy(); };
  }
  return *sheets;
}

bool TForm2::Excel_IsEditing(SpreadsheetLink &app) {
  try {
    return app.isEditing(app.firstWorkbook());
  } catch (const SpreadsheetError &) {
    // Nothing to probe (no workbook): the write that follows reports that failure itself.
    return false;
  }
}

namespace {

// Terminal line with the application's own words, next to the fixed message the user sees.
void note(TForm2 &w, const std::exception &e) { w.addLine(QStringLiteral("Spreadsheet: ") + QString::fromUtf8(e.what())); }

// Excel mode: the workbook the user chose, dropped or imported (found open, or opened again).
// Without one the caller asks for a file: a workbook that merely happens to be open in LibreOffice
// may be another business's.
Document excelDoc(TForm2 &w) {
  if (w.workbookPath.isEmpty()) throw SpreadsheetError(SpreadsheetError::Kind::NoDocument, QStringLiteral("no workbook was chosen"));
  return loadWorkbook(w, w.workbookPath);
}

Sheet excelSheet(TForm2 &w) { return w.sheetLink().sheet(excelDoc(w), kSheetName); }

// Excel mode: the workbook is there to work on without asking for a file.
bool excelAttached(TForm2 &w) {
  return !w.workbookPath.isEmpty() && !w.sheetLink().openDocument(w.workbookPath).isNull();
}

// Excel mode: start the application when needed and open `path`, which from now on is the
// workbook the readers and writers use. Callers let its errors escape.
void excelStartAndOpen(TForm2 &w, const QString &path) {
  loadWorkbook(w, path);
  w.workbookPath = path;
}

QString keptInJournal(TForm2 &w) { return ReceiptKeptNote(w); }

// A workbook the user chose that the spreadsheet application could not open: what and why, and
// what to do.
QString cannotOpen(const QString &file, const std::exception &e) {
  return QStringLiteral("Cannot Open Workbook\n\n%1 could not be opened: %2\n\nChoose a workbook LibreOffice Calc "
                        "opens (.ods, .xlsx, .xls or .xlsm), then use Import again.")
      .arg(QDir::toNativeSeparators(file), QString::fromUtf8(e.what()));
}

// Open Office mode: load `ooFileName`; when that fails ask for the file and load it.
// Returns a null document when the user cancels; throws ChosenLoadFailed when the chosen file fails.
Document loadOrChoose(TForm2 &w, const QString &title) {
  try {
    return loadWorkbook(w, w.ooFileName);
  } catch (const SpreadsheetError &e) {
    if (!w.ooFileName.isEmpty()) note(w, e);
  }
  const QString file = w.prompter().openFile(title, kOOFilter);
  if (file.isEmpty()) return {};
  w.ooFileName = QString(file).replace('\\', '/');
  try {
    return loadWorkbook(w, w.ooFileName);
  } catch (const SpreadsheetError &e) {
    note(w, e);
    throw ChosenLoadFailed(e.what());
  }
}

// U12/U13 hold the keyring's marker (or, in workbooks of older versions, the tokens themselves).
// A marker is no token: the sign-in kept for the VAT number just read takes its place.
void readTokenCells(TForm2 &w, const Sheet &s, QString &access, QString &refresh) {
  access = s.text(kAccessTokenRow, kSettingsCol);
  refresh = s.text(kRefreshTokenRow, kSettingsCol);
  TokenStore &store = api::tokenStore(w);
  auto kept = [&] {
    // The sign-in kept for this business (or, for an agent, the agent's one for every client).
    const QString accessKey = w.session().keptKey(QStringLiteral("access_token")),
                  refreshKey = w.session().keptKey(QStringLiteral("refresh_token"));
    access = accessKey.isEmpty() ? QString() : store.read(accessKey);
    refresh = refreshKey.isEmpty() ? QString() : store.read(refreshKey);
  };
  if (IsKeyringMarker(access) || IsKeyringMarker(refresh)) return kept();
  // Real tokens from an older workbook: from now on they are kept in the keyring, under the
  // business the workbook names, and nowhere else (a workbook is mailed and shared).
  const bool real = !access.isEmpty() && access != "0" && !refresh.isEmpty() && refresh != "0";
  const QString vrn = w.Settings_VAT->text().trimmed();
  if (real && !vrn.isEmpty()) {
    const QString mode = w.session().modeName();
    bool ok = store.write(TokenStore::Key(mode, vrn, QStringLiteral("access_token")), access);
    ok = store.write(TokenStore::Key(mode, vrn, QStringLiteral("refresh_token")), refresh) && ok;
    if (!ok) w.addLine(QStringLiteral("The sign-in could not be kept for the next start: ") + store.lastError());
  }
  // An agent's sign-in is the agent's own: a business's tokens found in its workbook never take
  // its place (they would serve the agent's other clients).
  if (w.session().agent()) kept();
}

void readSettingsFrom(TForm2 &w, const Sheet &s) {
  QLineEdit *const fields[] = {w.Settings_VAT, w.Settings_Name, w.Settings_Address1, w.Settings_Address2,
                               w.Settings_Address3, w.Settings_PostCode, w.Settings_Email};
  {
    // The VAT number comes from the workbook just opened, which stays linked.
    struct Guard {
      bool &flag;
      ~Guard() { flag = false; }
    } guard{w.Reading_Workbook_Settings = true};
    for (int i = 0; i < 7; ++i) fields[i]->setText(s.text(kVatRow + i, kSettingsCol));
  }
  QString access, refresh;
  readTokenCells(w, s, access, refresh);
  w.AToken->setText(orZero(access));
  w.RToken->setText(orZero(refresh));
  w.Token_Array[0][0] = w.AToken->text() == "0" ? QStringLiteral("0") : orZero(s.text(kFlowStateRow, kSettingsCol));
  if (w.currentTab() == 5) {
    w.Test_User->setText(s.text(kTestUserRow, kSettingsCol));
    w.Test_Pass->setText(s.text(kTestPassRow, kSettingsCol));
  }
  w.Token_Array[0][2] = w.AToken->text();
  w.Token_Array[0][3] = w.RToken->text();
}

// U12..U14: the Retrieval tab's login, "0" for anything empty. The tokens themselves go to the
// keyring; a workbook is mailed and shared, so its cells only say where they are.
QString tokenCell(const QString &token) {
  return token.isEmpty() || token == "0" ? QStringLiteral("0") : KeyringMarker();
}

void writeTokens(TForm2 &w, Sheet &s) {
  if (!w.Token_Array[0][3].isEmpty() && w.Token_Array[0][3] != "0") api::keepSignIn(w);
  s.setText(kAccessTokenRow, kSettingsCol, tokenCell(w.Token_Array[0][2]));
  s.setText(kRefreshTokenRow, kSettingsCol, tokenCell(w.Token_Array[0][3]));
  s.setText(kFlowStateRow, kSettingsCol, orZero(w.Token_Array[0][0]));
}

// V12: a date-time value in Excel mode, the locale's date-time text in Open Office mode.
void writeStamp(TForm2 &w, Sheet &s, bool asValue) {
  const QDateTime now = w.clock().now();
  if (asValue) s.setDateTime(kStampRow, kStampCol, now);
  else s.setText(kStampRow, kStampCol, DateTimeText(now));
}

void writeExport(TForm2 &w, Sheet &s, bool excel) {
  QLineEdit *const fields[] = {w.Settings_VAT, w.Settings_Name, w.Settings_Address1, w.Settings_Address2,
                               w.Settings_Address3, w.Settings_PostCode, w.Settings_Email};
  for (int i = 0; i < 7; ++i) s.setText(kVatRow + i, kSettingsCol, fields[i]->text());
  writeTokens(w, s);
  writeStamp(w, s, excel);
  s.setText(kTestUserRow, kSettingsCol, w.Test_User->text());
  s.setText(kTestPassRow, kSettingsCol, w.Test_Pass->text());
}


bool yes(TForm2 &w, const QString &question) {
  return w.prompter().ask(question, Prompter::Buttons::YesNo) == Prompter::Answer::Yes;
}

void diag(TForm2 &w, const QString &prefix, const char *message) { w.diag(prefix, QString::fromLatin1(message)); }

// Period search on the Submit tab's dates; the matched block's nine figures come with it.
PeriodBlock searchBlock(TForm2 &w, const Sheet &s) {
  PeriodBlock b = FindPeriodBlock(readerOf(s), w.Submit_DTF->text(), w.Submit_DTT->text());
  if (b.match.found) {
    w.PeriodRow = b.match.row;
    w.PeriodCol = b.match.col;
  }
  return b;
}

// The period's one block: its cells go through the same money reader as typed figures into
// Box1..Box9, bound to this business, mode and period with the block as their source. Two blocks
// with the period's dates, a cell that cannot be read, or a workbook of another VAT number: no
// box is filled, so the form never mixes two sources or two businesses.
bool readFigures(TForm2 &w, const PeriodBlock &b, const Sheet &s, const QString &file) {
  if (b.all.size() > 1) {
    const QString problem = BlockProblem(b, w.Submit_DTF->text(), w.Submit_DTT->text());
    w.addLine(QStringLiteral("Workbook figures not read: ") + problem);
    w.setMessagePanel(QStringLiteral("Workbook figures not read: more than one block for the period"));
    w.prompter().message(QStringLiteral("No figures were read from %1.\n\n").arg(file) + problem);
    return false;
  }
  QStringList refused;
  const std::optional<money::ReturnFigures> figures = ReadBlockFigures(b, &refused);
  if (!figures) {
    for (const QString &line : refused) w.addLine("Workbook figure refused: " + line);
    w.setMessagePanel(QStringLiteral("Workbook figures not read: ") + refused.first());
    w.prompter().message("These cells of the workbook cannot be read as amounts, so no figures were read:\n" +
                         refused.join('\n'));
    return false;
  }
  const FiguresSource source = SourceOf(b, file, readerOf(s));
  if (!source.workbookVrn.isEmpty() && !LooksLikeVrn(w.Settings_VAT->text())) {
    const QString text = QStringLiteral("The workbook %1 is for VAT number %2, but no VAT number is shown on the User "
                                        "Settings tab. Drop the workbook there first, then read this period's figures.")
                             .arg(file, source.workbookVrn);
    w.addLine(QStringLiteral("Workbook figures not read: ") + text);
    w.prompter().message(text);
    return false;
  }
  if (const QString mismatch = WorkbookVrnMismatch(source, w.Settings_VAT->text().trimmed()); !mismatch.isEmpty()) {
    w.addLine(QStringLiteral("Workbook figures not read: ") + mismatch);
    w.setMessagePanel(QStringLiteral("Workbook figures not read: the workbook is another business's"));
    w.prompter().message(mismatch + QStringLiteral("\n\nDrop this business's own workbook, or change the VAT number on "
                                                   "the User Settings tab."));
    return false;
  }
  w.bindFigures(*figures, source);
  return true;
}

// The message when no block shows the period's dates, naming the dates looked for.
QString notFound(TForm2 &w) {
  return QStringLiteral("Can Not Find Period Dates in SpreadSheet\n\n") +
         BlockProblem(PeriodBlock{}, w.Submit_DTF->text(), w.Submit_DTT->text());
}

// Export: the workbook's VAT number cell names another business; the user must agree before
// this business's details are written over it.
bool exportAllowed(TForm2 &w, const Sheet &s, const QString &file) {
  const QString there = s.text(kVatRow, kSettingsCol).trimmed();
  const QString shown = w.Settings_VAT->text().trimmed();
  if (there.isEmpty() || SameVrn(there, shown)) return true;
  return yes(w, QStringLiteral("The workbook %1 holds the details of VAT number %2.\n\n"
                               "Write the details of VAT number %3 over them?")
                    .arg(file, there, shown));
}

// The receipt of the filing being made goes back into the workbook its figures came from, into
// the very block they were read from, and nowhere else; if that block no longer shows the
// period (or the workbook another VAT number), nothing is written and the user is told.
void confirmInto(TForm2 &w, const QString &P) {
  if (w.Declared_Filing && w.Declared_Filing->source.rereadable())
    w.addLine(QStringLiteral("Nothing is written into %1: the receipt is kept in the filing journal.").arg(w.Declared_Filing->source.file));
  if (!w.Declared_Filing || w.Declared_Filing->source.kind != FiguresSource::Kind::Workbook) return;
  const FiguresSource &src = w.Declared_Filing->source;
  for (;;) {
    try {
      Document doc = loadWorkbook(w, src.file);
      Sheet s = w.sheetLink().sheet(doc, kSheetName);
      if (const QString moved = ReceiptTargetProblem(src, readerOf(s)); !moved.isEmpty()) {
        diag(w, P, "02 - failed to find period dates");
        return receiptNotWritten(w, src.file, moved);
      }
      WriteReceipt(s, PeriodMatch{true, src.row, src.col},
                   {w.Processing_Date, w.Payment_Indicator, w.Form_Bundle_Number, w.Correlation_ID});
      storeAfterWrite(w, doc, keptInJournal(w));
      return;
    } catch (const std::exception &e) {
      note(w, e);
      diag(w, P, "03 - failed to update spreadsheet");
      if (!yes(w, "Failed to Access Spreadsheet (Ensure Spreadsheet Not In Edit Mode), Do You Wish To Try Again?"))
        return receiptNotWritten(w, src.file, QString::fromUtf8(e.what()));
    }
  }
}


} // namespace

// ------------------------------------------------------------------------------------ readers

void TForm2::setSettingsFieldsEnabled(bool enabled) {
  for (QLineEdit *e : {Settings_VAT, Settings_Name, Settings_Address1, Settings_Address2, Settings_Address3,
                       Settings_PostCode, Settings_Email})
    e->setEnabled(enabled);
}

void TForm2::Excel_Read_Settings() {
  const QString P = QStringLiteral("Excel_Read_Settings - $105");
  try {
    if (!excelAttached(*this)) throw SpreadsheetError(SpreadsheetError::Kind::NotRunning, "LibreOffice is not running");
    Sheet s = excelSheet(*this);
    readSettingsFrom(*this, s);
    SpreadSheet_Used = true;
    Status_Array[3] = QStringLiteral("Excel Mode Selected");
    if (currentTab() == 3) setMessagePanel(Status_Array[3]);
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "01 - error opening spreadsheet");
    prompter().message("Error Opening Spreadsheet, Ensure Spreadsheet Not in Edit Mode");
    if (currentTab() == 3) setMessagePanel(Status_Array[3]);
    SpreadSheet_Used = false;
  }
  if (SpreadSheet_Used) setSettingsFieldsEnabled(false);
  VAT_Check();
}

void TForm2::OO_Read_Settings() {
  const QString P = QStringLiteral("OO_Read_Settings - $205");
  try {
    sheetLink().obtainDesktop();
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "00 - failed to create object");
    return;
  }
  try {
    Document doc = loadOrChoose(*this, kOOTitle);
    if (doc.isNull()) { // the file dialog was cancelled
      addLine(QStringLiteral("No workbook chosen, no settings read."));
      diag(P, "02 - no spreadSheet chosen");
      return;
    }
    Sheet s = sheetLink().sheet(doc, kSheetName);
    readSettingsFrom(*this, s);
    SpreadSheet_Used = true;
    Status_Array[3] = QStringLiteral("Open Office Mode Selected");
    if (currentTab() == 3) setMessagePanel(Status_Array[3]);
  } catch (const ChosenLoadFailed &) {
    diag(P, "00 - failed to create object");
    return;
  } catch (const std::exception &e) {
    note(*this, e);
    prompter().message("Error Opening Spreadsheet, Ensure Spreadsheet Not in Edit Mode");
    if (currentTab() == 3) setMessagePanel(Status_Array[3]);
    SpreadSheet_Used = false;
    diag(P, "01 - error opening spreadsheet");
  }
  if (SpreadSheet_Used) setSettingsFieldsEnabled(false);
  VAT_Check();
}

void TForm2::Excel_Read_Return() {
  const QString P = QStringLiteral("Excel_Read_Return - $104");
  if (PeriodKey2->text().isEmpty()) {
    diag(P, "04 - No Open Obligation Selected");
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return;
  }
  // Whatever this read finds, figures read before it no longer stand.
  dropFigures(QString());
  if (!excelAttached(*this)) {
    const QString file = prompter().openFile(kExcelTitle, kExcelFilter);
    if (file.isEmpty()) {
      diag(P, "02 - failed to open spreadSheet");
      prompter().message("Failed to Open Spreadsheet");
      return;
    }
    try {
      excelStartAndOpen(*this, file);
    } catch (const std::exception &e) {
      note(*this, e);
      diag(P, "02 - failed to open spreadSheet");
      prompter().message(cannotOpen(file, e));
      return;
    }
  }
  try {
    Sheet s = excelSheet(*this);
    const PeriodBlock block = searchBlock(*this, s);
    if (block.match.found) {
      if (!readFigures(*this, block, s, workbookPath)) return;
      SpreadSheet_Used = true;
      Status_Array[1] = QStringLiteral("Excel Mode Selected");
      if (currentTab() == 1) setMessagePanel(Status_Array[1]);
    } else {
      prompter().message(notFound(*this));
      diag(P, "03 - Can Not Find Period Dates in SpreadSheet");
    }
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "01 - Error Reading From Spreadsheet");
    prompter().message("Error Reading From Spreadsheet, Ensure Spreadsheet Not in Edit Mode");
    if (currentTab() == 1) setMessagePanel(Status_Array[1]);
    SpreadSheet_Used = false;
  }
}

void TForm2::OO_Read_Return() {
  const QString P = QStringLiteral("oo_Read_Return - $204");
  if (PeriodKey2->text().isEmpty()) {
    diag(P, "04 - No Open Obligation Selected");
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return;
  }
  try {
    sheetLink().obtainDesktop();
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "00 - failed to create object");
    return;
  }
  dropFigures(QString());
  try {
    Document doc = loadOrChoose(*this, kOOTitle);
    if (doc.isNull()) { // the file dialog was cancelled: nothing read, nothing wrong
      addLine(QStringLiteral("Import: no workbook chosen, nothing read."));
      diag(P, "02 - no spreadSheet chosen");
      return;
    }
    Sheet s = sheetLink().sheet(doc, kSheetName);
    const PeriodBlock block = searchBlock(*this, s);
    if (block.match.found) {
      if (!readFigures(*this, block, s, sheetLink().pathOf(doc))) return;
      SpreadSheet_Used = true;
      Status_Array[1] = QStringLiteral("Open Office Mode Selected");
      if (currentTab() == 1) setMessagePanel(Status_Array[1]);
    } else {
      diag(P, "03 - Can Not Find Period Dates in SpreadSheet");
      prompter().message(notFound(*this));
    }
  } catch (const ChosenLoadFailed &e) {
    diag(P, "00 - failed to create object");
    prompter().message(cannotOpen(ooFileName, e));
  } catch (const std::exception &e) {
    note(*this, e);
    prompter().message("Error Reading From Spreadsheet, Ensure Spreadsheet Not in Edit Mode");
    if (currentTab() == 1) setMessagePanel(Status_Array[1]);
    SpreadSheet_Used = false;
    diag(P, "01 - error reading from spreadSheet");
  }
}

// ------------------------------------------------------------------------------------ writers

void TForm2::Excel_Confirmation() { confirmInto(*this, QStringLiteral("Excel_Confirmation - $101")); }

void TForm2::oo_Confirmation() { confirmInto(*this, QStringLiteral("oo_Confirmation - $201")); }

void TForm2::Excel_Export() {
  const QString P = QStringLiteral("Excel_Export - $103");
  SpreadsheetLink &app = sheetLink();
  if (!excelAttached(*this)) {
    const QString file = prompter().openFile(kExcelTitle, kExcelFilter);
    if (file.isEmpty()) {
      diag(P, "02 - export cancelled");
      prompter().message("Export Cancelled");
      return;
    }
    excelStartAndOpen(*this, file); // not guarded
  }
  if (!workbookPath.isEmpty() ? [&] {
        try {
          return app.isEditing(excelDoc(*this));
        } catch (const SpreadsheetError &) {
          return false;
        }
      }()
                              : Excel_IsEditing(app)) {
    diag(P, "03 - Update Not Possible");
    prompter().message("Update Not Possible Spreadsheet In Edit Mode");
    return;
  }
  try {
    Document doc = excelDoc(*this);
    Sheet s = sheetLink().sheet(doc, kSheetName);
    if (!exportAllowed(*this, s, workbookPath)) {
      diag(P, "02 - export cancelled");
      reportStatus(QStringLiteral(" Export Cancelled "));
      return;
    }
    writeExport(*this, s, true);
    Status_Array[3] = QStringLiteral("Excel Mode Selected");
    setSettingsFieldsEnabled(false);
    SpreadSheet_Used = true;
    reportStatus(QStringLiteral(" Data Saved to Spreadsheet "));
    storeAfterWrite(*this, doc);
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "01 - failed to update spreadsheet");
    prompter().message("Failed to Update SpreadSheet");
  }
}

void TForm2::OO_Export() {
  const QString P = QStringLiteral("oo_Export - $203");
  try {
    sheetLink().obtainDesktop();
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "00 - failed to create object");
    return;
  }
  Document doc;
  try {
    doc = loadOrChoose(*this, kOOTitle);
  } catch (const ChosenLoadFailed &) {
    diag(P, "00 - failed to create object");
    return;
  }
  if (doc.isNull()) {
    diag(P, "02 - export cancelled");
    prompter().message("Export Cancelled");
    return;
  }
  try {
    Sheet s = sheetLink().sheet(doc, kSheetName);
    if (!exportAllowed(*this, s, ooFileName)) {
      diag(P, "02 - export cancelled");
      reportStatus(QStringLiteral(" Export Cancelled "));
      return;
    }
    writeExport(*this, s, false);
    Status_Array[3] = QStringLiteral("Open Office Mode Selected");
    setSettingsFieldsEnabled(false);
    SpreadSheet_Used = true;
    reportStatus(QStringLiteral(" Data Saved to Spreadsheet "));
    storeAfterWrite(*this, doc);
  } catch (const std::exception &e) {
    note(*this, e);
    prompter().message("Failed to Update SpreadSheet");
    diag(P, "01 - failed to update spreadsheet");
  }
}

int TForm2::Excel_Close() {
  const QString P = QStringLiteral("Excel_Close - $106");
  if (!SpreadSheet_Used) return 1;
  if (!excelAttached(*this)) {
    const QString file = prompter().openFile(kExcelTitle, kExcelFilter);
    if (file.isEmpty()) {
      diag(P, "02 - saving spreadsheet cancelled");
      return yes(*this, "Spreadsheet Save Cancelled, Do You Wish To Save To Spreadsheet?") ? 0 : 1;
    }
    excelStartAndOpen(*this, file); // not guarded: a failure keeps the window open
  }
  try {
    Document doc = excelDoc(*this);
    Sheet s = sheetLink().sheet(doc, kSheetName);
    writeTokens(*this, s);
    writeStamp(*this, s, true);
    storeAfterWrite(*this, doc);
    return 1;
  } catch (const std::exception &e) {
    note(*this, e);
    const bool keepOpen = yes(*this, "Failed To Save To Spreadsheet (Ensure Spreadsheet Is Not In Edit Mode), Do You Wish To Save To Spreadsheet?");
    diag(P, "01 - error saving spreadsheet");
    return keepOpen ? 0 : 1;
  }
}

int TForm2::oo_Close() {
  const QString P = QStringLiteral("OO_Close - $206");
  // Without a workbook in use there is nothing to write: only make sure the application is there,
  // rather than starting it as the program ends.
  if (!SpreadSheet_Used) {
    if (!sheetLink().available()) diag(P, "00 - failed to create object");
    return 1;
  }
  try {
    sheetLink().obtainDesktop();
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "00 - failed to create object");
    return 1;
  }
  Document doc;
  try {
    doc = loadOrChoose(*this, kOOCloseTitle);
  } catch (const ChosenLoadFailed &) {
    diag(P, "00 - failed to create object");
    return 1;
  }
  if (doc.isNull()) {
    diag(P, "02 - saving spreadsheet cancelled");
    return yes(*this, "Spreadsheet Save Cancelled, Do You Wish To Save To Spreadsheet?") ? 0 : 1;
  }
  try {
    Sheet s = sheetLink().sheet(doc, kSheetName);
    writeTokens(*this, s);
    writeStamp(*this, s, false);
    storeAfterWrite(*this, doc);
    return 1;
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "01 - error saving spreadsheet");
    return yes(*this, "Failed To Save To Spreadsheet (Ensure Spreadsheet Is Not In Edit Mode), Do You Wish To Save To Spreadsheet?") ? 0 : 1;
  }
}

// ------------------------------------------------------------------------------------ drops

namespace {
// Route of a tab: 1 Submit, 2 User Settings / Gov-Test-Scenario, 3 Retrieval, 0 none.
int routeOf(int tab) {
  switch (tab) {
  case 0: return 3;
  case 1: return 1;
  case 3:
  case 5: return 2;
  default: return 0;
  }
}

const char *openFailedLine(int tab) {
  switch (tab) {
  case 1: return "01 - submit vat tab failed to open spreadsheet";
  case 0: return "03 - retrival tab failed to open spreadsheet";
  default: return "02 - settings tab failed to open spreadsheet";
  }
}
} // namespace

int TForm2::Excel_Drag(const QString &path) {
  const QString P = QStringLiteral("Excel_Drag - $107");
  const int tab = currentTab();
  if (tab == 1 && PeriodKey2->text().isEmpty()) {
    prompter().message("No Obligation Data - Use Retrieval to Select Obligation");
    return 0;
  }
  const int route = routeOf(tab);
  if (route == 0) return 0;
  // The dropped file is the workbook from now on: found among the open documents, or opened.
  try {
    excelStartAndOpen(*this, path);
    SpreadSheet_Used = true;
    return route;
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, openFailedLine(tab));
    prompter().message("Failed to open Spreadsheet, Ensure Spreadsheet Is Not In Edit Mode");
    SpreadSheet_Used = false;
    return 0;
  }
}

int TForm2::oo_Drag(const QString &path) {
  const QString P = QStringLiteral("OO_Drag - $207");
  try {
    sheetLink().obtainDesktop();
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "oo - failed to create object");
    return 0;
  }
  ooFileName = QString(path).replace('\\', '/');
  const int tab = currentTab();
  if (tab == 1 && PeriodKey2->text().isEmpty()) {
    prompter().message("No Obligation Data - Use Retrieval to Select Obligation");
    return 0;
  }
  const int route = routeOf(tab);
  if (route == 0) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      loadWorkbook(*this, ooFileName);
      SpreadSheet_Used = true;
      return route;
    } catch (const SpreadsheetError &e) {
      // A stale lock the user chose to keep is not asked about a second time.
      if (attempt == 1 || e.kind() == SpreadsheetError::Kind::StaleLock) {
        note(*this, e);
        break;
      }
    } catch (const std::exception &e) {
      if (attempt == 1) note(*this, e);
    }
  }
  prompter().message("Failed to open Spreadsheet, Ensure Spreadsheet Is Not In Edit Mode");
  SpreadSheet_Used = false;
  diag(P, openFailedLine(tab));
  return 0;
}

void TForm2::WMDropFiles(const QStringList &files) {
  const QString P = QStringLiteral("WMDropFiles - $009");
  TFileCatcher catcher(files);
  if (catcher.FileCount() == 0) return;
  const QString path = catcher.Files(0); // further files are ignored
  if (gnucash::LooksLikeBook(path)) return readGnuCashBook(path, true);
  // A CSV of periods, or a workbook mapped before: its figures, read from the file.
  if (isBooksFile(path)) {
    if (currentTab() == 1) readBooks(path);
    else prompter().message(QStringLiteral("%1 holds figures: drop it on the Submit VAT Return tab.").arg(path));
    return;
  }
  BooksFile.clear();
  gnucashBook.clear(); // a workbook is the source from now on
  const bool oo = SpreadSheet_Type == 2;
  auto open = [&](const QString &p) { return oo ? oo_Drag(p) : Excel_Drag(p); };
  auto readSettings = [&] { oo ? OO_Read_Settings() : Excel_Read_Settings(); };

  // The tab is read afresh before each test: a route that moves to another tab is followed by
  // that tab's route.
  if (currentTab() == 0 && open(path) == 3) {
    diag(P, oo ? "00 - oo retrieval tab" : "04 - excel retrieval tab");
    readSettings();
    retrieve_all();
  }
  if (currentTab() == 1 && open(path) == 1) {
    diag(P, oo ? "01 - oo submit tab" : "05 - excel submit tab");
    oo ? OO_Read_Return() : Excel_Read_Return();
  }
  if (currentTab() == 3 && open(path) == 2) {
    diag(P, oo ? "02 - oo settings tab" : "06 - excel settings tab");
    readSettings();
  }
  if (currentTab() == 5 && open(path) == 2) {
    diag(P, oo ? "02 - oo gov test tab" : "07 - excel gov test tab");
    readSettings();
  }
}

void TForm2::dragEnterEvent(QDragEnterEvent *event) {
  const QMimeData *m = event->mimeData();
  if (m && m->hasUrls() && !m->urls().isEmpty() && m->urls().first().isLocalFile()) event->acceptProposedAction();
  else QMainWindow::dragEnterEvent(event);
}

void TForm2::dropEvent(QDropEvent *event) {
  QStringList files;
  if (const QMimeData *m = event->mimeData())
    for (const QUrl &u : m->urls())
      if (u.isLocalFile()) files << u.toLocalFile();
  if (files.isEmpty()) {
    QMainWindow::dropEvent(event);
    return;
  }
  event->acceptProposedAction();
  // Handled once the drag has finished, so the program the files came from is not held up.
  QTimer::singleShot(0, this, [this, files] {
    try {
      WMDropFiles(files);
    } catch (const std::exception &e) {
      ApplicationEvents1Exception(this, QString::fromUtf8(e.what()));
    }
  });
}

// ------------------------------------------------------------------------------------ commands

void TForm2::Import_sbClick() {
  diag("Button Press - $005", "03 - import button ");
  if (!gnucashBook.isEmpty()) return readGnuCashBook(gnucashBook, false);
  if (!BooksFile.isEmpty()) {
    readBooks(BooksFile);
    return;
  }
  SpreadSheet_Type == 2 ? OO_Read_Return() : Excel_Read_Return();
}

void TForm2::Export_sbClick() {
  diag("Button Press - $005", "10 - export button");
  SpreadSheet_Type == 2 ? OO_Export() : Excel_Export();
}
