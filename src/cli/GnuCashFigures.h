// neld-cli's GnuCash book source: `figures KEY --gnucash BOOK --accounts MAP.json` and
// `submit KEY --gnucash BOOK --accounts MAP.json` read the period's figures through these.
#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "sources/Source.h"
#include "sources/gnucash/BookFigures.h"

namespace cli {

struct GnuCashFigures {
  sources::Reading reading;                      // figures, source (with its breakdown), problems
  std::optional<gnucash::PeriodFigures> figures; // the breakdown, when read
  QString refusal;                               // why not (a sentence), also the book's VAT number
};

// The period's figures of the book by the account map, checked against the VAT number filed for.
GnuCashFigures ReadGnuCash(const QString &book, const QString &accounts, const QDate &start, const QDate &end,
                           const QString &vrn);

// The lines `figures` prints: the nine figures, then each box's accounts, totals and splits.
QStringList GnuCashFiguresText(const GnuCashFigures &f);

// {"figures": {member: text}, "source": {...}, "breakdown": {...}, "warnings": [...]}
nlohmann::ordered_json GnuCashFiguresJson(const GnuCashFigures &f);

} // namespace cli
