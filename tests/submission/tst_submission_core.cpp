// Rules of filing that need no window: obligation verdicts, the return body, receipts and
// the authority's error texts, and the figures of the declaration.
#include <QtTest>

#include "submission/core/ReturnCore.h"

using namespace submission;

namespace {
const char *const kMembers[9] = {
    "vatDueSales", "vatDueAcquisitions", "totalVatDue", "vatReclaimedCurrPeriod", "netVatDue",
    "totalValueSalesExVAT", "totalValuePurchasesExVAT", "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT",
};
}

class SubmissionCore : public QObject {
  Q_OBJECT
private slots:
  void obligationVerdict_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("verdict");
    const int open = int(ObligationVerdict::Open), no = int(ObligationVerdict::NotRequired),
              bad = int(ObligationVerdict::Unreadable);
    // today is 2019-04-01 throughout
    QTest::newRow("ended yesterday") << "O" << "2019-03-31" << open;
    // HMRC's rule: a period has ended on the day after its end date, not on it
    QTest::newRow("ends today") << "O" << "2019-04-01" << no;
    QTest::newRow("ends tomorrow") << "O" << "2019-04-02" << no;
    QTest::newRow("lower-case open") << "o" << "2019-03-31" << open;
    QTest::newRow("fulfilled") << "F" << "2019-03-31" << no;
    QTest::newRow("empty status") << "" << "2019-03-31" << no;
    // read day first whatever the user's regional settings: 03-04 is 3 April, not 4 March
    QTest::newRow("day before month") << "O" << "2019-04-03" << no;
    QTest::newRow("day before month, ended") << "O" << "2019-03-04" << open;
    QTest::newRow("not a date") << "O" << "2019-02-30" << bad;
    QTest::newRow("empty end") << "O" << "" << bad;
  }
  void obligationVerdict() {
    QFETCH(QString, status);
    QFETCH(QString, end);
    QFETCH(int, verdict);
    QCOMPARE(int(judgeObligation(status, end, QDate(2019, 4, 1))), verdict);
  }

  void periodTextOfEnd() {
    QCOMPARE(periodText("31-03-2019"), QString("03 19"));
    QCOMPARE(periodText(""), QString(" "));
  }

  // The body carries the declared figures as JSON numbers in their exact decimal form.
  void returnBodyExactBytes_data() {
    QTest::addColumn<QList<qint64>>("pence");
    QTest::addColumn<QString>("periodKey");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("figures")
        << QList<qint64>{250000, 0, 250000, 10025, 239975, 1250000, 0, 100, 900} << "19A1"
        << QByteArray(R"({"periodKey":"19A1","vatDueSales":2500.00,"vatDueAcquisitions":0.00,"totalVatDue":2500.00,)"
                      R"("vatReclaimedCurrPeriod":100.25,"netVatDue":2399.75,"totalValueSalesExVAT":12500,)"
                      R"("totalValuePurchasesExVAT":0,"totalValueGoodsSuppliedExVAT":1,"totalAcquisitionsExVAT":9,)"
                      R"("finalised":true})");
    QTest::newRow("negative, largest, key with quote and hash")
        << QList<qint64>{-1250, -999999999999999LL, 5, 0, 0, 999999999999900LL, 0, 0, 0} << "#0\"1"
        << QByteArray("{\"periodKey\":\"#0\\\"1\",\"vatDueSales\":-12.50,\"vatDueAcquisitions\":-9999999999999.99,"
                      R"("totalVatDue":0.05,"vatReclaimedCurrPeriod":0.00,"netVatDue":0.00,)"
                      R"("totalValueSalesExVAT":9999999999999,"totalValuePurchasesExVAT":0,)"
                      R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0,"finalised":true})");
  }
  void returnBodyExactBytes() {
    QFETCH(QList<qint64>, pence);
    QFETCH(QString, periodKey);
    QFETCH(QByteArray, body);
    money::ReturnFigures f;
    for (int i = 0; i < 9; ++i) f.pence[size_t(i)] = pence[i];
    QCOMPARE(composeReturnBody(periodKey, f, kMembers), body);
  }

  void receiptHeadersByNameInAnyCase() {
    const QHash<QString, QString> headers = {{"receipt-id", "rid-1"},
                                             {"receipt-timestamp", "2019-04-10T10:11:12Z"},
                                             {"x-correlationid", "corr-1"}};
    auto lookup = [&](const QString &name) { return headers.value(name.toLower()); };
    const Receipt r = readReceipt(R"({"processingDate":"2019-04-10T10:11:12.345Z","paymentIndicator":"DD",)"
                                  R"("formBundleNumber":"123456789012"})",
                                  lookup);
    QCOMPARE(r.receiptId, QString("rid-1"));
    QCOMPARE(r.receiptDate, QString("2019-04-10T10:11:12Z"));
    QCOMPARE(r.correlationId, QString("corr-1"));
    QCOMPARE(r.processingDate, QString("2019-04-10T10:11:12.345Z"));
    QCOMPARE(r.paymentIndicator, QString("DD"));
    QCOMPARE(r.formBundleNumber, QString("123456789012"));
    QVERIFY(r.missing.isEmpty());
  }

  void receiptNamesWhatIsMissing() {
    auto none = [](const QString &) { return QString(); };
    Receipt r = readReceipt(R"({"processingDate":"2019-04-10T10:11:12Z","formBundleNumber":7})", none);
    QCOMPARE(r.processingDate, QString("2019-04-10T10:11:12Z"));
    // paymentIndicator is optional in HMRC's definition: never called missing
    QCOMPARE(r.missing, (QStringList{"X-CorrelationId", "Receipt-ID", "Receipt-Timestamp", "formBundleNumber"}));
    QCOMPARE(r.problem, QString("it has no formBundleNumber"));
    r = readReceipt(R"({"processingDate":"2019-04-10T10:11:12Z","formBundleNumber":"123456789012"})", none);
    QVERIFY(r.problem.isEmpty());
    QVERIFY(!r.missing.contains("paymentIndicator"));
    r = readReceipt("not json", none);
    QCOMPARE(r.missing.size(), 5);
    QCOMPARE(r.problem, QString("the body is not a JSON object"));
  }

  void errorTexts_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("source");
    QTest::addColumn<QStringList>("messages");
    const int arr = int(ErrorTexts::Source::ErrorsArray), top = int(ErrorTexts::Source::TopMessage),
              none = int(ErrorTexts::Source::None);
    QTest::newRow("errors array wins over top message")
        << QByteArray(R"({"code":"INVALID_REQUEST","message":"Invalid request","errors":[)"
                      R"({"code":"A","message":"first problem","path":"/x"},{"code":"B","message":"second problem"}]})")
        << arr << QStringList{"first problem", "second problem"};
    QTest::newRow("top-level message") << QByteArray(R"({"code":"DUPLICATE_SUBMISSION","message":"Already filed"})")
                                       << top << QStringList{"Already filed"};
    QTest::newRow("non-string message in array loses its quotes")
        << QByteArray("{\"errors\":[{\"message\":42},{\"message\":\"say \\\"hi\\\"\"}]}") << arr
        << QStringList{"42", "say hi"};
    QTest::newRow("errors not an array") << QByteArray(R"({"errors":"x","message":"m"})") << top << QStringList{"m"};
    QTest::newRow("non-ASCII becomes ?") << QByteArray("{\"message\":\"caf\xc3\xa9\"}") << top
                                         << QStringList{"caf??"};
    QTest::newRow("not JSON") << QByteArray("<html>Bad Gateway</html>") << none << QStringList{};
    QTest::newRow("no message at all") << QByteArray(R"({"code":"X"})") << none << QStringList{};
  }
  void errorTexts() {
    QFETCH(QByteArray, body);
    QFETCH(int, source);
    QFETCH(QStringList, messages);
    const ErrorTexts e = readErrorTexts(body);
    QCOMPARE(int(e.source), source);
    QCOMPARE(e.messages, messages);
  }

  // The declaration shows each figure grouped, with GBP in front.
  void declarationFigures_data() {
    QTest::addColumn<qint64>("pence");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("shown");
    QTest::newRow("money") << qint64(123450) << false << "GBP1,234.50";
    QTest::newRow("nought") << qint64(0) << false << "GBP0.00";
    QTest::newRow("negative money") << qint64(-123456789) << false << "-GBP1,234,567.89";
    QTest::newRow("whole pounds") << qint64(123456700) << true << "GBP1,234,567";
    QTest::newRow("pence under a pound") << qint64(-5) << false << "-GBP0.05";
  }
  void declarationFigures() {
    QFETCH(qint64, pence);
    QFETCH(bool, whole);
    QFETCH(QString, shown);
    QCOMPARE(money::displayText(pence, whole, QLocale(QLocale::English, QLocale::UnitedKingdom)), shown);
  }
};

QTEST_GUILESS_MAIN(SubmissionCore)
#include "tst_submission_core.moc"
