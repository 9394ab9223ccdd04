#include "spreadsheet/core/WorkbookReturn.h"

#include "spreadsheet/core/SpreadsheetLink.h"

namespace sheet {

PeriodBlock FindPeriodBlock(const CellReader &read, const QString &from, const QString &to) {
  PeriodBlock b;
  b.match = PeriodSearch(read, from, to, [&b](int i, const QString &t) { b.texts[size_t(i)] = t; },
                         [&b](const PeriodMatch &m) { b.all.push_back(m); });
  return b;
}

QString BlockProblem(const PeriodBlock &block, const QString &from, const QString &to) {
  if (block.all.empty())
    return QStringLiteral("The sheet %1 has no period block for %2 to %3: a block's first two cells must show "
                          "exactly these dates.")
        .arg(kSheetName, from, to);
  if (block.all.size() == 1) return {};
  QStringList cells;
  for (const PeriodMatch &m : block.all) cells << BlockCells(m.row, m.col);
  return QStringLiteral("The sheet %1 has %2 period blocks for %3 to %4 (%5). Only one block may hold a period: "
                        "change the dates of the blocks that are not this period's.")
      .arg(kSheetName)
      .arg(block.all.size())
      .arg(from, to, cells.join(QStringLiteral(", ")));
}

FiguresSource SourceOf(const PeriodBlock &block, const QString &file, const CellReader &read) {
  FiguresSource src;
  src.kind = FiguresSource::Kind::Workbook;
  src.file = file;
  src.sheet = kSheetName;
  src.row = block.match.row;
  src.col = block.match.col;
  src.blockStart = read(block.match.row + kStartRow, block.match.col);
  src.blockEnd = read(block.match.row + kEndRow, block.match.col);
  src.workbookVrn = read(kVatRow, kSettingsCol).trimmed();
  src.workbookName = read(kVatRow + 1, kSettingsCol).trimmed();
  src.readAt = QDateTime::currentDateTimeUtc();
  return src;
}

QString ReceiptTargetProblem(const FiguresSource &source, const CellReader &read) {
  const QString start = read(source.row + kStartRow, source.col), end = read(source.row + kEndRow, source.col);
  if (start != source.blockStart || end != source.blockEnd)
    return QStringLiteral("the block %1 of sheet %2 now shows %3 to %4, not the period %5 to %6 its figures were read for")
        .arg(source.cells(), source.sheet, start, end, source.blockStart, source.blockEnd);
  const QString vrn = read(kVatRow, kSettingsCol).trimmed();
  if (!SameVrn(vrn, source.workbookVrn))
    return QStringLiteral("the workbook's VAT number (cell %1) is now %2, not %3 as when its figures were read")
        .arg(CellName(kVatRow, kSettingsCol), vrn.isEmpty() ? QStringLiteral("empty") : vrn, source.workbookVrn);
  return {};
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
