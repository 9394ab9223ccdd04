// A period's return in the sheet "MTD-VAT": finding its block, reading its nine figures through
// the money reader, and writing the receipt beside them. Shared by the window and the command line.
#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "spreadsheet/core/SheetLayout.h"
#include "submission/core/Money.h"

namespace sheet {

class Sheet;

struct PeriodBlock {
  PeriodMatch match;
  std::array<QString, 9> texts; // the matched block's box cells as displayed
};
// The block whose start and end cells display `from` and `to` (dd-mm-yyyy), with its box texts.
PeriodBlock FindPeriodBlock(const CellReader &read, const QString &from, const QString &to);

// The block's nine figures when every cell reads as an amount of its box; otherwise none, and each
// refused cell in `refusals` as "MTD-VAT C7 (Box 1) "text": reason".
std::optional<money::ReturnFigures> ReadBlockFigures(const PeriodBlock &block, QStringList *refusals);

struct ReceiptCells {
  QString processingDate, paymentIndicator, formBundleNumber, correlationId;
};
// The receipt into the rows under the block's figures.
void WriteReceipt(Sheet &sheet, const PeriodMatch &block, const ReceiptCells &receipt);

} // namespace sheet
