// Where a filing's figures came from: the template's block, a mapped workbook, a CSV of periods, a
// GnuCash book, a figures file or the boxes typed in the window. The engine, the spreadsheet layer
// and every figures source share this one description; the declaration names it, the journal
// keeps it, and a receipt goes back only into the source it names.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <nlohmann/json.hpp>

// What a file was when its figures were read: enough to tell that it changed before the filing.
struct FileStamp {
  qint64 size = -1;
  QDateTime modified; // UTC
  QByteArray sha256;  // hex
  bool isNull() const { return size < 0; }
  // The stamp of `path` now; null when the file cannot be read.
  static FileStamp of(const QString &path);
  // The stamp of the bytes read from `path` (so that what was stamped is what was read).
  static FileStamp of(const QByteArray &bytes, const QString &path);
  // Why `path` is no longer the file stamped: "it has been changed since its figures were read
  // (at 10:04:05)", "it is gone". Empty when it is as it was, or when nothing was stamped.
  QString changedSince(const QString &path) const;
  nlohmann::ordered_json toJson() const;
};

struct FiguresSource {
  enum class Kind {
    Typed,          // the boxes typed in the window
    Workbook,       // the program's own template, its period block
    FiguresFile,    // a JSON file of the nine members
    MappedWorkbook, // a workbook of the business's own layout, read by a map
    Csv,            // a CSV of periods, one row per period
    GnuCash         // a GnuCash book, by an account map
  };
  Kind kind = Kind::Typed;
  QString file;                 // the workbook, CSV, book or figures file, absolute
  QString sheet;                // workbook: the sheet read
  int row = 0, col = 0;         // template: the block's anchor (the cell of its start date)
  QString blockStart, blockEnd; // template: the dates the block showed when its figures were read
  QString workbookVrn;          // workbook: its VAT number cell when read (empty when blank or unmapped)
  QString workbookName;         // template: its business name cell when read

  // The sources read by a map or of a period table (mapped workbook, CSV, GnuCash book):
  QString map;                  // the map file, absolute (empty when the map is kept in the settings)
  QString vrnCell;              // mapped workbook: the cell or name its VAT number was read from
  QString periodStart, periodEnd; // the period's dates as the source showed them (ISO yyyy-mm-dd)
  QString periodWhere;          // where those dates were read: "row 12", "A12:B12", "B2, C2"
  std::array<QString, 9> boxWhere; // where each box's figure was read: "C7", "row 12, column vatDueSales",
                                   // "named range Box1", "4 accounts, 12 splits"
  std::array<QString, 9> boxText;  // each figure as the source wrote it, before the money reader
  FileStamp stamp;              // the file when its figures were read (mapped workbook, CSV, book)
  FileStamp mapStamp;           // the map file when read
  QStringList details;          // a GnuCash book: each box's accounts with their totals and splits

  QDateTime readAt; // UTC

  // "C5:C15": the template block's date and figure cells.
  QString cells() const;
  // Where the figures came from, in a sentence's words: "the workbook /x/A.ods, sheet MTD-VAT,
  // block C5:C15"; "the workbook /x/B.xlsx, sheet VAT, row 12 (by the map /x/B.map.json)";
  // "the CSV /x/v.csv, row 5"; "boxes typed in the window"; "the figures file /x/f.json".
  QString describe() const;
  // True for the kinds read straight from a file by a source of src/sources (re-read before filing).
  bool rereadable() const { return kind == Kind::MappedWorkbook || kind == Kind::Csv || kind == Kind::GnuCash; }
  nlohmann::ordered_json toJson() const;
};

// VAT numbers as people write them: blanks and a leading "GB" aside ("GB 999 9000 01" is 999900001).
QString NormalVrn(const QString &vrn);
bool SameVrn(const QString &a, const QString &b);
// Something written as a VAT number (digits, blanks and "GB" aside), not an empty field or its
// placeholder text.
bool LooksLikeVrn(const QString &vrn);

// "C7" for (7, 3); column letters for 1..16384. Rows and columns are 1-based.
namespace sources {
QString ColumnName(int col);
QString CellName(int row, int col);
// Inverse of CellName ("c7", "$C$7" too); false for anything that is not one plain cell.
bool ParseCellName(const QString &name, int &row, int &col);
// Inverse of ColumnName ("K", "$K", "aa"); 0 when it is not a column.
int ParseColumnName(const QString &name);
inline constexpr int kMaxColumn = 16384;
} // namespace sources
