#include "spreadsheet/core/TemplateFile.h"

#include <QDir>
#include <QFile>

#include "sources/WorkbookCells.h"
#include "spreadsheet/core/WorkbookReturn.h"

namespace sheet {

TemplateFileSource::TemplateFileSource(QString file) : file_(std::move(file)) {}

QString TemplateFileSource::name() const { return QStringLiteral("the workbook %1").arg(QDir::toNativeSeparators(file_)); }

sources::Reading TemplateFileSource::read(const QDate &start, const QDate &end) const {
  sources::Reading r;
  r.source.kind = FiguresSource::Kind::Workbook;
  r.source.file = file_;
  QFile f(file_);
  if (!f.open(QIODevice::ReadOnly)) {
    r.problems << QStringLiteral("%1 cannot be read: %2").arg(name(), f.errorString());
    return r;
  }
  const QByteArray bytes = f.readAll();
  f.close();
  QString why;
  const std::optional<sources::WorkbookCells> wb = sources::WorkbookCells::parse(bytes, file_, &why);
  if (!wb) {
    r.problems << why;
    return r;
  }
  if (!wb->hasSheet(kSheetName)) {
    r.problems << QStringLiteral("%1 has no sheet %2: it is not made from the program's template (a workbook of "
                                 "another layout needs a map)")
                      .arg(name(), kSheetName);
    return r;
  }
  // The cells as the block search reads them: the dates of the blocks as the program shows them
  // (dd-mm-yyyy), whatever the date cell's own format; every other number as typed.
  auto isDateRow = [](int row, int col) {
    for (int a : PeriodBlockRows)
      for (int c : PeriodBlockCols)
        if (c == col && (row == a + kStartRow || row == a + kEndRow)) return true;
    return false;
  };
  const CellReader read = [&](int row, int col) -> QString {
    const sources::Cell c = wb->cell(kSheetName, row, col);
    switch (c.type) {
    case sources::Cell::Type::Text: return c.text;
    case sources::Cell::Type::Date: return c.date.toString(QStringLiteral("dd-MM-yyyy"));
    case sources::Cell::Type::Number:
      if (isDateRow(row, col)) return wb->dateOf(c, nullptr).toString(QStringLiteral("dd-MM-yyyy"));
      return sources::NumberText(c.number);
    case sources::Cell::Type::Bool: return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case sources::Cell::Type::Empty: break;
    }
    return {};
  };
  const QString from = start.toString(QStringLiteral("dd-MM-yyyy")), to = end.toString(QStringLiteral("dd-MM-yyyy"));
  const PeriodBlock block = FindPeriodBlock(read, from, to);
  if (const QString problem = BlockProblem(block, from, to); !problem.isEmpty()) {
    r.problems << problem;
    return r;
  }
  QStringList refusals;
  r.figures = ReadBlockFigures(block, &refusals);
  r.problems << refusals;
  r.source = SourceOf(block, file_, read);
  r.source.stamp = FileStamp::of(bytes, file_);
  r.source.periodStart = start.toString(Qt::ISODate);
  r.source.periodEnd = end.toString(Qt::ISODate);
  r.source.periodWhere = QStringLiteral("block %1").arg(r.source.cells());
  for (int i = 0; i < 9; ++i) {
    r.source.boxWhere[size_t(i)] = CellName(block.match.row + kFirstBoxRow + i, block.match.col);
    r.source.boxText[size_t(i)] = block.texts[size_t(i)];
  }
  if (!r.problems.isEmpty()) r.figures.reset();
  return r;
}

} // namespace sheet
