// A GnuCash book read straight from its file, read only: the compressed (or plain) XML file that
// GnuCash saves by default, or its SQLite file. GnuCash's own library is never used, so the program
// needs no GnuCash on the machine; the book and its lock are never written.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace gnucash {

// An exact amount as GnuCash stores it: a numerator over a denominator ("12345/100" is 123.45).
// Sums stay exact; nothing goes through floating point.
struct Amount {
  __int128 num = 0;
  __int128 den = 1; // always > 0

  // "12345/100", "-5/1", "0/1"; a negative denominator is GnuCash's reciprocal form (num * -den).
  static std::optional<Amount> parse(const QString &text);
  static Amount fromParts(std::int64_t num, std::int64_t den); // den != 0
  Amount operator+(const Amount &o) const;
  Amount operator-() const { return {-num, den}; }
  Amount &operator+=(const Amount &o) { return *this = *this + o; }
  bool isZero() const { return num == 0; }
  // In pence, when the amount is a whole number of pence.
  std::optional<std::int64_t> exactPence() const;
  // Whole pounds with the pence dropped (towards nought), in pence: 1234.99 -> 123400, -12.50 -> -1200.
  std::optional<std::int64_t> wholePoundsInPence() const;
  // "123.45" (or more decimals when the amount has them), for the breakdown.
  QString text() const;
};

struct Account {
  QString guid;
  QString name;
  QString type;       // GnuCash's account type: ROOT, ASSET, LIABILITY, INCOME, EXPENSE, ...
  QString commodity;  // "CURRENCY:GBP", "NASDAQ:ACME"
  QString parentGuid;
  QString fullName;   // "Liabilities:VAT Output" (the root's name left out)
  int parent = -1;    // index into Book::accounts
  bool root = false;
};

struct Split {
  int account = -1;   // index into Book::accounts
  Amount value;       // in the transaction's currency
  Amount quantity;    // in the account's commodity
  QString memo;
};

struct Transaction {
  QString guid;
  QDate posted;
  QString currency;   // "CURRENCY:GBP"
  QString num, description;
  std::vector<Split> splits;
};

struct Book {
  enum class Format { CompressedXml, Xml, Sqlite };
  QString path;             // absolute
  Format format = Format::CompressedXml;
  QString lockNote;         // non-empty when GnuCash holds the book open: what was found
  QString companyId;        // the book's options, Business: Company ID (its VAT number where kept)
  QString companyName;
  std::vector<Account> accounts;    // the book's account tree; template accounts left out
  std::vector<Transaction> transactions; // posted transactions; template and scheduled ones left out
  QHash<QString, int> accountByFullName;
  QDateTime readAt;         // UTC

  QString formatName() const;
  // The account's index, or -1.
  int account(const QString &fullName) const { return accountByFullName.value(fullName, -1); }
  bool isUnder(int account, int ancestor) const;
};

struct BookReading {
  std::optional<Book> book;
  QString problem; // a sentence naming the book, when it could not be read
};

// Whether `path` is a GnuCash book rather than a workbook: named .gnucash, or a compressed or
// SQLite file, or XML whose root is GnuCash's (workbooks are zip files or other XML).
bool LooksLikeBook(const QString &path);

// Reads the book at `path`: the format is told by the file's first bytes (gzip, XML or SQLite).
BookReading ReadBook(const QString &path);

// Where GnuCash says it holds the book open: "BOOK.LCK" beside an XML file, a row in the SQLite
// file's gnclock table. Empty when it is not open.
QString LockNote(const QString &path, Book::Format format);

} // namespace gnucash
