#include "spreadsheet/core/SheetLayout.h"

namespace sheet {

PeriodMatch PeriodSearch(const CellReader &read, const QString &from, const QString &to, const BoxSink &boxes,
                         const std::function<void(const PeriodMatch &)> &matched) {
  PeriodMatch match;
  for (int r : PeriodBlockRows) {
    for (int c : PeriodBlockCols) {
      if (read(r + kStartRow, c) != from) continue;
      if (read(r + kEndRow, c) != to) continue;
      match = {true, r, c};
      if (matched) matched(match);
      if (boxes)
        for (int b = 0; b < 9; ++b) boxes(b, read(r + kFirstBoxRow + b, c));
    }
  }
  return match;
}

static QString ColumnName(int col) {
  QString s;
  while (col > 0) {
    const int rem = (col - 1) % 26;
    s.prepend(QChar('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

QString CellName(int row, int col) { return ColumnName(col) + QString::number(row); }

bool ParseCellName(const QString &name, int &row, int &col) {
  int i = 0;
  col = 0;
  while (i < name.size() && name[i].isLetter() && name[i].unicode() < 128) {
    col = col * 26 + (name[i].toUpper().unicode() - 'A' + 1);
    if (col > kMaxColumn) return false; // past the widest sheet (and before the int would overflow)
    ++i;
  }
  if (i == 0 || i == name.size()) return false;
  bool ok = false;
  row = name.mid(i).toInt(&ok);
  return ok && row > 0 && col > 0;
}

} // namespace sheet
