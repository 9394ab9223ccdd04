// A quarter's nine figures from a GnuCash book of 10,000 transactions (two years of a trader's
// day book), in both of GnuCash's file back ends, beside the time to read the same file once:
//   compressed XML: inflating the whole file (no XML parsed)  vs  the period's figures;
//   SQLite: reading the file's bytes once                     vs  the period's figures.
// The books are written here in GnuCash's own layouts (the tests' books come from GnuCash
// itself; writing 10,000 transactions through its engine takes many minutes).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QXmlStreamWriter>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "sources/gnucash/BookFigures.h"

namespace {

constexpr int kTransactions = 10000;
const QDate kFrom(2025, 1, 1);

QString guid() { return QUuid::createUuid().toString(QUuid::Id128); }

struct Entry {
  QDate date;
  QString description;
  std::vector<std::pair<int, qint64>> splits; // account index, pence
};

const QStringList kAccounts{"Income", "Income:Sales", "Expenses", "Expenses:Supplies", "Liabilities",
                            "Liabilities:VAT", "Liabilities:VAT:Output", "Liabilities:VAT:Input", "Assets", "Assets:Bank"};

std::vector<Entry> dayBook() {
  std::vector<Entry> out;
  for (int i = 0; i < kTransactions; ++i) {
    const qint64 net = (qint64(i) * 104729) % 100000 + 100, vat = net / 5;
    Entry e{kFrom.addDays((qint64(i) * 7919) % 730), QStringLiteral("Entry %1").arg(i), {}};
    if (i % 3) e.splits = {{1, -net}, {6, -vat}, {9, net + vat}};
    else e.splits = {{3, net}, {7, vat}, {9, -net - vat}};
    out.push_back(e);
  }
  return out;
}

QString writeXml(const QString &path, const std::vector<Entry> &book, QStringList &guids) {
  QByteArray xml;
  QXmlStreamWriter w(&xml);
  w.writeStartDocument();
  w.writeStartElement("gnc-v2");
  for (const char *ns : {"gnc", "act", "book", "cmdty", "slot", "split", "trn", "ts"})
    w.writeNamespace(QStringLiteral("http://www.gnucash.org/XML/%1").arg(ns), ns);
  w.writeStartElement("gnc:book");
  w.writeAttribute("version", "2.0.0");
  const QString root = guid();
  auto account = [&](const QString &id, const QString &name, const QString &type, const QString &parent) {
    w.writeStartElement("gnc:account");
    w.writeAttribute("version", "2.0.0");
    w.writeTextElement("act:name", name);
    w.writeTextElement("act:id", id);
    w.writeTextElement("act:type", type);
    if (type != "ROOT") {
      w.writeStartElement("act:commodity");
      w.writeTextElement("cmdty:space", "CURRENCY");
      w.writeTextElement("cmdty:id", "GBP");
      w.writeEndElement();
      w.writeTextElement("act:parent", parent);
    }
    w.writeEndElement();
  };
  account(root, "Root Account", "ROOT", {});
  for (const QString &full : kAccounts) {
    guids << guid();
    const QString parent = full.contains(':') ? guids[kAccounts.indexOf(full.section(':', 0, -2))] : root;
    account(guids.last(), full.section(':', -1), full.startsWith("Income") ? "INCOME" : full.startsWith("Expenses") ? "EXPENSE" : "ASSET", parent);
  }
  for (const Entry &e : book) {
    w.writeStartElement("gnc:transaction");
    w.writeAttribute("version", "2.0.0");
    w.writeTextElement("trn:id", guid());
    w.writeStartElement("trn:currency");
    w.writeTextElement("cmdty:space", "CURRENCY");
    w.writeTextElement("cmdty:id", "GBP");
    w.writeEndElement();
    w.writeStartElement("trn:date-posted");
    w.writeTextElement("ts:date", e.date.toString(Qt::ISODate) + " 10:59:00 +0000");
    w.writeEndElement();
    w.writeTextElement("trn:description", e.description);
    w.writeStartElement("trn:splits");
    for (const auto &[a, pence] : e.splits) {
      w.writeStartElement("trn:split");
      w.writeTextElement("split:id", guid());
      w.writeTextElement("split:value", QStringLiteral("%1/100").arg(pence));
      w.writeTextElement("split:quantity", QStringLiteral("%1/100").arg(pence));
      w.writeTextElement("split:account", guids[a]);
      w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
  }
  w.writeEndDocument();
  gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
  if (!gz) return QStringLiteral("cannot write %1").arg(path);
  gzwrite(gz, xml.constData(), unsigned(xml.size()));
  gzclose(gz);
  return {};
}

QString writeSqlite(const QString &path, const std::vector<Entry> &book) {
  QString problem;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-writer");
    db.setDatabaseName(path);
    if (!db.open()) return QStringLiteral("cannot write %1").arg(path);
    QSqlQuery q(db);
    for (const char *sql :
         {"CREATE TABLE books (guid text, root_account_guid text, root_template_guid text)",
          "CREATE TABLE commodities (guid text, namespace text, mnemonic text)",
          "CREATE TABLE accounts (guid text, name text, account_type text, commodity_guid text, parent_guid text)",
          "CREATE TABLE transactions (guid text, currency_guid text, num text, post_date text, description text)",
          "CREATE TABLE splits (guid text, tx_guid text, account_guid text, memo text, value_num bigint, value_denom bigint, "
          "quantity_num bigint, quantity_denom bigint)",
          "CREATE TABLE slots (obj_guid text, name text, string_val text, gdate_val text)",
          "CREATE TABLE gnclock (hostname text, pid int)"})
      q.exec(sql);
    const QString gbp = guid(), root = guid();
    q.exec(QStringLiteral("INSERT INTO commodities VALUES ('%1', 'CURRENCY', 'GBP')").arg(gbp));
    q.exec(QStringLiteral("INSERT INTO books VALUES ('%1', '%2', '%3')").arg(guid(), root, guid()));
    q.exec(QStringLiteral("INSERT INTO accounts VALUES ('%1', 'Root Account', 'ROOT', NULL, NULL)").arg(root));
    QStringList guids;
    for (const QString &full : kAccounts) {
      guids << guid();
      const QString parent = full.contains(':') ? guids[kAccounts.indexOf(full.section(':', 0, -2))] : root;
      q.prepare("INSERT INTO accounts VALUES (?, ?, 'ASSET', ?, ?)");
      q.addBindValue(guids.last());
      q.addBindValue(full.section(':', -1));
      q.addBindValue(gbp);
      q.addBindValue(parent);
      q.exec();
    }
    db.transaction();
    for (const Entry &e : book) {
      const QString tx = guid();
      q.prepare("INSERT INTO transactions VALUES (?, ?, '', ?, ?)");
      q.addBindValue(tx);
      q.addBindValue(gbp);
      q.addBindValue(e.date.toString(Qt::ISODate) + " 10:59:00");
      q.addBindValue(e.description);
      q.exec();
      for (const auto &[a, pence] : e.splits) {
        q.prepare("INSERT INTO splits VALUES (?, ?, ?, '', ?, 100, ?, 100)");
        q.addBindValue(guid());
        q.addBindValue(tx);
        q.addBindValue(guids[a]);
        q.addBindValue(pence);
        q.addBindValue(pence);
        q.exec();
      }
    }
    db.commit();
    db.close();
  }
  QSqlDatabase::removeDatabase("bench-writer");
  return problem;
}

struct World {
  QTemporaryDir dir;
  QString xml, sqlite, map;
  World() {
    const std::vector<Entry> book = dayBook();
    QStringList guids;
    xml = dir.filePath("daybook.gnucash");
    sqlite = dir.filePath("daybook-sqlite.gnucash");
    map = dir.filePath("map.json");
    if (const QString p = writeXml(xml, book, guids); !p.isEmpty()) qFatal("%s", qPrintable(p));
    if (const QString p = writeSqlite(sqlite, book); !p.isEmpty()) qFatal("%s", qPrintable(p));
    QFile m(map);
    m.open(QIODevice::WriteOnly);
    m.write(R"({"vatDueSales": ["Liabilities:VAT:Output"], "vatReclaimedCurrPeriod": ["Liabilities:VAT:Input"],
                "totalValueSalesExVAT": ["Income"], "totalValuePurchasesExVAT": ["Expenses"]})");
  }
};

World &world() {
  static World w;
  return w;
}

void figures(benchmark::State &state, const QString &path) {
  for (auto _ : state) {
    const gnucash::FiguresReading r = gnucash::FiguresFromBook(path, world().map, QDate(2026, 1, 1), QDate(2026, 3, 31));
    if (!r.figures) state.SkipWithError(qPrintable(r.problems.join("; ")));
    benchmark::DoNotOptimize(r.figures->figures.pence);
  }
}

void BM_XmlInflateOnce(benchmark::State &state) {
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    gzFile gz = gzopen(QFile::encodeName(world().xml).constData(), "rb");
    qint64 total = 0;
    for (int n; (n = gzread(gz, buffer.data(), unsigned(buffer.size()))) > 0;) total += n;
    gzclose(gz);
    benchmark::DoNotOptimize(total);
  }
}
void BM_XmlPeriodFigures(benchmark::State &state) { figures(state, world().xml); }

void BM_SqliteReadBytesOnce(benchmark::State &state) {
  for (auto _ : state) {
    QFile f(world().sqlite);
    f.open(QIODevice::ReadOnly);
    benchmark::DoNotOptimize(f.readAll().size());
  }
}
void BM_SqlitePeriodFigures(benchmark::State &state) { figures(state, world().sqlite); }

BENCHMARK(BM_XmlInflateOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlPeriodFigures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteReadBytesOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePeriodFigures)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  world();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
