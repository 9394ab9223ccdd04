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

namespace submission {

// Period end "yyyy-mm-dd" as received, read day first: characters 9-10, 6-7 and 1-4 joined by
// slashes and read as dd/MM/yyyy. Invalid when the text does not make a date.
QDate periodEndDate(const QString &isoEnd);

enum class ObligationVerdict { Open, NotRequired, Unreadable };
// Status rule (anything but "o"/"O" was fulfilled), then the date rule: the period must have
// ended, the end date itself counting as ended.
ObligationVerdict judgeObligation(const QString &status, const QString &isoEnd, const QDate &today);

// "mm yy" of a dd-mm-yyyy date: characters 4-5, a blank, characters 9-10.
QString periodText(const QString &displayDate);

// The return body: periodKey, the nine boxes under their member names, finalised true; every
// value the text exactly as given; written compactly.
QByteArray composeReturnBody(const QString &periodKey, const std::array<QString, 9> &boxes,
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

// A box figure as the declaration shows it: "GBP" with thousands separators and two decimals
// (boxes 1-5) or whole pounds (boxes 6-9); "GBP0.00"/"GBP0" when the text is not a number.
QString declarationFigure(const QString &text, bool wholePounds, const QLocale &locale = QLocale());

} // namespace submission
