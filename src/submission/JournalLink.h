// The main window's use of the filing journal: the record before and after a filing, the report
// of filings whose answer never arrived, and receipts looked up for printed copies.
#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

#include "engine/FilingJournal.h"

class TForm2;

// Writes the attempt record for the return on the Submit tab with the exact body about to be
// sent. Returns its id; empty when the journal could not be written (the reason in *error).
QString JournalAttempt(TForm2 &w, const QByteArray &body, QString *error);

// Writes the outcome record of the answer now held by the request frame (status 0: no answer)
// and returns it. A failing journal is reported in the terminal and the error hook.
FilingOutcome JournalOutcome(TForm2 &w, const QString &attemptId, int status);

// After a retrieval: every filing of this VAT number and mode whose answer never arrived and whose
// obligation now shows fulfilled is reported in the message panel and the terminal, once.
void ReportSettledFilings(TForm2 &w);

// The accepted outcome the journal holds for this VAT number and period key, if any.
std::optional<FilingOutcome> JournalReceipt(TForm2 &w, const QString &vrn, const QString &periodKey);
