// Getting what the program writes into a workbook onto the disk, and the LibreOffice it started
// out of the way when it ends.
#pragma once
#include <QString>

#include "spreadsheet/core/SpreadsheetLink.h"

class TForm2;

// Loads the workbook at `path` (or finds it open). A lock left by a LibreOffice that no longer
// runs is reported with its owner and removed only when the user agrees; other errors escape.
sheet::Document loadWorkbook(TForm2 &w, const QString &path);

// After a write into `doc`: a document nobody can see (no windows) is stored at once; in a
// visible LibreOffice the user is asked "Save the workbook now?". A failed store shows a message
// naming the file and the reason (`keptNote` is added, e.g. where the receipt is kept). Returns
// false when the store failed.
bool storeAfterWrite(TForm2 &w, const sheet::Document &doc, const QString &keptNote = QString());

// Message box for a receipt that did not reach the workbook.
void receiptNotWritten(TForm2 &w, const QString &file, const QString &reason);

// When the program closes: ends the LibreOffice it started itself (a visible one is left running
// while it holds unsaved changes, so they are not lost).
void endOwnSpreadsheet(TForm2 &w);
