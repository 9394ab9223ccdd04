#include "sources/MappedWorkbookSource.h"

#include <QDir>
#include <QFile>

#include "sources/WorkbookCells.h"

namespace sources {
namespace {

QString iso(const QDate &d) { return d.toString(Qt::ISODate); }

// The text of a figure's cell, for the money reader: text as written, a number as the text a
// person would have typed for it (see NumberText), nothing for an empty cell.
QString amountText(const Cell &c) {
  switch (c.type) {
  case Cell::Type::Text: return c.text;
  case Cell::Type::Number: return NumberText(c.number);
  case Cell::Type::Bool: return c.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  case Cell::Type::Date: return iso(c.date);
  case Cell::Type::Empty: break;
  }
  return {};
}

QString cellText(const Cell &c) {
  if (c.type == Cell::Type::Number) return NumberText(c.number);
  return amountText(c).trimmed();
}

} // namespace

MappedWorkbookSource::MappedWorkbookSource(QString file, WorkbookMap map, QString mapFile)
    : file_(std::move(file)), mapFile_(std::move(mapFile)), map_(std::move(map)) {}

QString MappedWorkbookSource::name() const { return QStringLiteral("the workbook %1").arg(QDir::toNativeSeparators(file_)); }

Reading MappedWorkbookSource::read(const QDate &start, const QDate &end) const {
  Reading r;
  FiguresSource &src = r.source;
  src.kind = FiguresSource::Kind::MappedWorkbook;
  src.file = file_;
  src.map = mapFile_;
  src.sheet = map_.sheet;
  src.readAt = QDateTime::currentDateTimeUtc();
  auto refuse = [&](const QString &why) {
    r.problems << why;
    return r;
  };
  QFile f(file_);
  if (!f.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("%1 cannot be read: %2").arg(name(), f.errorString()));
  const QByteArray bytes = f.readAll();
  f.close();
  src.stamp = FileStamp::of(bytes, file_);
  if (!mapFile_.isEmpty()) src.mapStamp = FileStamp::of(mapFile_);
  QString why;
  const std::optional<WorkbookCells> wb = WorkbookCells::parse(bytes, file_, &why);
  if (!wb) return refuse(why);
  if (!wb->hasSheet(map_.sheet))
    return refuse(QStringLiteral("%1 has no sheet \"%2\" (its sheets: %3)")
                      .arg(name(), map_.sheet, wb->sheets().join(QStringLiteral(", "))));

  // A place of the map: a cell of the map's sheet, or a name of the workbook.
  auto cellOf = [&](const QString &place, CellRef *ref) -> bool {
    int row = 0, col = 0;
    if (ParseCellName(place, row, col)) {
      *ref = {map_.sheet, row, col};
      return true;
    }
    if (const std::optional<CellRef> named = wb->named(place)) {
      *ref = *named;
      return true;
    }
    r.problems << QStringLiteral("%1 defines no name \"%2\" (the map names it; a name must stand for one cell)")
                      .arg(name(), place);
    return false;
  };
  auto columnOf = [&](const QString &place, int *col) -> bool {
    if (const int c = ParseColumnName(place); c > 0) {
      *col = c;
      return true;
    }
    CellRef ref;
    if (!cellOf(place, &ref)) return false;
    *col = ref.col;
    return true;
  };
  auto where = [&](const CellRef &ref) {
    return ref.sheet == map_.sheet ? CellName(ref.row, ref.col)
                                   : QStringLiteral("%1 of sheet %2").arg(CellName(ref.row, ref.col), ref.sheet);
  };

  // Whose workbook it is, when the map says where that is written.
  if (!map_.vrn.isEmpty()) {
    CellRef ref;
    if (!cellOf(map_.vrn, &ref)) return r;
    src.vrnCell = where(ref);
    src.workbookVrn = cellText(wb->cell(ref.sheet, ref.row, ref.col));
    if (src.workbookVrn.isEmpty())
      return refuse(QStringLiteral("%1 does not say whose it is: cell %2 of sheet %3 (the map's VAT number) is empty")
                        .arg(name(), CellName(ref.row, ref.col), ref.sheet));
  }

  std::array<CellRef, 9> boxCells;
  if (map_.layout == WorkbookMap::Layout::FixedCells) {
    CellRef s, e;
    if (!cellOf(map_.start, &s) || !cellOf(map_.end, &e)) return r;
    QString whyStart, whyEnd;
    const QDate from = wb->dateOf(wb->cell(s.sheet, s.row, s.col), &whyStart);
    const QDate to = wb->dateOf(wb->cell(e.sheet, e.row, e.col), &whyEnd);
    src.periodWhere = QStringLiteral("dates %1 and %2").arg(where(s), where(e));
    if (!from.isValid()) r.problems << QStringLiteral("the start date in %1 of sheet %2 cannot be read: %3").arg(CellName(s.row, s.col), s.sheet, whyStart);
    if (!to.isValid()) r.problems << QStringLiteral("the end date in %1 of sheet %2 cannot be read: %3").arg(CellName(e.row, e.col), e.sheet, whyEnd);
    if (!r.problems.isEmpty()) return r;
    src.periodStart = iso(from);
    src.periodEnd = iso(to);
    if (from != start || to != end)
      return refuse(QStringLiteral("the sheet %1 of %2 is for %3 to %4 (%5), not for the period %6 to %7")
                        .arg(map_.sheet, QDir::toNativeSeparators(file_), iso(from), iso(to), src.periodWhere, iso(start), iso(end)));
    for (int i = 0; i < 9; ++i)
      if (!cellOf(map_.boxes[size_t(i)], &boxCells[size_t(i)])) return r;
  } else {
    int startCol = 0, endCol = 0;
    std::array<int, 9> cols{};
    if (!columnOf(map_.start, &startCol) || !columnOf(map_.end, &endCol)) return r;
    for (int i = 0; i < 9; ++i)
      if (!columnOf(map_.boxes[size_t(i)], &cols[size_t(i)])) return r;
    QList<int> matches;
    QStringList unreadable;
    for (int row = map_.firstRow; row <= map_.lastRow; ++row) {
      const Cell cs = wb->cell(map_.sheet, row, startCol), ce = wb->cell(map_.sheet, row, endCol);
      if (cs.type == Cell::Type::Empty && ce.type == Cell::Type::Empty) continue;
      QString w1, w2;
      const QDate from = wb->dateOf(cs, &w1), to = wb->dateOf(ce, &w2);
      if (!from.isValid() || !to.isValid()) {
        unreadable << QStringLiteral("row %1 (%2)").arg(row).arg(!from.isValid() ? w1 : w2);
        continue;
      }
      if (from == start && to == end) matches << row;
    }
    const QString table = QStringLiteral("the sheet %1 of %2, rows %3 to %4")
                              .arg(map_.sheet, QDir::toNativeSeparators(file_))
                              .arg(map_.firstRow)
                              .arg(map_.lastRow);
    if (matches.isEmpty()) {
      QString text = QStringLiteral("%1 has no row for the period %2 to %3: a row's start date (column %4) and end date "
                                    "(column %5) must be exactly these dates")
                         .arg(table, iso(start), iso(end), ColumnName(startCol), ColumnName(endCol));
      if (!unreadable.isEmpty())
        text += QStringLiteral(". These rows' dates cannot be read: %1").arg(unreadable.join(QStringLiteral("; ")));
      return refuse(text);
    }
    if (matches.size() > 1) {
      QStringList rows;
      for (int m : matches) rows << QString::number(m);
      return refuse(QStringLiteral("%1 has %2 rows for the period %3 to %4 (rows %5). Only one row may hold a period: "
                                   "change or remove the others.")
                        .arg(table)
                        .arg(matches.size())
                        .arg(iso(start), iso(end), rows.join(QStringLiteral(", "))));
    }
    const int row = matches.first();
    src.periodStart = iso(start);
    src.periodEnd = iso(end);
    src.periodWhere = QStringLiteral("row %1").arg(row);
    for (int i = 0; i < 9; ++i) boxCells[size_t(i)] = {map_.sheet, row, cols[size_t(i)]};
  }
  for (int i = 0; i < 9; ++i) {
    const CellRef &ref = boxCells[size_t(i)];
    int r0 = 0, c0 = 0;
    const QString &place = map_.boxes[size_t(i)];
    const bool named = map_.layout == WorkbookMap::Layout::FixedCells && !ParseCellName(place, r0, c0);
    src.boxWhere[size_t(i)] = named ? QStringLiteral("%1 (%2)").arg(place, where(ref)) : where(ref);
    src.boxText[size_t(i)] = amountText(wb->cell(ref.sheet, ref.row, ref.col));
  }
  ReadAmounts(r);
  return r;
}

} // namespace sources
