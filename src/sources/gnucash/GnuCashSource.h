// A GnuCash book with its account map as a source of a return's figures, as every source gives
// them: the nine figures as text, the period's dates and where each came from (its accounts and
// splits), with the book's and the map's stamps so that a change before filing is seen.
#pragma once

#include <QString>
#include <optional>

#include "sources/Source.h"
#include "sources/gnucash/BookFigures.h"

namespace gnucash {

class GnuCashSource : public sources::Source {
public:
  GnuCashSource(QString book, QString map) : book_(std::move(book)), map_(std::move(map)) {}
  sources::Reading read(const QDate &start, const QDate &end) const override;
  QString name() const override;
  // The figures with their breakdown, from the last read (empty before, or when it was refused).
  const std::optional<PeriodFigures> &last() const { return last_; }

private:
  QString book_, map_;
  mutable std::optional<PeriodFigures> last_;
};

// The period's figures of a book already read, as a source's reading (the window reads the book
// once for its map dialog and its figures). `mapPath` may be empty for a map not kept in a file.
sources::Reading ReadingOf(const FiguresReading &figures, const QString &bookPath, const QString &mapPath,
                           const QDate &start, const QDate &end);

} // namespace gnucash
