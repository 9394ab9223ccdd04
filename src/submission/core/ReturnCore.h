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

enum class ObligationVerdict { Open, NotRequired, Unreadable };
// Status rule (anything but "o"/"O" was fulfilled), then the date rule: the period must have
// ended, the end date itself counting as ended.
ObligationVerdict judgeObligation(const QString &status, const QString &isoEnd, const QDate &today);

// "mm yy" of a dd-mm-yyyy date: characters 4-5, a blank, characters 9-10.
QString periodText(const QString &displayDate);

// The return body: periodKey, the nine figures under their member names as JSON numbers in their
// canonical decimal form (2500.00, -12.50, 12500), finalised true; written compactly.
QByteArray composeReturnBody(const QString &periodKey, const money::ReturnFigures &figures,
                             const char *const (&members)[9]);

struct Receipt {
  QString correlationId, receiptId, receiptDate, processingDate, paymentIndicator, formBundleNumber;
  QStringList missing; // names of the receipt items the reply did not carry
};
// Reads the receipt of an accepted reply. header(name) looks a reply header up by name without
// regard to letter case and returns its value (empty when absent).
Receipt readReceipt(const QByteArray &body, const std::function<QString(const QString &)> &header);

struct ErrorTexts {
  enum class Source { ErrorsArray, TopMessage, None } source = Source::None;
  QStringList messages; // in the order of the reply; the last one is the one shown
};
// The authority's error texts: each "message" of an "errors" array, else the top-level
// "message", else none. The body is reduced to ASCII first (other characters become '?').
ErrorTexts readErrorTexts(const QByteArray &body);

} // namespace submission
