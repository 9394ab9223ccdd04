#include "spreadsheet/core/WorkbookReturn.h"

#include "spreadsheet/core/SpreadsheetLink.h"

namespace sheet {

PeriodBlock FindPeriodBlock(const CellReader &read, const QString &from, const QString &to) {
  PeriodBlock b;
  b.match = PeriodSearch(read, from, to, [&b](int i, const QString &t) { b.texts[size_t(i)] = t; });
  return b;
}

std::optional<money::ReturnFigures> ReadBlockFigures(const PeriodBlock &block, QStringList *refusals) {
  money::ReturnFigures figures;
  QStringList refused;
  for (int i = 0; i < 9; ++i) {
    const money::Reading r = money::readBox(i + 1, block.texts[size_t(i)]);
    if (r.ok)
      figures.pence[size_t(i)] = r.pence;
    else
      refused << QStringLiteral("%1 %2 (Box %3) \"%4\": %5")
                     .arg(kSheetName, CellName(block.match.row + kFirstBoxRow + i, block.match.col))
                     .arg(i + 1)
                     .arg(block.texts[size_t(i)], r.reason);
  }
  if (refusals) *refusals = refused;
  if (!refused.isEmpty()) return std::nullopt;
  return figures;
}

void WriteReceipt(Sheet &s, const PeriodMatch &block, const ReceiptCells &receipt) {
  s.setText(block.row + kProcessingDateRow, block.col, receipt.processingDate);
  s.setText(block.row + kPaymentIndicatorRow, block.col, receipt.paymentIndicator);
  s.setText(block.row + kFormBundleRow, block.col, receipt.formBundleNumber);
  s.setText(block.row + kCorrelationIdRow, block.col, receipt.correlationId);
}

} // namespace sheet
