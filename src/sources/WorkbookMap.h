// A map of a workbook of the business's own layout: which sheet, where its VAT number is, and
// where each of the nine figures and the period's dates are, in one of two layouts.
//
//   a period table, one row per period:
//     {"sheet": "VAT", "vrn": "B1", "periods": {"start": "A", "end": "B", "rows": "4:40"},
//      "boxes": {"vatDueSales": "C", ..., "totalAcquisitionsExVAT": "K"}}
//   a sheet of one period, fixed cells:
//     {"sheet": "Q3", "start": "B2", "end": "C2", "boxes": {"vatDueSales": "D10", ...}}
//
// A cell may also be given by a name the workbook defines (a named range of one cell); in a
// period table a name stands for its cell's column.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace sources {

struct WorkbookMap {
  enum class Layout { PeriodTable, FixedCells };
  Layout layout = Layout::PeriodTable;
  QString sheet;
  QString vrn;                  // a cell or a name; empty: the workbook does not say whose it is
  QString start, end;           // PeriodTable: columns; FixedCells: cells (or names)
  int firstRow = 0, lastRow = 0; // PeriodTable: the rows searched, 1-based, inclusive
  std::array<QString, 9> boxes; // PeriodTable: columns; FixedCells: cells (or names)

  // The map in `json`; none with every fault of it in `problems`, one sentence each.
  static std::optional<WorkbookMap> parse(const QByteArray &json, QStringList *problems);
  static std::optional<WorkbookMap> load(const QString &path, QStringList *problems);
  QByteArray toJson() const;
  // "4:40" -> 4, 40: the rows of a period table, first and last.
  static bool parseRows(const QString &text, int *first, int *last);
  bool save(const QString &path, QString *why) const;
};

// Where the map of a workbook is kept when the window saves it: beside the workbook,
// "Books.xlsx" -> "Books.xlsx.vatmap.json".
QString MapPathFor(const QString &workbook);

} // namespace sources
