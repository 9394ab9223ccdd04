// The nine boxes of a return computed from a GnuCash book: an account map names, for each box
// that is summed, the book's accounts (each with its sub-accounts); a box is the sum of the values
// of the splits in those accounts whose transaction is posted within the period, signed so that
// the box is positive on its normal side. Box 3 and box 5 follow from the others as HMRC checks.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "sources/FiguresSource.h"
#include "sources/gnucash/GnuCashBook.h"
#include "submission/core/Money.h"

namespace gnucash {

// For each box (0..8 for boxes 1..9), the accounts mapped to it by their full names. Boxes 3 and 5
// are never mapped: they are computed.
struct AccountMap {
  std::array<QStringList, 9> accounts;
  QString path; // the file it was read from, absolute; empty for a map not saved yet

  bool isEmpty() const;
  // {"vatDueSales": ["Liabilities:VAT Output"], ...}: the summed boxes, in box order.
  nlohmann::ordered_json toJson() const;
  // Reads a map from JSON text; problems are sentences ("... is not one of HMRC's nine boxes").
  static std::optional<AccountMap> fromJson(const QByteArray &text, QStringList &problems);
  static std::optional<AccountMap> load(const QString &path, QStringList &problems);
  // Writes the map to `path` (a new file replaces the old one whole); the problem, or empty.
  QString save(const QString &path) const;
};

// Where the window keeps the map of a book: the program's data folder, one file per book (the
// book's folder is the user's; nothing is written beside a book).
QString SavedMapPath(const QString &bookPath);

// Whether the box (1..9) sits on the credit side (output VAT, sales) or the debit side.
bool CreditSide(int box);

struct AccountPart {
  QString account;      // as mapped: "Income"
  Amount total;         // signed on the box's side
  int splits = 0;
  // The accounts whose splits made it (the mapped one or its sub-accounts), by full name.
  std::vector<std::pair<QString, Amount>> from;
  std::vector<int> fromSplits;
};

struct BoxBreakdown {
  int box = 0;                     // 1..9
  std::vector<AccountPart> parts;  // empty for boxes 3 and 5, and for a box mapped to nothing
  Amount total;                    // exact sum, before whole pounds are taken for boxes 6-9
  int splits = 0;
  QString rule;                    // how the figure follows: "box 1 + box 2", "pence dropped", ...
};

// Where figures read from a book came from: enough to name it in the declaration and the journal,
// and to see that the book has not changed before the figures are filed.
struct BookSource {
  QString book, map;       // absolute paths
  QString format;          // "compressed XML", "SQLite"
  QDate start, end;
  QString companyId, companyName;
  QString lockNote;        // GnuCash held the book open when it was read
  QDateTime readAt;        // UTC
  FileStamp stamp;         // the book's bytes when read

  // "the GnuCash book /x/b.gnucash (accounts by /y/map.json), 2026-01-01 to 2026-03-31"
  QString describe() const;
  nlohmann::ordered_json toJson() const;
};

struct PeriodFigures {
  money::ReturnFigures figures;
  std::array<BoxBreakdown, 9> boxes;
  BookSource source;
  int transactions = 0;   // transactions posted within the period (any account)
  QStringList warnings;   // the book is open in GnuCash, ...

  nlohmann::ordered_json breakdownJson() const;
  // The breakdown as lines of text: each box, its accounts with their totals and splits.
  QStringList breakdownLines() const;
};

struct FiguresReading {
  std::optional<PeriodFigures> figures;
  QStringList problems; // sentences; each names what to change
};

// The period's figures from a book already read. `start` and `end` are included.
FiguresReading ComputeFigures(const Book &book, const AccountMap &map, const QDate &start, const QDate &end);

// Reads the book and the map file, then computes.
FiguresReading FiguresFromBook(const QString &bookPath, const QString &mapPath, const QDate &start, const QDate &end);

// Why figures of this book must not be filed under `vrn`: the book's options name another VAT
// number (Business, Company ID). Empty when it names this one or keeps none.
QString BookVrnMismatch(const QString &book, const QString &companyId, const QString &vrn);

} // namespace gnucash
