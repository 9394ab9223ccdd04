// The main window's use of the filing journal: the report of filings whose answer never arrived,
// and receipts looked up for printed copies. The records of a filing are the session's.
#pragma once
#include <QString>
#include <optional>

#include "engine/FilingJournal.h"

class TForm2;

// After a retrieval: every filing of this VAT number and mode whose answer never arrived and whose
// obligation now shows fulfilled is reported in the message panel and the terminal, once.
void ReportSettledFilings(TForm2 &w);

// Where the last filing's receipt is kept, in one sentence: the filing journal, or, when its
// outcome record could not be written, only the Terminal tab.
QString ReceiptKeptNote(TForm2 &w);

// The accepted outcome the journal holds for this VAT number and period key, if any.
std::optional<FilingOutcome> JournalReceipt(TForm2 &w, const QString &vrn, const QString &periodKey);
