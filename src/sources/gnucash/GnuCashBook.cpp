#include "sources/gnucash/GnuCashBook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <functional>
#include <numeric>
#include <zlib.h>

namespace gnucash {

// ---------------------------------------------------------------- amounts

namespace {
__int128 gcd128(__int128 a, __int128 b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const __int128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Amount reduced(__int128 num, __int128 den) {
  if (den < 0) num = -num, den = -den;
  const __int128 g = gcd128(num, den);
  if (g > 1) num /= g, den /= g;
  return {num, den};
}

constexpr __int128 kInt64Max = std::numeric_limits<std::int64_t>::max();
} // namespace

Amount Amount::fromParts(std::int64_t num, std::int64_t den) {
  if (den < 0) return {__int128(num) * -__int128(den), 1}; // reciprocal form: num * |den|
  return reduced(num, den);
}

std::optional<Amount> Amount::parse(const QString &text) {
  const QString t = text.trimmed();
  const qsizetype slash = t.indexOf(QLatin1Char('/'));
  bool okNum = false, okDen = true;
  const std::int64_t num = (slash < 0 ? t : t.left(slash)).toLongLong(&okNum);
  const std::int64_t den = slash < 0 ? 1 : t.mid(slash + 1).toLongLong(&okDen);
  if (!okNum || !okDen || den == 0) return std::nullopt;
  return fromParts(num, den);
}

Amount Amount::operator+(const Amount &o) const {
  const __int128 g = gcd128(den, o.den);
  const __int128 l = __int128(den) / g * o.den;
  return reduced(num * (l / den) + o.num * (l / o.den), l);
}

std::optional<std::int64_t> Amount::exactPence() const {
  const __int128 scaled = num * 100;
  if (scaled % den != 0) return std::nullopt;
  const __int128 p = scaled / den;
  if (p > kInt64Max || p < -kInt64Max) return std::nullopt;
  return std::int64_t(p);
}

std::optional<std::int64_t> Amount::wholePoundsInPence() const {
  const __int128 pounds = num / den; // C++ division truncates towards nought
  const __int128 p = pounds * 100;
  if (p > kInt64Max || p < -kInt64Max) return std::nullopt;
  return std::int64_t(p);
}

QString Amount::text() const {
  // Decimal places: the least power of ten the denominator divides (at least two, as money is
  // written); a denominator with other factors is written as the fraction itself.
  __int128 scale = 1;
  int places = 0;
  while (scale % den != 0 && places < 18) scale *= 10, ++places;
  auto digits = [](__int128 v) {
    QString s;
    do {
      s.prepend(QChar(u'0' + int(v % 10)));
      v /= 10;
    } while (v > 0);
    return s;
  };
  const bool negative = num < 0;
  const __int128 magnitude = negative ? -num : num;
  if (scale % den != 0) return (negative ? QStringLiteral("-") : QString()) + digits(magnitude) + QLatin1Char('/') + digits(den);
  if (places < 2) scale *= places == 0 ? 100 : 10, places = 2;
  const __int128 scaled = magnitude * (scale / den);
  QString whole = digits(scaled / scale);
  QString frac = digits(scaled % scale);
  frac = QString(places - frac.size(), QLatin1Char('0')) + frac;
  return (negative ? QStringLiteral("-") : QString()) + whole + QLatin1Char('.') + frac;
}

// ---------------------------------------------------------------- the book

QString Book::formatName() const {
  switch (format) {
  case Format::Sqlite: return QStringLiteral("SQLite");
  case Format::Xml: return QStringLiteral("XML");
  case Format::CompressedXml: break;
  }
  return QStringLiteral("compressed XML");
}

bool Book::isUnder(int a, int ancestor) const {
  for (int i = a; i >= 0; i = accounts[size_t(i)].parent)
    if (i == ancestor) return true;
  return false;
}

namespace {

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

// Links the accounts to their parents, names them in full and indexes them. Accounts under
// `templateRoot` (the scheduled transactions' templates) are left out.
QString finishAccounts(Book &book, const QString &templateRoot, QSet<QString> *templates = nullptr) {
  QHash<QString, int> byGuid;
  for (int i = 0; i < int(book.accounts.size()); ++i) byGuid.insert(book.accounts[size_t(i)].guid, i);
  for (Account &a : book.accounts) a.parent = a.parentGuid.isEmpty() ? -1 : byGuid.value(a.parentGuid, -1);
  std::vector<bool> keep(book.accounts.size(), true);
  for (int i = 0; i < int(book.accounts.size()); ++i) {
    int steps = 0;
    for (int j = i; j >= 0; j = book.accounts[size_t(j)].parent) {
      if (++steps > int(book.accounts.size())) return QStringLiteral("its accounts' parents form a loop");
      // (the template root itself is not always listed: its children name it as their parent)
      const Account &a = book.accounts[size_t(j)];
      if (!templateRoot.isEmpty() && (a.guid == templateRoot || a.parentGuid == templateRoot)) keep[size_t(i)] = false;
    }
  }
  // Renumber what is kept.
  std::vector<Account> kept;
  std::vector<int> newIndex(book.accounts.size(), -1);
  for (size_t i = 0; i < book.accounts.size(); ++i)
    if (keep[i]) newIndex[i] = int(kept.size()), kept.push_back(book.accounts[i]);
    else if (templates) templates->insert(book.accounts[i].guid);
  for (Account &a : kept) a.parent = a.parent >= 0 ? newIndex[size_t(a.parent)] : -1;
  book.accounts = std::move(kept);
  for (Account &a : book.accounts) a.root = a.parent < 0 && (a.type == QLatin1String("ROOT"));
  for (int i = 0; i < int(book.accounts.size()); ++i) {
    QStringList names;
    for (int j = i; j >= 0; j = book.accounts[size_t(j)].parent)
      if (!book.accounts[size_t(j)].root) names.prepend(book.accounts[size_t(j)].name);
    Account &a = book.accounts[size_t(i)];
    a.fullName = names.join(QLatin1Char(':'));
    if (!a.root) book.accountByFullName.insert(a.fullName, i);
  }
  return {};
}

// GnuCash's posted dates: "2026-01-31 10:59:00 +0000" in XML, "2026-01-31 10:59:00" (UTC) or
// "20260131105900" in SQL. The XML form carries the writer's own offset, so its date part is the
// date the user entered; a UTC time from SQL is the user's date in the local time zone (GnuCash
// writes dates at 10:59 UTC, which is the same day in every zone people keep books in).
QDate postedFromText(const QString &text, bool utc) {
  const QString t = text.trimmed();
  if (t.size() >= 10 && t.at(4) == QLatin1Char('-')) {
    if (!utc) return QDate::fromString(t.left(10), Qt::ISODate);
    const QDateTime dt = QDateTime::fromString(t.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) return QDate::fromString(t.left(10), Qt::ISODate);
    return QDateTime(dt.date(), dt.time(), Qt::UTC).toLocalTime().date();
  }
  if (t.size() == 14) {
    const QDateTime dt = QDateTime::fromString(t, QStringLiteral("yyyyMMddHHmmss"));
    if (dt.isValid()) return QDateTime(dt.date(), dt.time(), Qt::UTC).toLocalTime().date();
  }
  if (t.size() == 8) return QDate::fromString(t, QStringLiteral("yyyyMMdd"));
  return {};
}

// The date GnuCash keeps beside the time stamp ("date-posted" slot), "2026-01-31" or "20260131".
QDate gdateFromText(const QString &text) {
  const QString t = text.trimmed();
  return t.size() == 8 ? QDate::fromString(t, QStringLiteral("yyyyMMdd")) : QDate::fromString(t.left(10), Qt::ISODate);
}

// ---------------------------------------------------------------- compressed XML

// A gzip file inflated as it is read, so that the XML reader streams through a book of any size.
class GzipDevice : public QIODevice {
public:
  explicit GzipDevice(QIODevice *source) : source_(source) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    stream_.avail_in = 0;
    stream_.next_in = Z_NULL;
    ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipDevice() override {
    if (ok_) inflateEnd(&stream_);
  }
  bool isSequential() const override { return true; }
  QString problem() const { return problem_; }

protected:
  qint64 readData(char *data, qint64 maxSize) override {
    if (!ok_) return fail(QStringLiteral("the decompressor could not start"));
    if (done_ || maxSize <= 0) return 0; // the end
    stream_.next_out = reinterpret_cast<Bytef *>(data);
    stream_.avail_out = uInt(qMin<qint64>(maxSize, 1 << 20));
    while (stream_.avail_out == uInt(qMin<qint64>(maxSize, 1 << 20))) {
      if (stream_.avail_in == 0) {
        const qint64 n = source_->read(in_, sizeof in_);
        if (n < 0) return fail(source_->errorString());
        if (n == 0) return fail(QStringLiteral("the file ends before its compressed data does"));
        stream_.next_in = reinterpret_cast<Bytef *>(in_);
        stream_.avail_in = uInt(n);
      }
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(QStringLiteral("its compressed data is damaged (%1)").arg(QString::fromLatin1(stream_.msg ? stream_.msg : "zlib")));
    }
    return qMin<qint64>(maxSize, 1 << 20) - stream_.avail_out;
  }
  qint64 writeData(const char *, qint64) override { return -1; }

private:
  qint64 fail(const QString &why) {
    problem_ = why;
    setErrorString(why);
    return -1;
  }
  QIODevice *source_;
  z_stream stream_{};
  char in_[1 << 16];
  bool ok_ = false, done_ = false;
  QString problem_;
};

class XmlBookReader {
public:
  XmlBookReader(QIODevice *device, Book &book) : xml_(device), book_(book) {}

  QString read() {
    if (!xml_.readNextStartElement()) return problem(QStringLiteral("it holds no XML"));
    if (xml_.qualifiedName() != QLatin1String("gnc-v2"))
      return QStringLiteral("it is not a GnuCash book (its XML starts with <%1>)").arg(xml_.qualifiedName());
    readContainer();
    if (!error_.isEmpty()) return error_;
    if (xml_.hasError()) return problem(QString());
    return finishAccounts(book_, templateRoot_);
  }

private:
  QString problem(const QString &fallback) {
    if (xml_.hasError())
      return QStringLiteral("its XML is broken at line %1 (%2)").arg(xml_.lineNumber()).arg(xml_.errorString());
    return fallback;
  }

  // gnc-v2 and gnc:book hold the same kinds of children; anything else is passed over.
  void readContainer() {
    while (error_.isEmpty() && xml_.readNextStartElement()) {
      const QStringView n = xml_.qualifiedName();
      if (n == QLatin1String("gnc:book")) readContainer();
      else if (n == QLatin1String("gnc:account")) readAccount();
      else if (n == QLatin1String("gnc:transaction")) readTransaction();
      else if (n == QLatin1String("book:slots")) readSlots(QString(), bookSlots_);
      else if (n == QLatin1String("gnc:template-transactions")) readTemplates();
      else xml_.skipCurrentElement(); // commodities, prices, scheduled transactions, budgets, counts
    }
    if (!bookSlots_.isEmpty()) {
      book_.companyId = bookSlots_.value(QStringLiteral("options/Business/Company ID")).trimmed();
      book_.companyName = bookSlots_.value(QStringLiteral("options/Business/Company Name")).trimmed();
    }
  }

  // The scheduled transactions' template accounts: only their root is remembered, so that no
  // real account can sit under it; their transactions are passed over.
  void readTemplates() {
    while (xml_.readNextStartElement()) {
      if (xml_.qualifiedName() == QLatin1String("gnc:account")) {
        Account a = accountElement();
        if (a.type == QLatin1String("ROOT")) templateRoot_ = a.guid;
        templateAccounts_.push_back(a.guid);
      } else {
        xml_.skipCurrentElement();
      }
    }
  }

  QString commodity() {
    QString space, id;
    while (xml_.readNextStartElement()) {
      if (xml_.qualifiedName() == QLatin1String("cmdty:space")) space = xml_.readElementText();
      else if (xml_.qualifiedName() == QLatin1String("cmdty:id")) id = xml_.readElementText();
      else xml_.skipCurrentElement();
    }
    if (space == QLatin1String("ISO4217")) space = QStringLiteral("CURRENCY"); // older books
    return space + QLatin1Char(':') + id;
  }

  Account accountElement() {
    Account a;
    while (xml_.readNextStartElement()) {
      const QStringView n = xml_.qualifiedName();
      if (n == QLatin1String("act:name")) a.name = xml_.readElementText();
      else if (n == QLatin1String("act:id")) a.guid = xml_.readElementText().trimmed();
      else if (n == QLatin1String("act:type")) a.type = xml_.readElementText().trimmed();
      else if (n == QLatin1String("act:commodity")) a.commodity = commodity();
      else if (n == QLatin1String("act:parent")) a.parentGuid = xml_.readElementText().trimmed();
      else xml_.skipCurrentElement();
    }
    return a;
  }

  void readAccount() { book_.accounts.push_back(accountElement()); }

  // Slots are nested frames of typed values; strings and dates are kept by their path
  // ("options/Business/Company ID").
  void readSlots(const QString &prefix, QHash<QString, QString> &into) {
    while (xml_.readNextStartElement()) {
      if (xml_.qualifiedName() != QLatin1String("slot")) {
        xml_.skipCurrentElement();
        continue;
      }
      QString key;
      while (xml_.readNextStartElement()) {
        if (xml_.qualifiedName() == QLatin1String("slot:key")) {
          key = prefix + xml_.readElementText();
        } else if (xml_.qualifiedName() == QLatin1String("slot:value")) {
          const QString type = xml_.attributes().value(QLatin1String("type")).toString();
          if (type == QLatin1String("frame")) {
            readSlots(key + QLatin1Char('/'), into);
          } else if (type == QLatin1String("gdate")) {
            while (xml_.readNextStartElement())
              if (xml_.qualifiedName() == QLatin1String("gdate")) into.insert(key, xml_.readElementText());
              else xml_.skipCurrentElement();
          } else if (type == QLatin1String("string")) {
            into.insert(key, xml_.readElementText());
          } else {
            xml_.skipCurrentElement();
          }
        } else {
          xml_.skipCurrentElement();
        }
      }
    }
  }

  Split splitElement(QString &accountGuid) {
    Split s;
    while (xml_.readNextStartElement()) {
      const QStringView n = xml_.qualifiedName();
      if (n == QLatin1String("split:value") || n == QLatin1String("split:quantity")) {
        const bool value = n == QLatin1String("split:value");
        const QString text = xml_.readElementText();
        const std::optional<Amount> a = Amount::parse(text);
        if (!a && error_.isEmpty()) error_ = QStringLiteral("a split holds \"%1\", which is not an amount (line %2)").arg(text).arg(xml_.lineNumber());
        (value ? s.value : s.quantity) = a.value_or(Amount{});
      } else if (n == QLatin1String("split:account")) {
        accountGuid = xml_.readElementText().trimmed();
      } else if (n == QLatin1String("split:memo")) {
        s.memo = xml_.readElementText();
      } else {
        xml_.skipCurrentElement();
      }
    }
    return s;
  }

  void readTransaction() {
    Transaction t;
    QDate stamped;
    QHash<QString, QString> kvp;
    std::vector<QString> splitAccounts;
    while (xml_.readNextStartElement()) {
      const QStringView n = xml_.qualifiedName();
      if (n == QLatin1String("trn:id")) t.guid = xml_.readElementText().trimmed();
      else if (n == QLatin1String("trn:currency")) t.currency = commodity();
      else if (n == QLatin1String("trn:num")) t.num = xml_.readElementText();
      else if (n == QLatin1String("trn:description")) t.description = xml_.readElementText();
      else if (n == QLatin1String("trn:slots")) readSlots(QString(), kvp);
      else if (n == QLatin1String("trn:date-posted")) {
        while (xml_.readNextStartElement())
          if (xml_.qualifiedName() == QLatin1String("ts:date")) stamped = postedFromText(xml_.readElementText(), false);
          else xml_.skipCurrentElement();
      } else if (n == QLatin1String("trn:splits")) {
        while (xml_.readNextStartElement()) {
          if (xml_.qualifiedName() != QLatin1String("trn:split")) {
            xml_.skipCurrentElement();
            continue;
          }
          QString accountGuid;
          t.splits.push_back(splitElement(accountGuid));
          splitAccounts.push_back(accountGuid);
        }
      } else {
        xml_.skipCurrentElement();
      }
    }
    const QString gdate = kvp.value(QStringLiteral("date-posted"));
    t.posted = gdate.isEmpty() ? stamped : gdateFromText(gdate);
    if (!t.posted.isValid() && error_.isEmpty())
      error_ = QStringLiteral("the transaction %1 (\"%2\") has no readable posted date").arg(t.guid, t.description);
    pending_.push_back(std::move(splitAccounts));
    book_.transactions.push_back(std::move(t));
  }

public:
  // Splits name their accounts by guid; accounts may follow transactions in a file, so the
  // links are made at the end.
  QString linkSplits() {
    QHash<QString, int> byGuid;
    for (int i = 0; i < int(book_.accounts.size()); ++i) byGuid.insert(book_.accounts[size_t(i)].guid, i);
    QSet<QString> templates(templateAccounts_.begin(), templateAccounts_.end());
    std::vector<Transaction> kept;
    kept.reserve(book_.transactions.size());
    for (size_t i = 0; i < book_.transactions.size(); ++i) {
      Transaction &t = book_.transactions[i];
      bool isTemplate = false;
      for (size_t k = 0; k < t.splits.size(); ++k) {
        const QString &guid = pending_[i][k];
        if (templates.contains(guid)) isTemplate = true;
        t.splits[k].account = byGuid.value(guid, -1);
        if (t.splits[k].account < 0 && !templates.contains(guid))
          return QStringLiteral("a split of the transaction \"%1\" of %2 names an account the book lacks")
              .arg(t.description, t.posted.toString(Qt::ISODate));
      }
      if (!isTemplate) kept.push_back(std::move(t));
    }
    book_.transactions = std::move(kept);
    pending_.clear();
    return {};
  }

private:
  QXmlStreamReader xml_;
  Book &book_;
  QString templateRoot_;
  std::vector<QString> templateAccounts_;
  QHash<QString, QString> bookSlots_;
  std::vector<std::vector<QString>> pending_;
  QString error_;
};

QString readXml(QIODevice &file, Book &book, bool compressed) {
  GzipDevice gzip(&file);
  QIODevice *device = &file;
  if (compressed) {
    gzip.open(QIODevice::ReadOnly);
    device = &gzip;
  }
  XmlBookReader reader(device, book);
  QString problem = reader.read();
  if (compressed && !gzip.problem().isEmpty()) return gzip.problem();
  if (problem.isEmpty()) problem = reader.linkSplits();
  return problem;
}

// ---------------------------------------------------------------- SQLite

class Connection {
public:
  explicit Connection(const QString &path) : name_(QStringLiteral("gnucash-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    // Read only: the driver never writes, creates or rolls back anything in the book.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
  }
  ~Connection() {
    { QSqlDatabase db = QSqlDatabase::database(name_, false); db.close(); }
    QSqlDatabase::removeDatabase(name_);
  }
  QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

private:
  QString name_;
};

QString readSqlite(const QString &path, Book &book) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    return QStringLiteral("Qt's SQLite driver is not installed (Debian package libqt6sql6-sqlite)");
  Connection connection(path);
  QSqlDatabase db = connection.db();
  if (!db.open()) return QStringLiteral("SQLite cannot open it (%1)").arg(db.lastError().text());
  QString problem;
  auto run = [&](QSqlQuery &q, const QString &sql) {
    q.setForwardOnly(true);
    if (q.exec(sql)) return true;
    if (problem.isEmpty()) problem = QStringLiteral("it is not a GnuCash book GnuCash's SQLite back end wrote (%1)").arg(q.lastError().text());
    return false;
  };

  QHash<QString, QString> commodities;
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT guid, namespace, mnemonic FROM commodities"))) return problem;
    while (q.next()) {
      QString space = q.value(1).toString();
      if (space == QLatin1String("ISO4217")) space = QStringLiteral("CURRENCY");
      commodities.insert(q.value(0).toString(), space + QLatin1Char(':') + q.value(2).toString());
    }
  }
  QString templateRoot;
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT guid, root_template_guid FROM books"))) return problem;
    if (q.next()) templateRoot = q.value(1).toString();
  }
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT string_val, name FROM slots WHERE name IN "
                               "('options/Business/Company ID', 'options/Business/Company Name')")))
      return problem;
    while (q.next())
      (q.value(1).toString().endsWith(QLatin1String("ID")) ? book.companyId : book.companyName) = q.value(0).toString().trimmed();
  }
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT guid, name, account_type, commodity_guid, parent_guid FROM accounts"))) return problem;
    while (q.next()) {
      Account a;
      a.guid = q.value(0).toString();
      a.name = q.value(1).toString();
      a.type = q.value(2).toString();
      a.commodity = commodities.value(q.value(3).toString());
      a.parentGuid = q.value(4).toString();
      book.accounts.push_back(a);
    }
  }
  QSet<QString> templateAccounts;
  const QString accounts = finishAccounts(book, templateRoot, &templateAccounts);
  if (!accounts.isEmpty()) return accounts;
  QHash<QString, int> byGuid;
  for (int i = 0; i < int(book.accounts.size()); ++i) byGuid.insert(book.accounts[size_t(i)].guid, i);

  QHash<QString, QDate> gdates;
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT obj_guid, gdate_val FROM slots WHERE name = 'date-posted'"))) return problem;
    while (q.next()) gdates.insert(q.value(0).toString(), gdateFromText(q.value(1).toString()));
  }
  QHash<QString, int> txIndex;
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT guid, currency_guid, num, post_date, description FROM transactions"))) return problem;
    while (q.next()) {
      Transaction t;
      t.guid = q.value(0).toString();
      t.currency = commodities.value(q.value(1).toString());
      t.num = q.value(2).toString();
      const QDate gdate = gdates.value(t.guid);
      t.posted = gdate.isValid() ? gdate : postedFromText(q.value(3).toString(), true);
      t.description = q.value(4).toString();
      txIndex.insert(t.guid, int(book.transactions.size()));
      book.transactions.push_back(std::move(t));
    }
  }
  std::vector<bool> isTemplate(book.transactions.size(), false);
  {
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT tx_guid, account_guid, value_num, value_denom, quantity_num, quantity_denom, memo FROM splits")))
      return problem;
    while (q.next()) {
      const int tx = txIndex.value(q.value(0).toString(), -1);
      if (tx < 0) continue; // a split without its transaction is no part of the books
      Split s;
      const QString accountGuid = q.value(1).toString();
      s.account = byGuid.value(accountGuid, -1);
      const std::int64_t vd = q.value(3).toLongLong(), qd = q.value(5).toLongLong();
      if (vd == 0 || qd == 0) return QStringLiteral("a split holds an amount over nought");
      s.value = Amount::fromParts(q.value(2).toLongLong(), vd);
      s.quantity = Amount::fromParts(q.value(4).toLongLong(), qd);
      s.memo = q.value(6).toString();
      if (templateAccounts.contains(accountGuid)) isTemplate[size_t(tx)] = true;
      book.transactions[size_t(tx)].splits.push_back(s);
    }
  }
  std::vector<Transaction> kept;
  kept.reserve(book.transactions.size());
  for (size_t i = 0; i < book.transactions.size(); ++i) {
    // A scheduled transaction's template keeps all its splits in template accounts (which some
    // books do not list at all); a transaction with only some splits nowhere is a damaged book.
    const std::vector<Split> &splits = book.transactions[i].splits;
    const auto nowhere = std::count_if(splits.begin(), splits.end(), [](const Split &s) { return s.account < 0; });
    if (isTemplate[i] || (nowhere > 0 && nowhere == qsizetype(splits.size()))) continue;
    if (nowhere > 0)
      return QStringLiteral("a split of the transaction \"%1\" of %2 names an account the book lacks")
          .arg(book.transactions[i].description, book.transactions[i].posted.toString(Qt::ISODate));
    if (!book.transactions[i].posted.isValid())
      return QStringLiteral("the transaction \"%1\" has no readable posted date").arg(book.transactions[i].description);
    kept.push_back(std::move(book.transactions[i]));
  }
  book.transactions = std::move(kept);
  return {};
}

} // namespace

QString LockNote(const QString &path, Book::Format format) {
  if (format != Book::Format::Sqlite) {
    const QString lock = path + QStringLiteral(".LCK");
    return QFileInfo::exists(lock) ? QStringLiteral("its lock file %1 is present").arg(shown(lock)) : QString();
  }
  // The SQLite back end keeps its lock as a row in the book itself.
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) return {};
  Connection connection(path);
  QSqlDatabase db = connection.db();
  if (!db.open()) return {};
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT hostname, pid FROM gnclock")) || !q.next()) return {};
  return QStringLiteral("GnuCash on %1 (process %2) holds its lock").arg(q.value(0).toString(), q.value(1).toString());
}

bool LooksLikeBook(const QString &path) {
  const QFileInfo info(path);
  if (info.suffix().compare(QLatin1String("gnucash"), Qt::CaseInsensitive) == 0) return true;
  if (!info.isFile()) return false;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(4096);
  return head.startsWith(QByteArrayLiteral("\x1f\x8b")) || head.startsWith(QByteArrayLiteral("SQLite format 3")) ||
         (head.trimmed().startsWith("<?xml") && head.contains("<gnc-v2"));
}

BookReading ReadBook(const QString &given) {
  const QFileInfo info(given);
  const QString path = info.absoluteFilePath();
  auto refuse = [&](const QString &why) {
    return BookReading{std::nullopt, QStringLiteral("The GnuCash book %1 cannot be read: %2.").arg(shown(path), why)};
  };
  if (!info.exists()) return refuse(QStringLiteral("there is no such file"));
  // A FIFO or a device would block the reader; only a regular file (or a link to one) is a book.
  if (!info.isFile()) return refuse(QStringLiteral("it is not a regular file"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString());
  const QByteArray head = file.peek(16);
  Book book;
  book.path = path;
  QString problem;
  if (head.startsWith(QByteArrayLiteral("SQLite format 3"))) {
    book.format = Book::Format::Sqlite;
    file.close();
    problem = readSqlite(path, book);
  } else if (head.startsWith(QByteArrayLiteral("\x1f\x8b"))) {
    book.format = Book::Format::CompressedXml;
    problem = readXml(file, book, true);
  } else if (head.trimmed().startsWith('<') || head.startsWith(QByteArrayLiteral("\xEF\xBB\xBF<"))) {
    book.format = Book::Format::Xml;
    problem = readXml(file, book, false);
  } else {
    return refuse(QStringLiteral("it is neither a GnuCash XML file nor a GnuCash SQLite file"));
  }
  if (!problem.isEmpty()) return refuse(problem);
  book.lockNote = LockNote(path, book.format);
  book.readAt = QDateTime::currentDateTimeUtc();
  return BookReading{std::move(book), {}};
}

} // namespace gnucash
