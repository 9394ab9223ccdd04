// Widget-free building of the liabilities and payments trees, and the amount format they share
// with the View tab.
#pragma once
#include <QLocale>
#include <QString>

#include "api/core/ObligationsModel.h"

// An amount as sent by the authority (a JSON number or numeric text with a point, read exactly)
// shown as "GBP" + the figure in the pattern ##,##0.00 with the locale's separators, rounded half
// away from zero; a negative figure keeps its sign after "GBP". Throws std::runtime_error when the
// text is not a number.
QString FormatAmount(const QString &text, const QLocale &locale = QLocale());
// True when the amount reads as zero; throws like FormatAmount.
bool AmountIsZero(const QString &text);

// "type" -> "Type": the name in lower case with a lower-case ASCII first letter made upper case.
QString DerivedLabel(const QString &name);

// The trees of a 200 response ("liabilities" / "payments" arrays). Throw std::runtime_error when
// the array is missing or an amount is not a number.
std::vector<ResultNode> BuildLiabilities(const ApiJson &response, const QLocale &locale = QLocale());
std::vector<ResultNode> BuildPayments(const ApiJson &response, const QLocale &locale = QLocale());
