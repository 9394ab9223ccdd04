#include "sources/gnucash/BookFigures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <map>

#include "sources/Source.h"


using Json = nlohmann::ordered_json;

namespace gnucash {
namespace {

const auto &kBoxMembers = sources::kBoxMembers;

std::string s(const QString &t) { return t.toStdString(); }
QString shown(const QString &path) { return QDir::toNativeSeparators(path); }
bool computed(int index) { return index == 2 || index == 4; }
int memberIndex(const std::string &name) {
  for (int i = 0; i < 9; ++i)
    if (name == kBoxMembers[size_t(i)]) return i;
  return -1;
}

} // namespace

// ---------------------------------------------------------------- the account map

bool AccountMap::isEmpty() const {
  for (const QStringList &a : accounts)
    if (!a.isEmpty()) return false;
  return true;
}

Json AccountMap::toJson() const {
  Json j = Json::object();
  for (int i = 0; i < 9; ++i) {
    if (computed(i)) continue;
    Json list = Json::array();
    for (const QString &a : accounts[size_t(i)]) list.push_back(s(a));
    j[kBoxMembers[size_t(i)]] = list;
  }
  return j;
}

std::optional<AccountMap> AccountMap::fromJson(const QByteArray &text, QStringList &problems) {
  const Json j = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    problems << QStringLiteral("it is not a JSON object of HMRC's box names, each with a list of accounts "
                               "({\"vatDueSales\": [\"Liabilities:VAT Output\"], ...})");
    return std::nullopt;
  }
  AccountMap map;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    const int i = memberIndex(it.key());
    if (i < 0) {
      problems << QStringLiteral("\"%1\" is not one of HMRC's nine boxes").arg(key);
      continue;
    }
    if (computed(i)) {
      problems << QStringLiteral("\"%1\" (box %2) is not mapped: it is computed (%3)")
                      .arg(key)
                      .arg(i + 1)
                      .arg(i == 2 ? QStringLiteral("box 1 + box 2") : QStringLiteral("the difference of box 3 and box 4"));
      continue;
    }
    QStringList names;
    if (it->is_string()) {
      names << QString::fromStdString(it->get<std::string>());
    } else if (it->is_array()) {
      for (const Json &a : *it) {
        if (!a.is_string()) {
          problems << QStringLiteral("\"%1\" lists something that is not an account's full name").arg(key);
          break;
        }
        names << QString::fromStdString(a.get<std::string>());
      }
    } else {
      problems << QStringLiteral("\"%1\" needs a list of accounts' full names").arg(key);
      continue;
    }
    for (QString &n : names) {
      n = n.trimmed();
      if (n.isEmpty()) problems << QStringLiteral("\"%1\" lists an empty account name").arg(key);
    }
    names.removeDuplicates();
    map.accounts[size_t(i)] = names;
  }
  if (!problems.isEmpty()) return std::nullopt;
  return map;
}

std::optional<AccountMap> AccountMap::load(const QString &path, QStringList &problems) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QFileInfo info(absolute);
  // Only a regular file (or a link to one): a FIFO would block the reader.
  if (!info.exists()) problems << QStringLiteral("there is no such file");
  else if (!info.isFile()) problems << QStringLiteral("it is not a regular file");
  else if (info.size() > (4 << 20)) problems << QStringLiteral("it is larger than an account map can be (4 MB)");
  QFile file(absolute);
  if (problems.isEmpty() && !file.open(QIODevice::ReadOnly)) problems << file.errorString();
  if (!problems.isEmpty()) return std::nullopt;
  std::optional<AccountMap> map = fromJson(file.readAll(), problems);
  if (map) map->path = absolute;
  return map;
}

QString AccountMap::save(const QString &path) const {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return f.errorString();
  f.write(QByteArray::fromStdString(toJson().dump(2)) + '\n');
  if (!f.commit()) return f.errorString();
  return {};
}

QString SavedMapPath(const QString &bookPath) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.local/share");
  const QString book = QFileInfo(bookPath).absoluteFilePath();
  const QByteArray key = QCryptographicHash::hash(book.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
  return dir + QStringLiteral("/NELD/gnucash-maps/") + QString::fromLatin1(key) + QStringLiteral(".json");
}

bool CreditSide(int box) { return box == 1 || box == 2 || box == 3 || box == 5 || box == 6 || box == 8; }

// ---------------------------------------------------------------- the source

QString BookSource::describe() const {
  return QStringLiteral("the GnuCash book %1 (accounts mapped by %2), transactions posted %3 to %4")
      .arg(shown(book), map.isEmpty() ? QStringLiteral("the map saved for it") : shown(map),
           start.toString(Qt::ISODate), end.toString(Qt::ISODate));
}

Json BookSource::toJson() const {
  Json j{{"kind", "gnucash"}, {"file", s(book)}, {"map", s(map)}, {"format", s(format)},
         {"postedFrom", s(start.toString(Qt::ISODate))}, {"postedTo", s(end.toString(Qt::ISODate))}};
  if (!companyId.isEmpty()) j["bookVrn"] = s(companyId);
  if (!companyName.isEmpty()) j["bookName"] = s(companyName);
  if (!lockNote.isEmpty()) j["openInGnuCash"] = s(lockNote);
  if (!stamp.isNull()) j["stamp"] = stamp.toJson();
  if (readAt.isValid()) j["readAt"] = s(readAt.toUTC().toString(Qt::ISODateWithMs));
  return j;
}

// ---------------------------------------------------------------- the figures

Json PeriodFigures::breakdownJson() const {
  Json boxesJson = Json::array();
  for (const BoxBreakdown &b : boxes) {
    Json accounts = Json::array();
    for (const AccountPart &p : b.parts) {
      Json from = Json::array();
      for (size_t k = 0; k < p.from.size(); ++k)
        from.push_back({{"account", s(p.from[k].first)}, {"total", s(p.from[k].second.text())}, {"splits", p.fromSplits[k]}});
      accounts.push_back({{"account", s(p.account)}, {"total", s(p.total.text())}, {"splits", p.splits}, {"from", from}});
    }
    Json box{{"box", b.box}, {"member", kBoxMembers[size_t(b.box - 1)]}, {"figure", s(figures.canonical(b.box - 1))}};
    if (!computed(b.box - 1)) {
      box["side"] = CreditSide(b.box) ? "credit" : "debit";
      box["sum"] = s(b.total.text());
      box["splits"] = b.splits;
      box["accounts"] = accounts;
    }
    if (!b.rule.isEmpty()) box["rule"] = s(b.rule);
    boxesJson.push_back(box);
  }
  return Json{{"transactionsInPeriod", transactions}, {"boxes", boxesJson}};
}

QStringList PeriodFigures::breakdownLines() const {
  QStringList out;
  for (const BoxBreakdown &b : boxes) {
    const QString head = QStringLiteral("Box %1 (%2): %3").arg(b.box).arg(QString::fromLatin1(kBoxMembers[size_t(b.box - 1)]), figures.canonical(b.box - 1));
    if (computed(b.box - 1)) {
      out << head + QStringLiteral(" = ") + b.rule;
      continue;
    }
    QString line = head + QStringLiteral(", %1 split%2 on the %3 side")
                              .arg(b.splits)
                              .arg(b.splits == 1 ? QString() : QStringLiteral("s"),
                                   CreditSide(b.box) ? QStringLiteral("credit") : QStringLiteral("debit"));
    if (!b.rule.isEmpty()) line += QStringLiteral(" (%1)").arg(b.rule);
    out << line;
    if (b.parts.empty()) out << QStringLiteral("    no account is mapped to this box");
    for (const AccountPart &p : b.parts) {
      out << QStringLiteral("    %1: %2 in %3 split%4").arg(p.account, p.total.text()).arg(p.splits).arg(p.splits == 1 ? QString() : QStringLiteral("s"));
      // Sub-accounts that made part of it.
      for (size_t k = 0; k < p.from.size(); ++k)
        if (p.from[k].first != p.account)
          out << QStringLiteral("        %1: %2 in %3 split%4").arg(p.from[k].first, p.from[k].second.text()).arg(p.fromSplits[k]).arg(p.fromSplits[k] == 1 ? QString() : QStringLiteral("s"));
    }
  }
  return out;
}

FiguresReading ComputeFigures(const Book &book, const AccountMap &map, const QDate &start, const QDate &end) {
  FiguresReading r;
  QStringList &problems = r.problems;
  const QString bookName = shown(book.path);
  if (!start.isValid() || !end.isValid() || end < start) {
    problems << QStringLiteral("The period %1 to %2 is not a period.").arg(start.toString(Qt::ISODate), end.toString(Qt::ISODate));
    return r;
  }
  if (map.isEmpty()) {
    problems << QStringLiteral("The account map names no account: map at least one of the book's accounts to a box.");
    return r;
  }
  // Each box's mapped accounts as indices; refusals name each missing or doubly counted one.
  // owner[box][account] is the part (mapped account) of that box an account's splits go to.
  const int n = int(book.accounts.size());
  std::array<std::vector<int>, 9> owner;
  std::array<std::vector<int>, 9> mapped;
  for (int b = 0; b < 9; ++b) {
    owner[size_t(b)].assign(size_t(n), -1);
    for (const QString &name : map.accounts[size_t(b)]) {
      const int a = book.account(name);
      if (a < 0) {
        problems << QStringLiteral("The account map names the account \"%1\" for box %2 (%3), which the book %4 lacks.")
                        .arg(name)
                        .arg(b + 1)
                        .arg(QString::fromLatin1(kBoxMembers[size_t(b)]), bookName);
        continue;
      }
      mapped[size_t(b)].push_back(a);
    }
    for (int p = 0; p < int(mapped[size_t(b)].size()); ++p) {
      const int a = mapped[size_t(b)][size_t(p)];
      for (int q = 0; q < int(mapped[size_t(b)].size()); ++q) {
        const int other = mapped[size_t(b)][size_t(q)];
        if (q != p && book.isUnder(a, other))
          problems << QStringLiteral("The account map names both \"%1\" and its sub-account \"%2\" for box %3: its splits "
                                     "would count twice. Name only \"%1\", or only the sub-accounts meant.")
                          .arg(book.accounts[size_t(other)].fullName, book.accounts[size_t(a)].fullName)
                          .arg(b + 1);
      }
    }
    for (int i = 0; i < n; ++i)
      for (int p = 0; p < int(mapped[size_t(b)].size()); ++p)
        if (book.isUnder(i, mapped[size_t(b)][size_t(p)])) owner[size_t(b)][size_t(i)] = p;
  }
  // Every account that counts must keep pounds sterling.
  for (int i = 0; i < n; ++i) {
    bool counts = false;
    for (int b = 0; b < 9; ++b) counts = counts || owner[size_t(b)][size_t(i)] >= 0;
    const Account &a = book.accounts[size_t(i)];
    if (counts && a.commodity != QLatin1String("CURRENCY:GBP"))
      problems << QStringLiteral("The account \"%1\" keeps %2, not pounds sterling: only GBP accounts can make a VAT return.")
                      .arg(a.fullName, a.commodity.section(QLatin1Char(':'), 1));
  }
  if (!problems.isEmpty()) return r;

  PeriodFigures f;
  std::array<std::vector<std::map<int, std::pair<Amount, int>>>, 9> byAccount;
  for (int b = 0; b < 9; ++b) {
    f.boxes[size_t(b)].box = b + 1;
    byAccount[size_t(b)].resize(mapped[size_t(b)].size());
    for (int a : mapped[size_t(b)]) {
      AccountPart part;
      part.account = book.accounts[size_t(a)].fullName;
      f.boxes[size_t(b)].parts.push_back(part);
    }
  }
  for (const Transaction &t : book.transactions) {
    if (t.posted < start || t.posted > end) continue;
    ++f.transactions;
    for (const Split &sp : t.splits) {
      if (sp.account < 0) continue;
      for (int b = 0; b < 9; ++b) {
        const int p = owner[size_t(b)][size_t(sp.account)];
        if (p < 0) continue;
        if (t.currency != QLatin1String("CURRENCY:GBP")) {
          problems << QStringLiteral("The transaction \"%1\" of %2 is in %3, with a split in \"%4\" (box %5): only amounts in "
                                     "pounds sterling can make a VAT return. Enter it in GBP in GnuCash, or take the "
                                     "account out of the map.")
                          .arg(t.description, t.posted.toString(Qt::ISODate), t.currency.section(QLatin1Char(':'), 1),
                               book.accounts[size_t(sp.account)].fullName)
                          .arg(b + 1);
          continue;
        }
        // GnuCash keeps debits positive and credits negative.
        const Amount signedValue = CreditSide(b + 1) ? -sp.value : sp.value;
        AccountPart &part = f.boxes[size_t(b)].parts[size_t(p)];
        part.total += signedValue;
        ++part.splits;
        auto &cell = byAccount[size_t(b)][size_t(p)][sp.account];
        cell.first += signedValue;
        ++cell.second;
      }
    }
  }
  if (!problems.isEmpty()) {
    problems.removeDuplicates();
    return r;
  }

  for (int b = 0; b < 9; ++b) {
    BoxBreakdown &box = f.boxes[size_t(b)];
    for (size_t p = 0; p < box.parts.size(); ++p) {
      AccountPart &part = box.parts[p];
      for (const auto &[account, cell] : byAccount[size_t(b)][p]) {
        part.from.emplace_back(book.accounts[size_t(account)].fullName, cell.first);
        part.fromSplits.push_back(cell.second);
      }
      box.total += part.total;
      box.splits += part.splits;
    }
    if (computed(b)) continue;
    const std::optional<std::int64_t> pence = b >= 5 ? box.total.wholePoundsInPence() : box.total.exactPence();
    if (!pence) {
      problems << QStringLiteral("Box %1 comes to %2, which is not a whole number of pence: check the amounts of its accounts in GnuCash.")
                      .arg(b + 1)
                      .arg(box.total.text());
      continue;
    }
    f.figures.pence[size_t(b)] = *pence;
    if (b >= 5 && box.total.exactPence() != pence)
      box.rule = QStringLiteral("%1 with the pence dropped: boxes 6 to 9 are whole pounds").arg(box.total.text());
  }
  f.figures.pence[2] = f.figures.pence[0] + f.figures.pence[1];
  const std::int64_t net = f.figures.pence[2] - f.figures.pence[3];
  f.figures.pence[4] = net < 0 ? -net : net;
  f.boxes[2].rule = QStringLiteral("box 1 + box 2");
  f.boxes[4].rule = net < 0 ? QStringLiteral("box 4 - box 3 (a repayment due to the business)") : QStringLiteral("box 3 - box 4");
  // The authority's limits for each box, through the one money reader.
  for (int b = 0; b < 9; ++b) {
    const money::Reading check = money::readBox(b + 1, f.figures.canonical(b), QLocale::c());
    if (!check.ok) problems << QStringLiteral("Box %1 comes to %2: %3.").arg(b + 1).arg(f.figures.canonical(b), check.reason);
  }
  if (!problems.isEmpty()) return r;

  f.source.book = book.path;
  f.source.map = map.path;
  f.source.format = book.formatName();
  f.source.start = start;
  f.source.end = end;
  f.source.companyId = book.companyId;
  f.source.companyName = book.companyName;
  f.source.lockNote = book.lockNote;
  f.source.readAt = book.readAt;
  if (!book.lockNote.isEmpty())
    f.warnings << QStringLiteral("GnuCash has the book %1 open (%2): these are the figures of its last save; anything not "
                                 "saved yet in GnuCash is not in them.")
                      .arg(bookName, book.lockNote);
  r.figures = std::move(f);
  return r;
}

FiguresReading FiguresFromBook(const QString &bookPath, const QString &mapPath, const QDate &start, const QDate &end) {
  FiguresReading r;
  QStringList mapProblems;
  const std::optional<AccountMap> map = AccountMap::load(mapPath, mapProblems);
  if (!map) {
    for (const QString &p : mapProblems)
      r.problems << QStringLiteral("The account map %1: %2.").arg(shown(QFileInfo(mapPath).absoluteFilePath()), p);
    return r;
  }
  // The book's bytes are stamped before they are read, so that a save in between is seen when filing.
  const QString absolute = QFileInfo(bookPath).absoluteFilePath();
  const FileStamp stamp = QFileInfo(absolute).isFile() ? FileStamp::of(absolute) : FileStamp();
  const BookReading reading = ReadBook(absolute);
  if (!reading.book) {
    r.problems << reading.problem;
    return r;
  }
  r = ComputeFigures(*reading.book, *map, start, end);
  if (r.figures) r.figures->source.stamp = stamp;
  return r;
}

QString BookVrnMismatch(const QString &book, const QString &companyId, const QString &vrn) {
  // Only a Company ID written as a VAT number is compared: the field also holds company numbers.
  QString id = companyId;
  id.remove(QLatin1Char(' '));
  if (id.startsWith(QLatin1String("GB"), Qt::CaseInsensitive)) id = id.mid(2);
  static const QRegularExpression vatNumber(QStringLiteral("^\\d{9}(\\d{3})?$"));
  if (!vatNumber.match(id).hasMatch()) return {};
  QString wanted = vrn;
  wanted.remove(QLatin1Char(' '));
  if (wanted.startsWith(QLatin1String("GB"), Qt::CaseInsensitive)) wanted = wanted.mid(2);
  if (id.left(9) == wanted.left(9)) return {};
  return QStringLiteral("The GnuCash book %1 is for VAT number %2 (its options, Business, Company ID), not for VAT number "
                        "%3. Its figures cannot be filed under %3.")
      .arg(shown(book), companyId, vrn);
}

} // namespace gnucash
