// The sheet: cell references and the period search over whatever the cells hold.
#include <QStringList>

#include "FuzzSupport.h"
#include "spreadsheet/core/SheetLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray in = fuzz::bytes(data, size);
  const QString text = QString::fromUtf8(in);
  int row = 0, col = 0;
  if (sheet::ParseCellName(text, row, col)) {
    const QString again = sheet::CellName(row, col);
    int r2 = 0, c2 = 0;
    fuzz::check(sheet::ParseCellName(again, r2, c2) && r2 == row && c2 == col,
                "a cell reference reads back through its name", text + " -> " + again);
  }
  // The cells of a sheet: the input's lines, each cell text taken in turn; the first two lines
  // are the period sought.
  const QStringList cells = text.split('\n');
  if (cells.size() < 2) return 0;
  const auto reader = [&cells](int r, int c) {
    fuzz::check(r >= 1 && c >= 1 && r <= 10000 && c <= 702, "the search reads inside the sheet");
    return cells[(qsizetype(r) * 31 + c) % cells.size()];
  };
  int boxes = 0;
  const sheet::PeriodMatch m = sheet::PeriodSearch(reader, cells[0], cells[1], [&boxes](int box, const QString &) {
    fuzz::check(box >= 0 && box < 9, "boxes are 0..8");
    ++boxes;
  });
  fuzz::check(m.found == (boxes > 0), "a match hands over its boxes");
  return 0;
}
