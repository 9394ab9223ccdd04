// A period's return in the sheet "MTD-VAT": finding its block, reading its nine figures through
// the money reader, and writing the receipt beside them. Shared by the window and the command line.
#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "sources/FiguresSource.h"
#include "spreadsheet/core/SheetLayout.h"
#include "submission/core/Money.h"

namespace sheet {

class Sheet;

struct PeriodBlock {
  PeriodMatch match;
  std::array<QString, 9> texts; // the matched block's box cells as displayed
  std::vector<PeriodMatch> all; // every block whose dates match, in search order
};
// The block whose start and end cells display `from` and `to` (dd-mm-yyyy), with its box texts.
PeriodBlock FindPeriodBlock(const CellReader &read, const QString &from, const QString &to);

// Why the period's figures cannot be taken from the sheet: no block with its dates, or more than
// one (a block copied and not yet re-dated), each named by its cells. Empty when exactly one
// block matches.
QString BlockProblem(const PeriodBlock &block, const QString &from, const QString &to);

// The source of figures read from `block` of the workbook `file`: the block, the dates it showed,
// and the workbook's own VAT number and business name.
FiguresSource SourceOf(const PeriodBlock &block, const QString &file, const CellReader &read);

// Why the receipt of figures read from `source` must not be written into the sheet now: the
// block's dates or the workbook's VAT number are no longer what they were when the figures were
// read. Empty when the block is as it was.
QString ReceiptTargetProblem(const FiguresSource &source, const CellReader &read);

// The block's nine figures when every cell reads as an amount of its box; otherwise none, and each
// refused cell in `refusals` as "MTD-VAT C7 (Box 1) "text": reason".
std::optional<money::ReturnFigures> ReadBlockFigures(const PeriodBlock &block, QStringList *refusals);

struct ReceiptCells {
  QString processingDate, paymentIndicator, formBundleNumber, correlationId;
};
// The receipt into the rows under the block's figures.
void WriteReceipt(Sheet &sheet, const PeriodMatch &block, const ReceiptCells &receipt);

} // namespace sheet
