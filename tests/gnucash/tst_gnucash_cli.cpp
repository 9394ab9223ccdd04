// neld-cli figures from a GnuCash book written by GnuCash: the nine figures with each box's
// accounts, totals and splits, as text and as JSON, and the refusals, through the real tool.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "BookMaker.h"

using Json = nlohmann::ordered_json;

class GnuCashCliTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString book_, map_;

  struct Run {
    int exit = -1;
    QString out, err;
  };

  Run cli(const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NELD_SETTINGS", dir_.filePath("NELD.ini"));
    env.insert("XDG_DATA_HOME", dir_.filePath("data"));
    env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NELD_CLI_PATH), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) p.kill();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  }

  void writeMap(const QByteArray &json) {
    QFile f(map_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json);
  }

private slots:
  void initTestCase() {
    book_ = dir_.filePath("shop.gnucash");
    map_ = dir_.filePath("map.json");
    const QString made = bookmaker::make("sqlite3", book_, Json::parse(R"({
      "companyId": "GB123456789",
      "accounts": [{"name": "Income:Sales", "type": "INCOME"}, {"name": "Income:Sales:EU", "type": "INCOME"},
                   {"name": "Liabilities:VAT:Output", "type": "LIABILITY"}, {"name": "Assets:Bank", "type": "BANK"}],
      "transactions": [
        {"date": "2026-01-15", "description": "Sale",
         "splits": [["Income:Sales", "-1000.00"], ["Liabilities:VAT:Output", "-200.00"], ["Assets:Bank", "1200.00"]]},
        {"date": "2026-03-02", "description": "Goods to France",
         "splits": [["Income:Sales:EU", "-400.60"], ["Assets:Bank", "400.60"]]}]})"));
    QVERIFY2(made.isEmpty(), qPrintable(made));
  }

  void textAndJson() {
    writeMap(R"({"vatDueSales": ["Liabilities:VAT:Output"], "totalValueSalesExVAT": ["Income:Sales"],
                 "totalValueGoodsSuppliedExVAT": ["Income:Sales:EU"]})");
    const QStringList args{"--vrn", "123456789", "figures", "--start", "2026-01-01", "--end", "2026-03-31", "--gnucash", book_, "--accounts", map_};
    const Run text = cli(args);
    QVERIFY2(text.exit == 0, qPrintable(text.out + text.err));
    QVERIFY2(text.out.contains(QStringLiteral("Figures from the GnuCash book %1 (by the map %2)").arg(book_, map_)), qPrintable(text.out));
    QVERIFY2(text.out.contains(QRegularExpression("totalValueSalesExVAT +1400\n")), qPrintable(text.out));
    QVERIFY2(text.out.contains("      Income:Sales: 1400.60 in 2 splits\n          Income:Sales:EU: 400.60 in 1 split"), qPrintable(text.out));

    const Run json = cli(QStringList{"--json"} + args);
    QCOMPARE(json.exit, 0);
    const Json j = Json::parse(json.out.toStdString());
    QCOMPARE(j["figures"]["vatDueSales"].get<std::string>(), "200.00");
    QCOMPARE(j["figures"]["netVatDue"].get<std::string>(), "200.00");
    QCOMPARE(j["figures"]["totalValueGoodsSuppliedExVAT"].get<std::string>(), "400");
    QCOMPARE(j["source"]["kind"].get<std::string>(), "gnucash");
    QCOMPARE(j["breakdown"]["boxes"][7]["accounts"][0]["splits"].get<int>(), 1);
    QCOMPARE(j["breakdown"]["boxes"][7]["sum"].get<std::string>(), "400.60");
  }

  void refusals_data() {
    QTest::addColumn<QByteArray>("map");
    QTest::addColumn<QString>("vrn");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing account") << QByteArray(R"({"vatDueSales": ["Liabilities:VAT Output"]})") << "123456789"
                                     << "names the account \"Liabilities:VAT Output\" for box 1 (vatDueSales), which the book";
    QTest::newRow("another business's book") << QByteArray(R"({"vatDueSales": ["Liabilities:VAT:Output"]})") << "987654321"
                                             << "is for VAT number GB123456789";
  }

  void refusals() {
    QFETCH(QByteArray, map);
    QFETCH(QString, vrn);
    QFETCH(QString, expected);
    writeMap(map);
    const Run r = cli({"--vrn", vrn, "figures", "--start", "2026-01-01", "--end", "2026-03-31", "--gnucash", book_, "--accounts", map_});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.out.contains(expected), qPrintable(r.out + r.err));
  }
};

QTEST_GUILESS_MAIN(GnuCashCliTest)
#include "tst_gnucash_cli.moc"
