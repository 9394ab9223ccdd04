// Layout of the sheet "MTD-VAT": where each value lives and how a period's block is found.
// Positions are 1-based (row, column); the UNO layer turns them into 0-based (column, row).
#pragma once

#include <QString>
#include <array>
#include <functional>

namespace sheet {

inline const QString kSheetName = QStringLiteral("MTD-VAT");

// Anchors of the twelve period blocks, searched row by row, left to right.
inline constexpr std::array<int, 3> PeriodBlockRows{5, 22, 39};
inline constexpr std::array<int, 4> PeriodBlockCols{3, 8, 13, 18}; // C, H, M, R

// Rows of a period block, relative to its anchor.
inline constexpr int kStartRow = 0;
inline constexpr int kEndRow = 1;
inline constexpr int kFirstBoxRow = 2;       // Box1..Box9 at +2..+10
inline constexpr int kProcessingDateRow = 11; // receipt at +11..+14
inline constexpr int kPaymentIndicatorRow = 12;
inline constexpr int kFormBundleRow = 13;
inline constexpr int kCorrelationIdRow = 14;
inline constexpr int kBlockHeight = 15;

// Settings column U, rows 5..16, and the time stamp in V12.
inline constexpr int kSettingsCol = 21; // U
inline constexpr int kVatRow = 5;       // U5..U11: VAT number, name, address 1-3, post code, e-mail
inline constexpr int kEmailRow = 11;
inline constexpr int kAccessTokenRow = 12;
inline constexpr int kRefreshTokenRow = 13;
inline constexpr int kFlowStateRow = 14;
inline constexpr int kTestUserRow = 15;
inline constexpr int kTestPassRow = 16;
inline constexpr int kStampRow = 12;
inline constexpr int kStampCol = 22; // V

using CellReader = std::function<QString(int row, int col)>;
// Called with the box index (0..8) and the cell's text as each box of a matched block is read.
using BoxSink = std::function<void(int box, const QString &text)>;

struct PeriodMatch {
  bool found = false;
  int row = 0; // anchor of the last matching block
  int col = 0;
};

// Tests all twelve anchors in order; a block matches when its start and end cells display exactly
// `from` and `to`. Every match updates the result (so the last one wins), is handed to `matched`
// and, with a sink, hands over its nine box texts. Errors of the reader propagate to the caller.
PeriodMatch PeriodSearch(const CellReader &read, const QString &from, const QString &to,
                         const BoxSink &boxes = {},
                         const std::function<void(const PeriodMatch &)> &matched = {});

// "U12" for (12, 21); column letters for 1..702.
QString CellName(int row, int col);
// "C22:C32": the date and figure cells of the block anchored at (row, col).
inline QString BlockCells(int row, int col) {
  return CellName(row + kStartRow, col) + QLatin1Char(':') + CellName(row + kFirstBoxRow + 8, col);
}
// The widest sheet the spreadsheet applications open: column XFD.
inline constexpr int kMaxColumn = 16384;
// Inverse of CellName; returns false for anything that is not a plain cell reference.
bool ParseCellName(const QString &name, int &row, int &col);

} // namespace sheet
