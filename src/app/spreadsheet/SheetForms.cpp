// The spreadsheet link of the main window: readers, writers, the close routines, drops and the
// import/export commands. Both modes drive LibreOffice Calc (see core/SpreadsheetLink.h).
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "app/api/ApiSupport.h"
#include "app/MTD.h"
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

// Excel mode: the workbook the user chose, dropped or imported (found open, or opened again);
// before any was chosen, the first workbook of the running instance.
Document excelDoc(TForm2 &w) {
  if (!w.workbookPath.isEmpty()) return loadWorkbook(w, w.workbookPath);
  return w.sheetLink().firstWorkbook();
}

Sheet excelSheet(TForm2 &w) { return w.sheetLink().sheet(excelDoc(w), kSheetName); }

// Excel mode: the workbook is there to work on without asking for a file.
bool excelAttached(TForm2 &w) {
  if (!w.workbookPath.isEmpty()) return !w.sheetLink().openDocument(w.workbookPath).isNull();
  return w.sheetLink().attachWorkbook();
}

// Excel mode: start the application when needed and open `path`, which from now on is the
// workbook the readers and writers use. Callers let its errors escape.
void excelStartAndOpen(TForm2 &w, const QString &path) {
  loadWorkbook(w, path);
  w.workbookPath = path;
}

QString excelFile(TForm2 &w) {
  if (!w.workbookPath.isEmpty()) return w.workbookPath;
  try {
    return w.sheetLink().pathOf(w.sheetLink().firstWorkbook());
  } catch (const std::exception &) {
    return QString();
  }
}

QString keptInJournal(TForm2 &w) { return ReceiptKeptNote(w); }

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
  if (IsKeyringMarker(access) || IsKeyringMarker(refresh)) {
    TokenStore &store = api::tokenStore(w);
    const QString mode = api::modeGroup(w), vrn = w.Settings_VAT->text().trimmed();
    access = vrn.isEmpty() ? QString() : store.read(TokenStore::Key(mode, vrn, QStringLiteral("access_token")));
    refresh = vrn.isEmpty() ? QString() : store.read(TokenStore::Key(mode, vrn, QStringLiteral("refresh_token")));
    return;
  }
  // Real tokens from an older workbook: from now on they are kept in the keyring.
  const bool real = !access.isEmpty() && access != "0" && !refresh.isEmpty() && refresh != "0";
  if (real && !w.Settings_VAT->text().trimmed().isEmpty()) {
    const auto before = w.Token_Array[0];
    w.Token_Array[0][2] = access;
    w.Token_Array[0][3] = refresh;
    api::keepSignIn(w);
    w.Token_Array[0] = before;
  }
}

void readSettingsFrom(TForm2 &w, const Sheet &s) {
  QLineEdit *const fields[] = {w.Settings_VAT, w.Settings_Name, w.Settings_Address1, w.Settings_Address2,
                               w.Settings_Address3, w.Settings_PostCode, w.Settings_Email};
  for (int i = 0; i < 7; ++i) fields[i]->setText(s.text(kVatRow + i, kSettingsCol));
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

void setSettingsEnabled(TForm2 &w, bool enabled) {
  for (QLineEdit *e : {w.Settings_VAT, w.Settings_Name, w.Settings_Address1, w.Settings_Address2,
                       w.Settings_Address3, w.Settings_PostCode, w.Settings_Email})
    e->setEnabled(enabled);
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

void writeReceipt(TForm2 &w, Sheet &s) {
  WriteReceipt(s, PeriodMatch{true, w.PeriodRow, w.PeriodCol},
               {w.Processing_Date, w.Payment_Indicator, w.Form_Bundle_Number, w.Correlation_ID});
}

// Period search on the Submit tab's dates; the matched block's nine figures come with it.
PeriodBlock searchBlock(TForm2 &w, const Sheet &s) {
  PeriodBlock b = FindPeriodBlock(readerOf(s), w.Submit_DTF->text(), w.Submit_DTT->text());
  if (b.match.found) {
    w.PeriodRow = b.match.row;
    w.PeriodCol = b.match.col;
  }
  return b;
}

// The block's cells go through the same money reader as typed figures into Box1..Box9. A cell it
// cannot read is named with its text and the reason, and no box is filled, so the form never
// mixes two sources.
bool readFigures(TForm2 &w, const PeriodBlock &b) {
  QStringList refused;
  const std::optional<money::ReturnFigures> figures = ReadBlockFigures(b, &refused);
  if (!figures) {
    for (const QString &line : refused) w.addLine("Workbook figure refused: " + line);
    w.setMessagePanel(QStringLiteral("Workbook figures not read: ") + refused.first());
    w.prompter().message("These cells of the workbook cannot be read as amounts, so no figures were read:\n" +
                         refused.join('\n'));
    return false;
  }
  for (int i = 0; i < 9; ++i) {
    w.Box[size_t(i)]->setText(figures->canonical(i));
    w.markBox(i, QString());
  }
  return true;
}

PeriodMatch search(TForm2 &w, const Sheet &s) { return searchBlock(w, s).match; }

bool yes(TForm2 &w, const QString &question) {
  return w.prompter().ask(question, Prompter::Buttons::YesNo) == Prompter::Answer::Yes;
}

} // namespace

// ------------------------------------------------------------------------------------ readers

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
  if (SpreadSheet_Used) setSettingsEnabled(*this, false);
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
  if (SpreadSheet_Used) setSettingsEnabled(*this, false);
  VAT_Check();
}

void TForm2::Excel_Read_Return() {
  const QString P = QStringLiteral("Excel_Read_Return - $104");
  if (PeriodKey2->text().isEmpty()) {
    diag(P, "04 - No Open Obligation Selected");
    prompter().message("No Open Obligation Selected, Use Retrival Tab to Select Obligation");
    return;
  }
  if (!excelAttached(*this)) {
    const QString file = prompter().openFile(kExcelTitle, kExcelFilter);
    if (file.isEmpty()) {
      diag(P, "02 - failed to open spreadSheet");
      prompter().message("Failed to Open Spreadsheet");
      return;
    }
    excelStartAndOpen(*this, file); // not guarded: the caller or the error hook reports a failure
  }
  try {
    Sheet s = excelSheet(*this);
    const PeriodBlock block = searchBlock(*this, s);
    if (block.match.found) {
      if (!readFigures(*this, block)) return;
      SpreadSheet_Used = true;
      Status_Array[1] = QStringLiteral("Excel Mode Selected");
      if (currentTab() == 1) setMessagePanel(Status_Array[1]);
      for (QLineEdit *b : Box) b->setEnabled(false);
    } else {
      prompter().message("Can Not Find Period Dates in SpreadSheet");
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
  try {
    Document doc = loadOrChoose(*this, kOOTitle);
    Sheet s = sheetLink().sheet(doc, kSheetName);
    const PeriodBlock block = searchBlock(*this, s);
    if (block.match.found) {
      if (!readFigures(*this, block)) return;
      SpreadSheet_Used = true;
      Status_Array[1] = QStringLiteral("Open Office Mode Selected");
      if (currentTab() == 1) setMessagePanel(Status_Array[1]);
      for (QLineEdit *b : Box) b->setEnabled(false);
    } else {
      diag(P, "03 - Can Not Find Period Dates in SpreadSheet");
      prompter().message("Can Not Find Period Dates in SpreadSheet");
    }
  } catch (const ChosenLoadFailed &) {
    diag(P, "00 - failed to create object");
  } catch (const std::exception &e) {
    note(*this, e);
    prompter().message("Error Reading From Spreadsheet, Ensure Spreadsheet Not in Edit Mode");
    if (currentTab() == 1) setMessagePanel(Status_Array[1]);
    SpreadSheet_Used = false;
    diag(P, "01 - error reading from spreadSheet");
  }
}

// ------------------------------------------------------------------------------------ writers

void TForm2::Excel_Confirmation() {
  const QString P = QStringLiteral("Excel_Confirmation - $101");
  if (!excelAttached(*this)) {
    for (;;) {
      const QString file = prompter().openFile(kExcelTitle, kExcelFilter);
      if (!file.isEmpty()) {
        excelStartAndOpen(*this, file); // not guarded, as for the return reader
        break;
      }
      diag(P, "01 - failed to open spreadsheet");
      if (!yes(*this, "Failed to Open Spreadsheet, Do You Wish To Try Again?")) {
        receiptNotWritten(*this, workbookPath, QStringLiteral("the workbook is not open in LibreOffice and no file was chosen"));
        return;
      }
    }
  }
  for (;;) {
    QString reason;
    try {
      Document doc = excelDoc(*this);
      Sheet s = sheetLink().sheet(doc, kSheetName);
      if (search(*this, s).found) {
        writeReceipt(*this, s);
        storeAfterWrite(*this, doc, keptInJournal(*this));
        return;
      }
      reason = QStringLiteral("the period's dates were not found in the sheet");
      const bool again = yes(*this, "Can Not Find Period Dates in Spreadsheet (Ensure Spreadsheet Not In Edit Mode), Do You Wish To Try Again?");
      diag(P, "02 - failed to find period dates");
      if (!again) return receiptNotWritten(*this, excelFile(*this), reason);
    } catch (const std::exception &e) {
      note(*this, e);
      reason = QString::fromUtf8(e.what());
      const bool again = yes(*this, "Failed to Access Spreadsheet (Ensure Spreadsheet Not In Edit Mode), Do You Wish To Try Again?");
      diag(P, "03 - failed to update spreadsheet");
      if (!again) return receiptNotWritten(*this, excelFile(*this), reason);
    }
  }
}

void TForm2::oo_Confirmation() {
  const QString P = QStringLiteral("oo_Confirmation - $201");
  try {
    sheetLink().obtainDesktop();
  } catch (const std::exception &e) {
    note(*this, e);
    diag(P, "00 - failed to create object");
    receiptNotWritten(*this, ooFileName, QString::fromUtf8(e.what()));
    return;
  }
  for (;;) {
    Document doc;
    try {
      doc = loadOrChoose(*this, kOOTitle);
    } catch (const ChosenLoadFailed &e) {
      diag(P, "00 - failed to create object");
      receiptNotWritten(*this, ooFileName, QString::fromUtf8(e.what()));
      return;
    }
    if (!doc.isNull()) break;
    diag(P, "01 - failed to open spreadsheet");
    if (!yes(*this, "Failed to Open Spreadsheet, Do You Wish To Try Again?")) {
      receiptNotWritten(*this, ooFileName, QStringLiteral("the workbook could not be opened and no file was chosen"));
      return;
    }
  }
  for (;;) {
    try {
      // the document is looked up afresh on every attempt
      Document doc = loadWorkbook(*this, ooFileName);
      Sheet s = sheetLink().sheet(doc, kSheetName);
      if (search(*this, s).found) {
        writeReceipt(*this, s);
        storeAfterWrite(*this, doc, keptInJournal(*this));
        return;
      }
      diag(P, "02 - failed to find period dates");
      if (!yes(*this, "Can Not Find Period Dates in Spreadsheet (Ensure Spreadsheet Not In Edit Mode), Do You Wish To Try Again?"))
        return receiptNotWritten(*this, ooFileName, QStringLiteral("the period's dates were not found in the sheet"));
    } catch (const std::exception &e) {
      note(*this, e);
      diag(P, "03 - failed to update spreadsheet");
      if (!yes(*this, "Failed to Access Spreadsheet (Ensure Spreadsheet Not In Edit Mode), Do You Wish To Try Again?"))
        return receiptNotWritten(*this, ooFileName, QString::fromUtf8(e.what()));
    }
  }
}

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
    writeExport(*this, s, true);
    Status_Array[3] = QStringLiteral("Excel Mode Selected");
    setSettingsEnabled(*this, false);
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
    writeExport(*this, s, false);
    Status_Array[3] = QStringLiteral("Open Office Mode Selected");
    setSettingsEnabled(*this, false);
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
  SpreadSheet_Type == 2 ? OO_Read_Return() : Excel_Read_Return();
}

void TForm2::Export_sbClick() {
  diag("Button Press - $005", "10 - export button");
  SpreadSheet_Type == 2 ? OO_Export() : Excel_Export();
}
