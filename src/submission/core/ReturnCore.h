// Widget-free rules of filing a return: which obligation may be filed, the return body,
// the receipt and the authority's error texts, and the figures shown in the declaration.
#pragma once
#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "submission/core/Money.h"

// JSON member names of the nine boxes in the return body and the view response.
extern const char *const kBoxMembers[9];

namespace submission {

// The declaration that fits who files, as HMRC's VAT (MTD) end-to-end service guide gives it: the
// business's legal declaration to a business filing its own return, the agent's confirmation that
// the client has seen and approved the return to an agent.
QString DeclarationText(bool agent);

// Period end "yyyy-mm-dd" as received, read day first: characters 9-10, 6-7 and 1-4 joined by
// slashes and read as dd/MM/yyyy. Invalid when the text does not make a date.
QDate periodEndDate(const QString &isoEnd);

// Whether a period has ended, as HMRC decides it (a return filed earlier is refused with
// TAX_PERIOD_NOT_ENDED): on the day after its end date. The end date itself is inside the period.
bool periodEnded(const QDate &end, const QDate &today);
// What to tell of an open period that has not ended: "The period ends on 31/03/2027; its return can
// be filed from 01/04/2027." (isoEnd as received, yyyy-mm-dd).
QString notEndedText(const QString &isoEnd);

enum class ObligationVerdict { Open, NotRequired, Unreadable };
// Status rule (anything but "o"/"O" was fulfilled: NotRequired), then the date rule: an open
// period that has not ended (periodEnded) is NotRequired too, and is told with notEndedText.
ObligationVerdict judgeObligation(const QString &status, const QString &isoEnd, const QDate &today);

// "mm yy" of a dd-mm-yyyy date: characters 4-5, a blank, characters 9-10.
QString periodText(const QString &displayDate);

// The return body: periodKey, the nine figures under their member names as JSON numbers in their
// canonical decimal form (2500.00, -12.50, 12500), finalised true; written compactly.
QByteArray composeReturnBody(const QString &periodKey, const money::ReturnFigures &figures,
                             const char *const (&members)[9]);

struct Receipt {
  QString correlationId, receiptId, receiptDate, processingDate, paymentIndicator, formBundleNumber;
  // Names of the receipt items HMRC always sends that the reply did not carry (the headers
  // X-CorrelationId, Receipt-ID, Receipt-Timestamp and the members processingDate and
  // formBundleNumber); paymentIndicator is optional in HMRC's definition and never listed.
  QStringList missing;
  // Why the reply is not a receipt at all: its body is not an object, or it lacks one of the two
  // members HMRC's definition requires. Empty for a receipt.
  QString problem;
};
// The one reader of a filing's receipt (the engine's verdict on the answer, the window, neld-cli
// and the journal's write-back all take it from here). header(name) looks a reply header up by
// name without regard to letter case and returns its value (empty when absent).
Receipt readReceipt(const QByteArray &body, const std::function<QString(const QString &)> &header);

struct ErrorTexts {
  enum class Source { ErrorsArray, TopMessage, None } source = Source::None;
  QStringList messages; // in the order of the reply; the last one is the one shown
};
// The authority's error texts: each "message" of an "errors" array, else the top-level
// "message", else none. The body is reduced to ASCII first (other characters become '?').
ErrorTexts readErrorTexts(const QByteArray &body);

} // namespace submission
