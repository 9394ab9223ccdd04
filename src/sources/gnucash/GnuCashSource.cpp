#include "sources/gnucash/GnuCashSource.h"

#include <QDir>
#include <QFileInfo>

namespace gnucash {

sources::Reading ReadingOf(const FiguresReading &r, const QString &bookPath, const QString &mapPath, const QDate &start,
                           const QDate &end) {
  sources::Reading reading;
  FiguresSource &s = reading.source;
  s.kind = FiguresSource::Kind::GnuCash;
  s.file = QFileInfo(bookPath).absoluteFilePath();
  s.map = mapPath.isEmpty() ? QString() : QFileInfo(mapPath).absoluteFilePath();
  s.periodStart = start.toString(Qt::ISODate);
  s.periodEnd = end.toString(Qt::ISODate);
  s.periodWhere = QStringLiteral("transactions posted %1 to %2").arg(s.periodStart, s.periodEnd);
  s.readAt = QDateTime::currentDateTimeUtc();
  if (!r.figures) {
    reading.problems = r.problems;
    return reading;
  }
  const PeriodFigures &f = *r.figures;
  s.readAt = f.source.readAt.isValid() ? f.source.readAt : s.readAt;
  s.stamp = f.source.stamp;
  if (!s.map.isEmpty()) s.mapStamp = FileStamp::of(s.map);
  // The book's own VAT number, where its options keep one, goes where a workbook's VAT number cell
  // would: it must match the VAT number filed for.
  if (!f.source.companyId.isEmpty()) {
    s.workbookVrn = f.source.companyId;
    s.vrnCell = QStringLiteral("the book's options, Business, Company ID");
  }
  s.workbookName = f.source.companyName;
  for (int i = 0; i < 9; ++i) {
    const BoxBreakdown &b = f.boxes[size_t(i)];
    s.boxText[size_t(i)] = f.figures.canonical(i);
    if (i == 2 || i == 4) {
      s.boxWhere[size_t(i)] = b.rule;
      continue;
    }
    QStringList accounts;
    for (const AccountPart &p : b.parts) accounts << p.account;
    s.boxWhere[size_t(i)] = accounts.isEmpty() ? QStringLiteral("no account mapped")
                                               : QStringLiteral("%1: %2 split%3").arg(accounts.join(QStringLiteral(", "))).arg(b.splits).arg(b.splits == 1 ? QString() : QStringLiteral("s"));
  }
  s.details = f.breakdownLines();
  s.details << f.warnings;
  sources::ReadAmounts(reading);
  return reading;
}

sources::Reading GnuCashSource::read(const QDate &start, const QDate &end) const {
  const FiguresReading r = FiguresFromBook(book_, map_, start, end);
  last_ = r.figures;
  return ReadingOf(r, book_, map_, start, end);
}

QString GnuCashSource::name() const {
  return QStringLiteral("the GnuCash book %1").arg(QDir::toNativeSeparators(QFileInfo(book_).absoluteFilePath()));
}

} // namespace gnucash
