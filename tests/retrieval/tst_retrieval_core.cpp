// The widget-free rules behind the retrieval trees: date reformatters, amounts, tree shapes.
#include <QtTest>

#include "api/core/LiabilitiesModel.h"
#include "api/core/ObligationsModel.h"
#include "utils/utils.h"

namespace {
// Texts of a node list, depth first, children indented by one blank per level.
QStringList outline(const std::vector<ResultNode> &nodes, int depth = 0) {
  QStringList out;
  for (const ResultNode &n : nodes) {
    out << QString(depth, ' ') + n.text;
    out << outline(n.children, depth + 1);
  }
  return out;
}
} // namespace

class RetrievalCore : public QObject {
  Q_OBJECT
private slots:
  void dateReformatters_data() {
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("date") << "date" << "2019-03-31" << "31-03-2019";
    QTest::newRow("date empty") << "date" << "" << "";
    QTest::newRow("date one char") << "date" << "2" << "";
    QTest::newRow("date short") << "date" << "2019-03" << "-03-2019";
    QTest::newRow("date with time") << "date" << "2019-03-31T10:00:00Z" << "31-03-2019";
    QTest::newRow("timestamp") << "timestamp" << "2018-01-16T08:20:27.895Z" << "16-01-2018 08:20:27";
    QTest::newRow("timestamp december") << "timestamp" << "2019-12-01T23:59:59Z" << "01-12-2019 23:59:59";
    QTest::newRow("timestamp century always 20") << "timestamp" << "1999-07-04T01:02:03" << "04-07-2099 01:02:03";
    QTest::newRow("timestamp odd month kept") << "timestamp" << "2018-13-16T08:20:27Z" << "16-13-2018 08:20:27";
    QTest::newRow("timestamp date") << "tsdate" << "2018-01-16T08:20:27.895Z" << "16-01-2018";
    QTest::newRow("timestamp date no time") << "tsdate" << "2018-09-30" << "30-09-2018";
  }
  void dateReformatters() {
    QFETCH(QString, function);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString got = function == "date"        ? IsoDateToDisplay(input)
                        : function == "timestamp" ? IsoTimestampToDisplay(input)
                                                  : IsoTimestampToDisplayDate(input);
    QCOMPARE(got, expected);
  }

  void amounts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("gb grouping") << "en_GB" << "1234.5" << "GBP1,234.50";
    QTest::newRow("gb whole") << "en_GB" << "100" << "GBP100.00";
    QTest::newRow("gb zero") << "en_GB" << "0" << "GBP0.00";
    QTest::newRow("gb small") << "en_GB" << "0.5" << "GBP0.50";
    QTest::newRow("gb negative") << "en_GB" << "-40.5" << "GBP-40.50";
    QTest::newRow("gb millions") << "en_GB" << "12345678.9" << "GBP12,345,678.90";
    QTest::newRow("gb max") << "en_GB" << "99999999999.99" << "GBP99,999,999,999.99";
    QTest::newRow("gb half up exact") << "en_GB" << "0.125" << "GBP0.13";
    QTest::newRow("gb half carries") << "en_GB" << "999.995" << "GBP1,000.00";
    QTest::newRow("gb negative half") << "en_GB" << "-0.125" << "GBP-0.13";
    QTest::newRow("gb rounds to zero") << "en_GB" << "-0.001" << "GBP0.00";
    QTest::newRow("gb exponent") << "en_GB" << "1.5e3" << "GBP1,500.00";
    QTest::newRow("de comma decimals") << "de_DE" << "1234.5" << "GBP1.234,50";
    QTest::newRow("de negative") << "de_DE" << "-1234567.891" << "GBP-1.234.567,89";
    QTest::newRow("fr") << "fr_FR" << "4638.72" << QString("GBP4") + QLocale(QLocale::French, QLocale::France).groupSeparator() + "638,72";
  }
  void amounts() {
    QFETCH(QString, locale);
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QCOMPARE(FormatAmount(sent, QLocale(locale)), shown);
  }

  void amountThatIsNoNumberIsAnError_data() {
    QTest::addColumn<QString>("sent");
    QTest::newRow("comma") << "1234,5";
    QTest::newRow("text") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("point only") << ".";
  }
  void amountThatIsNoNumberIsAnError() {
    QFETCH(QString, sent);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, FormatAmount(sent, QLocale("en_GB")));
  }

  void numbersAreReadExactly() {
    const ApiJson j = ParseApiJson("{\"a\": 0.1, \"b\": 1234.565, \"c\": 7, \"d\": \"x\\\"y\"}");
    QCOMPARE(JsonText(j["a"]), QString("0.1"));
    QCOMPARE(FormatAmount(JsonText(j["b"]), QLocale("en_GB")), QString("GBP1,234.57"));
    QCOMPARE(JsonText(j["c"]), QString("7"));
    QCOMPARE(JsonText(j["d"]), QString("xy"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ParseApiJson("{not json"));
  }

  void obligationsTreeAndRows() {
    // "received" listed last, an unknown member, a status other than "O", a missing status.
    const ApiJson j = ParseApiJson(R"({"obligations":[
      {"start":"2017-01-01","end":"2017-03-31","due":"2017-05-07","status":"F","periodKey":"18A1","received":"2017-05-06","extra":1},
      {"periodKey":"18A2","status":"O","start":"2017-04-01","end":"2017-06-30","due":"2017-08-07"},
      {"start":"2017-07-01","end":"2017-09-30","due":"2017-11-07","periodKey":"18A3","status":"X"},
      {"periodKey":"18A4"}]})");
    const ObligationsView v = BuildObligations(j, 10001);
    QCOMPARE(outline(v.nodes), (QStringList{
        "Obligation 1", " From Date", "  01-01-2017", " To Date", "  31-03-2017", " Due Date", "  07-05-2017",
        " Status", "  Fulfilled", " Received Date", "  06-05-2017",
        "Obligation 2", " Status", "  Open", " From Date", "  01-04-2017", " To Date", "  30-06-2017", " Due Date", "  07-08-2017",
        "Obligation 3", " From Date", "  01-07-2017", " To Date", "  30-09-2017", " Due Date", "  07-11-2017", " Status", "  Fulfilled",
        "Obligation 4"}));
    QCOMPARE(v.nodes[0].stateImage, 2);
    QCOMPARE(v.nodes[1].stateImage, 4);
    QCOMPARE(v.nodes[2].stateImage, 2);
    QCOMPARE(v.nodes[3].stateImage, -1);
    for (const ResultNode &n : v.nodes)
      for (const ResultNode &c : n.children) QCOMPARE(c.stateImage, -1);

    // One row per node, every row of an obligation carrying the whole obligation.
    QCOMPARE(int(v.rows.size()), 11 + 9 + 9 + 1);
    const ObligationRow first{"1", "18A1", "2017-01-01", "2017-03-31", "F", "2017-05-06", "2017-05-07", "", "", ""};
    for (int r = 0; r < 11; ++r) QCOMPARE(v.rows[r], first);
    const ObligationRow second{"2", "18A2", "2017-04-01", "2017-06-30", "O", "", "2017-08-07", "", "", ""};
    for (int r = 11; r < 20; ++r) QCOMPARE(v.rows[r], second);
    QCOMPARE(v.rows[29][0], QString("4"));
    QCOMPARE(v.rows[29][1], QString("18A4"));
    QCOMPARE(v.leftOut, 0);
  }

  void obligationsBeyondTheTableAreLeftOut() {
    // 1000 obligations of 11 nodes need 11000 rows; 909 fit into 10001.
    ApiJson list = ApiJson::array();
    for (int i = 0; i < 1000; ++i)
      list.push_back({{"start", "2017-01-01"}, {"end", "2017-03-31"}, {"due", "2017-05-07"}, {"status", "F"},
                      {"periodKey", "18A1"}, {"received", "2017-05-06"}});
    const ObligationsView v = BuildObligations(ApiJson{{"obligations", list}}, 10001);
    QCOMPARE(int(v.nodes.size()), 909);
    QCOMPARE(int(v.rows.size()), 9999);
    QCOMPARE(v.leftOut, 91);
    QCOMPARE(v.rows.back()[0], QString("909"));
  }

  void emptyAndMalformedObligations() {
    const ObligationsView v = BuildObligations(ParseApiJson(R"({"obligations":[]})"), 10001);
    QVERIFY(v.nodes.empty());
    QVERIFY(v.rows.empty());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, BuildObligations(ParseApiJson(R"({"other":[]})"), 10001));
  }

  void liabilitiesTree() {
    const ApiJson j = ParseApiJson(R"({"liabilities":[
      {"taxPeriod":{"to":"2017-03-31","from":"2017-01-01"},"type":"VAT Return Debit Charge","originalAmount":100,"outstandingAmount":40.5,"due":"2017-05-07"},
      {"originalAmount":100,"outstandingAmount":0},
      {"outstandingAmount":-3,"originalAmount":463872.5},
      {"DUEdate":"x"}]})");
    const auto nodes = BuildLiabilities(j, QLocale("en_GB"));
    QCOMPARE(outline(nodes), (QStringList{
        "Liability 1", " Tax Period", "  From", "   01-01-2017", "  To", "   31-03-2017", " Type", "  VAT Return Debit Charge",
        " Original Amount", "  GBP100.00", " Out Standing Amount", "  GBP40.50", " Due", "  07-05-2017",
        "Liability 2", " Original Amount", "  GBP100.00", " Out Standing Amount", "  GBP0.00",
        "Liability 3", " Out Standing Amount", "  GBP-3.00", " Original Amount", "  GBP463,872.50",
        "Liability 4", " Duedate", "  x"}));
    // The amount read last decides the liability's image; an outstanding amount marks its label.
    QCOMPARE(nodes[0].stateImage, 4);
    QCOMPARE(nodes[0].children[3].stateImage, 4);
    QCOMPARE(nodes[1].stateImage, 2);
    QCOMPARE(nodes[1].children[1].stateImage, -1);
    QCOMPARE(nodes[2].stateImage, 2);
    QCOMPARE(nodes[2].children[0].stateImage, 4);
    QCOMPARE(nodes[3].stateImage, -1);
  }

  void paymentsTree() {
    const ApiJson j = ParseApiJson(R"({"payments":[{"amount":5000,"received":"2017-02-11"},{"amount":600.5},{"received":"2018-01-01","note":"a"}]})");
    QCOMPARE(outline(BuildPayments(j, QLocale("de_DE"))), (QStringList{
        "Payment 1", " Amount", "  GBP5.000,00", " Received", "  11-02-2017",
        "Payment 2", " Amount", "  GBP600,50",
        "Payment 3", " Received", "  01-01-2018", " Note", "  a"}));
    QVERIFY(BuildPayments(ParseApiJson(R"({"payments":[]})")).empty());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, BuildPayments(ParseApiJson(R"({"payments":[{"amount":"12,5"}]})")));
  }
};

QTEST_GUILESS_MAIN(RetrievalCore)
#include "tst_retrieval_core.moc"
