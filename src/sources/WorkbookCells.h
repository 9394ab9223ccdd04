// The cells of a workbook (.xlsx, .xlsm, .ods) read straight from its file, without LibreOffice:
// values as the file stores them (numbers, text, dates, the last results of formulas) and the
// workbook's named ranges. Read only; nothing is ever written back.
#pragma once

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace sources {

struct Cell {
  enum class Type { Empty, Number, Text, Bool, Date };
  Type type = Type::Empty;
  double number = 0; // Number, Bool (0 or 1)
  QString text;      // Text
  QDate date;        // Date (a date cell of an .ods; an .xlsx keeps dates as numbers)
  bool formula = false; // the value is a formula's last result, as the file keeps it
};

struct CellRef {
  QString sheet;
  int row = 0, col = 0; // 1-based
};

class WorkbookCells {
public:
  // The workbook at `path`; none with `why` a sentence when it cannot be read.
  static std::optional<WorkbookCells> read(const QString &path, QString *why);
  // The workbook in `bytes` (read from `path`, which names it in sentences).
  static std::optional<WorkbookCells> parse(const QByteArray &bytes, const QString &path, QString *why);

  QStringList sheets() const { return sheetNames_; }
  bool hasSheet(const QString &name) const { return sheetNames_.contains(name); }
  // The cell at (row, col) of `sheet`, 1-based; an empty cell for anything not stored.
  Cell cell(const QString &sheet, int row, int col) const;
  // The cell a workbook-wide name refers to, when it names one cell ("Box1" -> VAT!C7).
  std::optional<CellRef> named(const QString &name) const;
  QStringList names() const { return names_.keys(); }
  // Day 0 of the date numbers of the file (1899-12-30 unless the file says otherwise).
  QDate origin() const { return origin_; }

  // The date a cell holds: a date cell, a date number, or ISO text ("2026-03-31"). Invalid
  // otherwise, with `why` a reason in the user's words.
  QDate dateOf(const Cell &c, QString *why) const;

private:
  friend struct CellsFactory;
  friend class Names;
  QStringList sheetNames_;
  QHash<int, QHash<qint64, Cell>> cells_; // sheet index -> (row << 20 | col) -> cell
  QHash<QString, CellRef> names_;
  QDate origin_{1899, 12, 30};
};

// A number as the text a person would have typed for it: "1234.5", "-12", "0.3"; never an
// exponent and never more digits than a double holds (15 significant), so that a cell holding
// 1234.567 reads as "1234.567" (and the money reader refuses its third decimal) while 0.1 + 0.2
// reads as "0.3".
QString NumberText(double value);

} // namespace sources
