// A filing as sent to HMRC and what its answer means; the settlement of a filing whose outcome
// was unknown. The filing call itself is VatSession's, in engine/FilingCall.cpp.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "engine/Calls.h"
#include "engine/Filing.h"
#include "engine/FilingJournal.h"
#include "submission/core/ReturnCore.h"

// The filing (whose, which period, the declared figures and their source, the declaration) and
// how it is sent.
struct FilingRequest : Filing {
  QString scenario; // sandbox test scenario; empty for none
};
// What a filing's answer means: 201 with a readable receipt is Accepted; 400-499 with the
// authority's error body is Refused; anything else that came back (5xx, 3xx, another 2xx, an answer
// that cannot be read) or no answer at all is Unknown: the return may have been filed, and the next
// retrieval settles it. NotSent: nothing went out (a setting is missing, or the journal's attempt
// record could not be written).
struct FilingResult : CallResult {
  enum class Outcome { Accepted, Refused, Unknown, NotSent };
  Outcome outcome = Outcome::NotSent;
  QString attemptId;         // the journal's attempt record
  // Why the journal could not be written: without an attemptId nothing was sent; with one, the
  // answer arrived but its outcome record is not in the journal (see outcomeUnsaved()).
  QString journalError;
  QString notSent; // why the filing was not sent, when it was stopped before the journal
  submission::Receipt receipt;
  QString chargeReference;
  submission::ErrorTexts errors;
  QString unknownReason;                       // Unknown: why the answer settles nothing
  QList<QPair<QString, QString>> headers;      // every header of the answer, in the order received

  // The answer arrived, but the journal does not hold it: the face must keep it before the user.
  bool outcomeUnsaved() const { return !attemptId.isEmpty() && !journalError.isEmpty(); }
  // The whole answer as it came: status line, every header, then the body.
  QString answerText() const;
};

// A filing whose outcome was unknown, settled by a retrieval that shows its period fulfilled.
struct Settlement {
  FilingAttempt attempt;   // the last unsettled attempt for the period
  QString received;        // the date the authority received the return (yyyy-mm-dd), as the obligations say
  bool proofKept = false;  // the return the authority holds was fetched and kept in the journal
  bool matches = false;    // ... and its nine figures are those the attempt sent
  QString problem;         // why the return could not be fetched, when it was not
  // The settled records are written; false when the fetch found no answer and the next retrieval
  // tries again (the attempts stay unsettled).
  bool recorded = false;
};
// What a settlement means, in one paragraph for the terminal or standard error.
QString DescribeSettlement(const Settlement &s);
