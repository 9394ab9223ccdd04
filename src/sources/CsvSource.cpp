#include "sources/CsvSource.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace sources {
namespace {
QString iso(const QDate &d) { return d.toString(Qt::ISODate); }

QString decode(QByteArray bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.mid(3);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);
}

// The separator of the file: a comma, unless the header row has none and has semicolons or tabs
// (the exports of a decimal-comma locale).
QChar separatorOf(const QString &text) {
  const QString header = text.section(QLatin1Char('\n'), 0, 0);
  if (header.contains(QLatin1Char(','))) return QLatin1Char(',');
  if (header.contains(QLatin1Char(';'))) return QLatin1Char(';');
  if (header.contains(QLatin1Char('\t'))) return QLatin1Char('\t');
  return QLatin1Char(',');
}
} // namespace

QList<QStringList> ParseCsv(const QByteArray &bytes, QString *why) {
  const QString text = decode(bytes);
  const QChar sep = separatorOf(text);
  QList<QStringList> records;
  QStringList record;
  QString field;
  bool quoted = false, fieldStarted = false;
  int quoteLine = 0, line = 1;
  auto endField = [&] {
    record << field;
    field.clear();
    fieldStarted = false;
  };
  auto endRecord = [&] {
    endField();
    // A blank line is no record.
    if (!(record.size() == 1 && record.first().trimmed().isEmpty())) records << record;
    record.clear();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
          field += QLatin1Char('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == QLatin1Char('\n')) ++line;
        if (c != QLatin1Char('\r') || i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n')) field += c;
      }
      continue;
    }
    if (c == QLatin1Char('"') && !fieldStarted && field.trimmed().isEmpty()) {
      field.clear();
      quoted = true;
      fieldStarted = true;
      quoteLine = line;
    } else if (c == sep) {
      endField();
    } else if (c == QLatin1Char('\r')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) continue;
      ++line;
      endRecord();
    } else if (c == QLatin1Char('\n')) {
      ++line;
      endRecord();
    } else {
      field += c;
    }
  }
  if (quoted) {
    if (why) *why = QStringLiteral("a quoted field opened on line %1 is never closed").arg(quoteLine);
    return {};
  }
  if (!field.isEmpty() || !record.isEmpty()) endRecord();
  return records;
}

QDate CsvDate(const QString &input) {
  const QString t = input.trimmed();
  static const QRegularExpression isoRe(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  static const QRegularExpression ukRe(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
  if (isoRe.match(t).hasMatch()) return QDate::fromString(t, Qt::ISODate);
  if (const QRegularExpressionMatch m = ukRe.match(t); m.hasMatch())
    return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
  return {};
}

CsvSource::CsvSource(QString file) : file_(std::move(file)) {}

QString CsvSource::name() const { return QStringLiteral("the CSV %1").arg(QDir::toNativeSeparators(file_)); }

Reading CsvSource::read(const QDate &start, const QDate &end) const {
  Reading r;
  FiguresSource &src = r.source;
  src.kind = FiguresSource::Kind::Csv;
  src.file = file_;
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
  QString why;
  const QList<QStringList> records = ParseCsv(bytes, &why);
  if (!why.isEmpty()) return refuse(QStringLiteral("%1 cannot be read: %2").arg(name(), why));
  if (records.isEmpty()) return refuse(QStringLiteral("%1 is empty: it needs a header row and a row per period").arg(name()));

  // The header: where "start", "end" and each member is. Names are matched without regard to
  // case or blanks around them; any other column is left alone.
  const QStringList header = records.first();
  int startCol = -1, endCol = -1;
  std::array<int, 9> cols;
  cols.fill(-1);
  QStringList twice;
  for (int c = 0; c < header.size(); ++c) {
    const QString h = header[c].trimmed();
    int *slot = nullptr;
    if (h.compare(QLatin1String("start"), Qt::CaseInsensitive) == 0) slot = &startCol;
    else if (h.compare(QLatin1String("end"), Qt::CaseInsensitive) == 0) slot = &endCol;
    else
      for (int b = 0; b < 9; ++b)
        if (h.compare(QLatin1String(kBoxMembers[size_t(b)]), Qt::CaseInsensitive) == 0) slot = &cols[size_t(b)];
    if (!slot) continue;
    if (*slot >= 0) twice << h;
    *slot = c;
  }
  QStringList missing;
  if (startCol < 0) missing << QStringLiteral("start");
  if (endCol < 0) missing << QStringLiteral("end");
  for (int b = 0; b < 9; ++b)
    if (cols[size_t(b)] < 0) missing << QLatin1String(kBoxMembers[size_t(b)]);
  if (!twice.isEmpty())
    r.problems << QStringLiteral("%1 has more than one column %2: each column may be given once")
                      .arg(name(), twice.join(QStringLiteral(", ")));
  if (!missing.isEmpty())
    r.problems << QStringLiteral("%1 has no column %2: its first row must name the columns start, end and HMRC's nine "
                                 "members (vatDueSales ... totalAcquisitionsExVAT)")
                      .arg(name(), missing.join(QStringLiteral(", ")));
  if (!r.problems.isEmpty()) return r;

  QList<int> matches;
  QStringList unreadable;
  for (int i = 1; i < records.size(); ++i) {
    const QStringList &rec = records[i];
    const QDate from = CsvDate(rec.value(startCol)), to = CsvDate(rec.value(endCol));
    if (!from.isValid() || !to.isValid()) {
      unreadable << QStringLiteral("row %1 (\"%2\" to \"%3\")").arg(i + 1).arg(rec.value(startCol), rec.value(endCol));
      continue;
    }
    if (from == start && to == end) matches << i;
  }
  if (matches.isEmpty()) {
    QString text = QStringLiteral("%1 has no row for the period %2 to %3: a row's start and end must be exactly these "
                                  "dates (as 2026-03-31 or 31/03/2026)")
                       .arg(name(), iso(start), iso(end));
    if (!unreadable.isEmpty())
      text += QStringLiteral(". These rows' dates cannot be read: %1").arg(unreadable.join(QStringLiteral("; ")));
    return refuse(text);
  }
  if (matches.size() > 1) {
    QStringList rows;
    for (int m : matches) rows << QString::number(m + 1);
    return refuse(QStringLiteral("%1 has %2 rows for the period %3 to %4 (rows %5). Only one row may hold a period: "
                                 "remove the others.")
                      .arg(name())
                      .arg(matches.size())
                      .arg(iso(start), iso(end), rows.join(QStringLiteral(", "))));
  }
  const int at = matches.first();
  const QStringList &rec = records[at];
  src.periodStart = iso(start);
  src.periodEnd = iso(end);
  src.periodWhere = QStringLiteral("row %1").arg(at + 1);
  for (int b = 0; b < 9; ++b) {
    const int c = cols[size_t(b)];
    src.boxWhere[size_t(b)] = QStringLiteral("row %1, column %2").arg(at + 1).arg(ColumnName(c + 1));
    src.boxText[size_t(b)] = rec.value(c);
  }
  ReadAmounts(r);
  return r;
}

} // namespace sources
