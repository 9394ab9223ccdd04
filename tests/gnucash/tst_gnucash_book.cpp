// GnuCash books as a source of a return: books written by real GnuCash in both of its file back
// ends, read here without GnuCash, and the nine boxes computed from an account map.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "BookMaker.h"
#include "sources/gnucash/BookFigures.h"
#include "sources/gnucash/GnuCashBook.h"

using Json = nlohmann::ordered_json;
using namespace gnucash;

namespace {

// A quarter (2026-01-01 to 2026-03-31) of a small trader's book, with splits on the days either
// side of it, a sub-account, a multi-split purchase, a credit note reversing part of a sale, and
// a scheduled transaction (whose template must not count).
Json quarterBook() {
  return Json::parse(R"({
    "companyId": "GB 123 4567 89",
    "scheduled": true,
    "accounts": [
      {"name": "Income:Sales", "type": "INCOME"},
      {"name": "Income:Sales:EU", "type": "INCOME"},
      {"name": "Expenses:Supplies", "type": "EXPENSE"},
      {"name": "Expenses:Travel", "type": "EXPENSE"},
      {"name": "Liabilities:VAT:Output", "type": "LIABILITY"},
      {"name": "Liabilities:VAT:Input", "type": "LIABILITY"},
      {"name": "Assets:Bank", "type": "BANK"},
      {"name": "Assets:Euro Bank", "type": "BANK", "currency": "EUR"}
    ],
    "transactions": [
      {"date": "2025-12-31", "description": "Sale the day before",
       "splits": [["Income:Sales", "-1000.00"], ["Liabilities:VAT:Output", "-200.00"], ["Assets:Bank", "1200.00"]]},
      {"date": "2026-01-01", "description": "Sale on the first day",
       "splits": [["Income:Sales", "-100.00"], ["Liabilities:VAT:Output", "-20.00"], ["Assets:Bank", "120.00"]]},
      {"date": "2026-02-10", "description": "Supplies and a train fare",
       "splits": [["Expenses:Supplies", "200.00"], ["Expenses:Travel", "33.33"], ["Liabilities:VAT:Input", "46.67"],
                  ["Assets:Bank", "-280.00"]]},
      {"date": "2026-02-20", "description": "Credit note",
       "splits": [["Income:Sales", "10.00"], ["Liabilities:VAT:Output", "2.00"], ["Assets:Bank", "-12.00"]]},
      {"date": "2026-03-31", "description": "Goods to an EU customer on the last day",
       "splits": [["Income:Sales:EU", "-50.50"], ["Assets:Bank", "50.50"]]},
      {"date": "2026-04-01", "description": "Sale the day after",
       "splits": [["Income:Sales", "-999.00"], ["Liabilities:VAT:Output", "-199.80"], ["Assets:Bank", "1198.80"]]}
    ]})");
}

Json quarterMap() {
  return Json::parse(R"({
    "vatDueSales": ["Liabilities:VAT:Output"],
    "vatReclaimedCurrPeriod": ["Liabilities:VAT:Input"],
    "totalValueSalesExVAT": ["Income:Sales"],
    "totalValuePurchasesExVAT": ["Expenses"],
    "totalValueGoodsSuppliedExVAT": ["Income:Sales:EU"]})");
}

QString writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return f.errorString();
  f.write(bytes);
  return {};
}

// Every file of a folder with its bytes' hash and modification time: what "never written" means.
QMap<QString, QString> snapshot(const QString &dir) {
  QMap<QString, QString> out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    out.insert(QFileInfo(path).fileName(), QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()) +
                                              QLatin1Char(' ') + QFileInfo(path).lastModified().toString(Qt::ISODateWithMs));
  }
  return out;
}

QStringList figureTexts(const money::ReturnFigures &f) {
  QStringList out;
  for (int i = 0; i < 9; ++i) out << f.canonical(i);
  return out;
}

} // namespace

class GnuCashBookTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString mapPath_;
  QMap<QString, QString> books_; // backend -> the quarter's book

  QString book(const QString &backend) { return books_.value(backend); }

private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    for (const QString &backend : {QStringLiteral("xml"), QStringLiteral("sqlite3")}) {
      QDir().mkpath(dir_.filePath(backend));
      const QString path = dir_.filePath(backend + QStringLiteral("/quarter.gnucash"));
      const QString problem = bookmaker::make(backend, path, quarterBook());
      QVERIFY2(problem.isEmpty(), qPrintable(problem));
      books_.insert(backend, path);
    }
    mapPath_ = dir_.filePath(QStringLiteral("quarter-map.json"));
    QVERIFY(writeFile(mapPath_, QByteArray::fromStdString(quarterMap().dump())).isEmpty());
  }

  void figures_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QList<int>>("splits"); // per box, 1..9
    for (const QString &backend : {QStringLiteral("xml"), QStringLiteral("sqlite3")}) {
      const QByteArray b = backend.toLatin1();
      // Box 1: 20.00 - 2.00; box 4: 46.67; box 5 = |18.00 - 46.67|; box 6: 100 - 10 + 50.50 (its
      // sub-account) with the pence dropped; box 7: both expense accounts; box 8: the EU sale.
      QTest::newRow(b + " quarter") << backend << QDate(2026, 1, 1) << QDate(2026, 3, 31)
                                    << QStringList{"18.00", "0.00", "18.00", "46.67", "28.67", "140", "233", "50", "0"}
                                    << QList<int>{2, 0, 0, 1, 0, 3, 2, 1, 0};
      QTest::newRow(b + " last day only") << backend << QDate(2026, 3, 31) << QDate(2026, 3, 31)
                                          << QStringList{"0.00", "0.00", "0.00", "0.00", "0.00", "50", "0", "50", "0"}
                                          << QList<int>{0, 0, 0, 0, 0, 1, 0, 1, 0};
      QTest::newRow(b + " day after, a payable") << backend << QDate(2026, 4, 1) << QDate(2026, 6, 30)
                                                 << QStringList{"199.80", "0.00", "199.80", "0.00", "199.80", "999", "0", "0", "0"}
                                                 << QList<int>{1, 0, 0, 0, 0, 1, 0, 0, 0};
      QTest::newRow(b + " empty period") << backend << QDate(2027, 1, 1) << QDate(2027, 3, 31)
                                         << QStringList{"0.00", "0.00", "0.00", "0.00", "0.00", "0", "0", "0", "0"}
                                         << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
  }

  // The figures of a period, their breakdown, and the book and its folder left exactly as they were.
  void figures() {
    QFETCH(QString, backend);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QStringList, boxes);
    QFETCH(QList<int>, splits);
    const QString path = book(backend);
    const auto before = snapshot(QFileInfo(path).absolutePath());

    const FiguresReading r = FiguresFromBook(path, mapPath_, start, end);
    QVERIFY2(r.figures, qPrintable(r.problems.join('\n')));
    QCOMPARE(figureTexts(r.figures->figures), boxes);
    for (int b = 0; b < 9; ++b) QCOMPARE(r.figures->boxes[size_t(b)].splits, splits[b]);
    QVERIFY(money::brokenRules(r.figures->figures).isEmpty());
    QVERIFY(r.figures->warnings.isEmpty());
    QCOMPARE(r.figures->source.companyId, QStringLiteral("GB 123 4567 89"));
    QCOMPARE(r.figures->source.format, backend == "xml" ? QStringLiteral("compressed XML") : QStringLiteral("SQLite"));
    QVERIFY(!r.figures->source.stamp.isNull());

    QCOMPARE(snapshot(QFileInfo(path).absolutePath()), before);
  }

  // Each box names its accounts, their totals and splits, and the sub-accounts that made them.
  void breakdown() {
    for (const QString &backend : {QStringLiteral("xml"), QStringLiteral("sqlite3")}) {
      const FiguresReading r = FiguresFromBook(book(backend), mapPath_, QDate(2026, 1, 1), QDate(2026, 3, 31));
      QVERIFY2(r.figures, qPrintable(r.problems.join('\n')));
      const BoxBreakdown &sales = r.figures->boxes[5];
      QCOMPARE(sales.parts.size(), size_t(1));
      QCOMPARE(sales.parts[0].account, QStringLiteral("Income:Sales"));
      QCOMPARE(sales.parts[0].total.text(), QStringLiteral("140.50"));
      QCOMPARE(sales.parts[0].splits, 3);
      QCOMPARE(sales.parts[0].from.size(), size_t(2));
      QCOMPARE(sales.parts[0].from[0].first == "Income:Sales" ? sales.parts[0].from[1].first : sales.parts[0].from[0].first,
               QStringLiteral("Income:Sales:EU"));
      QVERIFY(sales.rule.contains("140.50 with the pence dropped"));
      const QStringList lines = r.figures->breakdownLines();
      QVERIFY2(lines.contains("    Expenses: 233.33 in 2 splits"), qPrintable(lines.join('\n')));
      QVERIFY2(lines.contains("        Income:Sales:EU: 50.50 in 1 split"), qPrintable(lines.join('\n')));
      QVERIFY2(lines.contains("Box 5 (netVatDue): 28.67 = box 4 - box 3 (a repayment due to the business)"), qPrintable(lines.join('\n')));
      const Json j = r.figures->breakdownJson();
      QCOMPARE(j["boxes"][6]["accounts"][0]["account"].get<std::string>(), "Expenses");
      QCOMPARE(j["boxes"][6]["sum"].get<std::string>(), "233.33");
      // The scheduled transaction's template (dated in the quarter) is no transaction of it.
      QCOMPARE(j["transactionsInPeriod"].get<int>(), 4);
    }
  }

  void refusals_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QString>("expected");
    for (const QString &backend : {QStringLiteral("xml"), QStringLiteral("sqlite3")}) {
      const QByteArray b = backend.toLatin1();
      QTest::newRow(b + " missing account")
          << backend << QByteArray(R"({"vatDueSales": ["Liabilities:VAT:Outputs"], "totalValueSalesExVAT": ["Income"]})")
          << "The account map names the account \"Liabilities:VAT:Outputs\" for box 1 (vatDueSales), which the book";
      QTest::newRow(b + " account in euros")
          << backend << QByteArray(R"({"totalValueSalesExVAT": ["Assets"]})")
          << "The account \"Assets:Euro Bank\" keeps EUR, not pounds sterling";
      QTest::newRow(b + " parent and child in one box")
          << backend << QByteArray(R"({"totalValueSalesExVAT": ["Income", "Income:Sales:EU"]})")
          << "names both \"Income\" and its sub-account \"Income:Sales:EU\" for box 6";
    }
    QTest::newRow("computed box") << "xml" << QByteArray(R"({"totalVatDue": ["Income"]})")
                                  << "\"totalVatDue\" (box 3) is not mapped: it is computed (box 1 + box 2)";
    QTest::newRow("not a box") << "xml" << QByteArray(R"({"vatDueSale": ["Income"]})") << "\"vatDueSale\" is not one of HMRC's nine boxes";
    QTest::newRow("not a list") << "xml" << QByteArray(R"({"vatDueSales": 12})") << "\"vatDueSales\" needs a list of accounts' full names";
    QTest::newRow("not JSON") << "xml" << QByteArray("vatDueSales = Income") << "it is not a JSON object";
    QTest::newRow("names nothing") << "xml" << QByteArray("{}") << "The account map names no account";
  }

  void refusals() {
    QFETCH(QString, backend);
    QFETCH(QByteArray, map);
    QFETCH(QString, expected);
    const QString mapPath = dir_.filePath(QStringLiteral("refused-map.json"));
    QVERIFY(writeFile(mapPath, map).isEmpty());
    const FiguresReading r = FiguresFromBook(book(backend), mapPath, QDate(2026, 1, 1), QDate(2026, 3, 31));
    QVERIFY(!r.figures);
    QVERIFY2(r.problems.join('\n').contains(expected), qPrintable(r.problems.join('\n')));
  }

  // A split in another currency in a mapped account is refused when it falls in the period, and
  // does not matter outside it.
  void foreignCurrency() {
    Json spec = quarterBook();
    spec["transactions"].push_back(Json::parse(R"({"date": "2026-02-01", "description": "Invoice in euros", "currency": "EUR",
        "splits": [["Income:Sales", "-80.00", "-68.00"], ["Assets:Euro Bank", "80.00"]]})"));
    for (const QString &backend : {QStringLiteral("xml"), QStringLiteral("sqlite3")}) {
      const QString path = dir_.filePath(backend + QStringLiteral("/euros.gnucash"));
      const QString made = bookmaker::make(backend, path, spec);
      QVERIFY2(made.isEmpty(), qPrintable(made));
      const FiguresReading in = FiguresFromBook(path, mapPath_, QDate(2026, 1, 1), QDate(2026, 3, 31));
      QVERIFY(!in.figures);
      QVERIFY2(in.problems.join('\n').contains("The transaction \"Invoice in euros\" of 2026-02-01 is in EUR, with a split in "
                                               "\"Income:Sales\" (box 6)"),
               qPrintable(in.problems.join('\n')));
      const FiguresReading out = FiguresFromBook(path, mapPath_, QDate(2026, 3, 1), QDate(2026, 3, 31));
      QVERIFY2(out.figures, qPrintable(out.problems.join('\n')));
      QCOMPARE(out.figures->figures.canonical(5), QStringLiteral("50"));
    }
  }

  // A book GnuCash still holds open is read with a warning; its lock is left as it is.
  void lockedBook() {
    Json spec = quarterBook();
    spec["leaveLock"] = true;
    for (const QString &backend : {QStringLiteral("xml"), QStringLiteral("sqlite3")}) {
      const QString folder = dir_.filePath(backend + QStringLiteral("-locked"));
      QDir().mkpath(folder);
      const QString path = folder + QStringLiteral("/open.gnucash");
      const QString made = bookmaker::make(backend, path, spec);
      QVERIFY2(made.isEmpty(), qPrintable(made));
      if (backend == "xml") QVERIFY(QFile::exists(path + ".LCK"));
      const auto before = snapshot(folder);
      const FiguresReading r = FiguresFromBook(path, mapPath_, QDate(2026, 1, 1), QDate(2026, 3, 31));
      QVERIFY2(r.figures, qPrintable(r.problems.join('\n')));
      QCOMPARE(r.figures->figures.canonical(0), QStringLiteral("18.00"));
      QCOMPARE(r.figures->warnings.size(), 1);
      QVERIFY2(r.figures->warnings[0].startsWith(QStringLiteral("GnuCash has the book %1 open (").arg(path)), qPrintable(r.figures->warnings[0]));
      QVERIFY(!r.figures->source.lockNote.isEmpty());
      QCOMPARE(snapshot(folder), before);
    }
  }

  // A saved book after the figures were read is seen before filing.
  void changedBook() {
    const QString path = dir_.filePath(QStringLiteral("changed.gnucash"));
    QVERIFY(QFile::copy(book("xml"), path));
    const FiguresReading r = FiguresFromBook(path, mapPath_, QDate(2026, 1, 1), QDate(2026, 3, 31));
    QVERIFY2(r.figures, qPrintable(r.problems.join('\n')));
    QVERIFY(r.figures->source.stamp.changedSince(path).isEmpty());
    const QString made = bookmaker::make("xml", path, quarterBook());
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QVERIFY(r.figures->source.stamp.changedSince(path).contains("has been changed since its figures were read"));
  }

  // Files that are not whole books: a sentence, never figures.
  void damagedFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QFile f(book("xml"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    QTest::newRow("compressed, cut short") << "cut.gnucash" << whole.left(whole.size() / 2) << "cannot be read: ";
    QTest::newRow("empty") << "empty.gnucash" << QByteArray() << "neither a GnuCash XML file nor a GnuCash SQLite file";
    QTest::newRow("other XML") << "other.gnucash" << QByteArray("<?xml version=\"1.0\"?><html></html>") << "it is not a GnuCash book";
    QTest::newRow("broken XML") << "broken.gnucash" << QByteArray("<?xml version=\"1.0\"?><gnc-v2><gnc:book>") << "its XML is broken";
  }

  void damagedFiles() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const QString path = dir_.filePath(name);
    QVERIFY(writeFile(path, bytes).isEmpty());
    const BookReading r = ReadBook(path);
    QVERIFY(!r.book);
    QVERIFY2(r.problem.startsWith(QStringLiteral("The GnuCash book %1 ").arg(path)) && r.problem.contains(expected), qPrintable(r.problem));
  }

  void amounts_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("wholePoundsPence");
    QTest::addColumn<bool>("wholePence");
    QTest::addColumn<qint64>("pence");
    QTest::newRow("pence") << QStringList{"12345/100", "-45/100"} << "123.00" << qint64(12300) << true << qint64(12300);
    QTest::newRow("negative drops towards nought") << QStringList{"-1299/100"} << "-12.99" << qint64(-1200) << true << qint64(-1299);
    QTest::newRow("mixed denominators") << QStringList{"1/3", "2/3", "5/1"} << "6.00" << qint64(600) << true << qint64(600);
    QTest::newRow("a third of a penny") << QStringList{"1/300"} << "1/300" << qint64(0) << false << qint64(0);
    QTest::newRow("mills") << QStringList{"1005/1000"} << "1.005" << qint64(100) << false << qint64(0);
    QTest::newRow("beyond doubles") << QStringList{"900719925474099301/100", "1/100"} << "9007199254740993.02"
                                    << qint64(900719925474099300) << true << qint64(900719925474099302);
  }

  // Exact sums of GnuCash's rationals, and whole pounds with the pence dropped.
  void amounts() {
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QFETCH(qint64, wholePoundsPence);
    QFETCH(bool, wholePence);
    QFETCH(qint64, pence);
    Amount sum;
    for (const QString &v : values) {
      const std::optional<Amount> a = Amount::parse(v);
      QVERIFY(a);
      sum += *a;
    }
    QCOMPARE(sum.text(), text);
    QCOMPARE(sum.wholePoundsInPence().value_or(-1), wholePoundsPence);
    QCOMPARE(sum.exactPence().has_value(), wholePence);
    if (wholePence) QCOMPARE(*sum.exactPence(), pence);
    QVERIFY(!Amount::parse("12/0"));
    QVERIFY(!Amount::parse("1.5/100"));
  }

  void bookVatNumber_data() {
    QTest::addColumn<QString>("companyId");
    QTest::addColumn<QString>("vrn");
    QTest::addColumn<bool>("refused");
    QTest::newRow("same, written with GB and blanks") << "GB 123 4567 89" << "123456789" << false;
    QTest::newRow("another VAT number") << "GB 987654321" << "123456789" << true;
    QTest::newRow("none kept") << "" << "123456789" << false;
    QTest::newRow("a company number") << "SC123456" << "123456789" << false;
  }

  void bookVatNumber() {
    QFETCH(QString, companyId);
    QFETCH(QString, vrn);
    QFETCH(bool, refused);
    const QString why = BookVrnMismatch("/books/shop.gnucash", companyId, vrn);
    QCOMPARE(!why.isEmpty(), refused);
    if (refused) QVERIFY(why.contains("is for VAT number GB 987654321"));
  }
};

QTEST_GUILESS_MAIN(GnuCashBookTest)
#include "tst_gnucash_book.moc"
