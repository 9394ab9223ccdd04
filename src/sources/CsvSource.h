// A CSV of periods, as bookkeeping programs export a VAT summary: a header row naming "start",
// "end" and HMRC's nine members (any order, other columns ignored), one row per period.
#pragma once

#include <QList>
#include <QStringList>

#include "sources/Source.h"

namespace sources {

// The records of CSV text: fields separated by `separator`, quoted fields with doubled quotes,
// line breaks inside quotes, CRLF or LF line ends, a byte-order mark at the start. Text that is
// not UTF-8 is read as Latin-1 (a "£" of an older export). `why` is set for an unclosed quote.
QList<QStringList> ParseCsv(const QByteArray &bytes, QString *why);

class CsvSource : public Source {
public:
  explicit CsvSource(QString file);
  Reading read(const QDate &start, const QDate &end) const override;
  QString name() const override;

private:
  QString file_;
};

// A date of a CSV: ISO (2026-03-31) or as written in the UK (31/03/2026). Invalid otherwise.
QDate CsvDate(const QString &text);

} // namespace sources
