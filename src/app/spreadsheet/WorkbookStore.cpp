#include "app/spreadsheet/WorkbookStore.h"

#include <QFile>
#include <QFileInfo>

#include "app/MTD.h"
#include "app/submission/JournalLink.h"
#include "engine/FilingJournal.h"

using namespace sheet;

sheet::Document loadWorkbook(TForm2 &w, const QString &path) {
  try {
    return w.sheetLink().load(path);
  } catch (const SpreadsheetError &e) {
    if (e.kind() != SpreadsheetError::Kind::StaleLock) throw;
    const auto lock = SpreadsheetLink::lockOf(path);
    if (!lock) return w.sheetLink().load(path); // gone meanwhile
    const QString by = lock->owner.isEmpty() ? lock->user : lock->owner;
    const QString question =
        QStringLiteral("%1 is marked as open by %2 on %3 since %4, but that LibreOffice is no longer running.\n\n"
                       "Remove the stale lock file %5 and open the workbook?")
            .arg(QFileInfo(path).fileName(), by.isEmpty() ? QStringLiteral("another user") : by, lock->host,
                 lock->time, lock->file);
    if (w.prompter().ask(question, Prompter::Buttons::YesNo) != Prompter::Answer::Yes) throw;
    if (!QFile::remove(lock->file) && QFile::exists(lock->file))
      throw SpreadsheetError(SpreadsheetError::Kind::Locked, "the lock file " + lock->file + " could not be removed");
    w.addLine(QStringLiteral("Removed the stale lock file ") + lock->file);
    return w.sheetLink().load(path);
  }
}

bool storeAfterWrite(TForm2 &w, const sheet::Document &doc, const QString &keptNote) {
  SpreadsheetLink &app = w.sheetLink();
  QString file;
  try {
    file = app.pathOf(doc);
  } catch (const std::exception &) {
  }
  const bool silent = app.loadsHidden() || w.closingUnattended();
  if (!silent && w.prompter().ask(QStringLiteral("Save the workbook now?"), Prompter::Buttons::YesNo) != Prompter::Answer::Yes)
    return true;
  try {
    app.store(doc);
    w.addLine(QStringLiteral("Workbook saved: ") + file);
    return true;
  } catch (const std::exception &e) {
    const QString reason = QString::fromUtf8(e.what());
    w.addLine(QStringLiteral("Workbook not saved: ") + reason);
    w.prompter().message(QStringLiteral("The workbook %1 could not be saved: %2%3")
                             .arg(file.isEmpty() ? QStringLiteral("(no file)") : file, reason,
                                  keptNote.isEmpty() ? QString() : QStringLiteral("\n\n") + keptNote));
    return false;
  }
}

void receiptNotWritten(TForm2 &w, const QString &file, const QString &reason) {
  const QString text = QStringLiteral("The receipt could not be written to the workbook %1: %2\n\n%3")
                           .arg(file.isEmpty() ? QStringLiteral("(none chosen)") : file, reason, ReceiptKeptNote(w));
  w.addLine(text);
  w.prompter().message(text);
}

void endOwnSpreadsheet(TForm2 &w) {
  if (!w.sheets || w.sheets->startedPid() <= 0) return;
  const bool hidden = w.sheets->loadsHidden();
  if (w.sheets->endStarted(/*keepIfModified=*/!hidden)) w.addLine(QStringLiteral("LibreOffice ended."));
  else w.addLine(QStringLiteral("LibreOffice is left running: a workbook in it has unsaved changes."));
}
