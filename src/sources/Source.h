// A source of a return's figures. Every source (a mapped workbook, a CSV of periods, a GnuCash
// book) gives the same thing: the nine figures as written, the period's dates, and where each came
// from. The money reader then turns the texts into pence, and the arithmetic of boxes 3 and 5 is
// checked by the caller as for every other source: nothing here computes a box.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "sources/FiguresSource.h"
#include "submission/core/Money.h"

namespace sources {

// HMRC's member names of the nine boxes, in box order.
inline constexpr std::array<const char *, 9> kBoxMembers = {
    "vatDueSales",        "vatDueAcquisitions",      "totalVatDue",
    "vatReclaimedCurrPeriod", "netVatDue",          "totalValueSalesExVAT",
    "totalValuePurchasesExVAT", "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT"};
// 0..8 for a member name (exact spelling), -1 otherwise.
int BoxOfMember(const QString &name);

// One period's figures read from a source.
struct Reading {
  FiguresSource source;       // where, with each box's text and place (source.boxText, boxWhere)
  std::optional<money::ReturnFigures> figures; // set when every box reads as an amount of its box
  QStringList problems;       // why not, one sentence each; empty when figures are set
  bool ok() const { return figures.has_value() && problems.isEmpty(); }
};

class Source {
public:
  virtual ~Source() = default;
  // The period from `start` to `end` (the obligation's dates). Never throws: a source that cannot
  // be read, or holds no single period of these dates, answers with problems.
  virtual Reading read(const QDate &start, const QDate &end) const = 0;
  // "the workbook /x/B.xlsx", "the CSV /x/v.csv": the source as a sentence names it.
  virtual QString name() const = 0;
};

// The money reader over source.boxText: fills figures, or a problem for every box refused as
// "Box 1 vatDueSales (C7) "12.345": more than two decimals". Text read from a file is read in
// the C locale (a point for decimals) unless `locale` says otherwise.
void ReadAmounts(Reading &reading, const QLocale &locale = QLocale::c());

// Why a source read earlier must not be filed now: its file (or map) changed since, or reading it
// again gives other figures or dates. Empty when the source is as it was read; always empty for
// the kinds that are not rereadable (their callers keep their own checks).
QString ChangedSince(const Reading &earlier, const Source &again, const QDate &start, const QDate &end);

} // namespace sources
