// neld-cli penalties, financial-details and information, end to end against hmrc-sim's demo
// business: tables, the JSON shape with HMRC's exact decimal text, several VAT numbers, and the
// exit statuses of refusals and unreadable answers.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "common/SimServer.h"
#include "submission/core/Money.h"

using Json = nlohmann::ordered_json;

namespace {
struct Run {
  int exit = -1;
  QByteArray out, err;
  Json json() const { return Json::parse(out.toStdString(), nullptr, false); }
};

std::int64_t pence(const Json &amount) {
  if (!amount.is_string()) return -1;
  const money::Reading r = money::readAmount(QString::fromStdString(amount.get<std::string>()), QLocale::c());
  return r.ok ? r.pence : -1;
}
} // namespace

class CliAccountTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  QString redirect = SimServer::freeRedirect();
  SimServer *sim = nullptr;

  Run cli(const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
    env.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
    env.insert("NELD_CLI_SIGNIN_TIMEOUT", "30");
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    // As a person at a terminal would: the test browser stands in for the sign-in.
    p.start(NELD_CLI_PATH, QStringList{"--attended", "--sandbox"} + args);
    Run r;
    if (!p.waitForFinished(120000)) {
      p.kill();
      p.waitForFinished(5000);
      return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
  }

private slots:
  void initTestCase() {
    sim = new SimServer({"--auto-grant", "--demo-user", "--redirect-uri", redirect});
    QVERIFY(sim->start());
    QFile ini(dir.filePath("NELD.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[sandbox]\nbase_url=%1\nclient_id=%2\n[oauth]\nredirect_uri=%3\nbrowser=%4\n"
                      "[journal]\nfile=%5\n[keyring]\nbackend=file\nfile=%6\n[network]\nprobe_url=\n")
                  .arg(sim->baseUrl(), SimServer::clientId(), redirect, CLI_TEST_BROWSER,
                       dir.filePath("journal.jsonl"), dir.filePath("secrets"))
                  .toUtf8());
    ini.close();
    QVERIFY(ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
  }
  void cleanupTestCase() { delete sim; }

  // Penalties as JSON: counts as numbers, amounts as HMRC's decimal text; the late-payment
  // penalty's charge through financial-details; both as tables too.
  void penaltiesAndTheirCharge() {
    const Run r = cli({"--vrn", "999900001", "--json", "penalties"});
    QVERIFY2(r.exit == 0, r.err.constData());
    const Json j = r.json();
    QVERIFY2((j["command"]) == (Json("penalties")), (j["command"]).dump().c_str());
    const Json &result = j["results"][0];
    QVERIFY2((result["vrn"]) == (Json("999900001")), (result["vrn"]).dump().c_str());
    QVERIFY2((result["ok"]) == (Json(true)), (result["ok"]).dump().c_str());
    QVERIFY2((result["lateSubmissionSummary"]["activePenaltyPoints"]) == (Json(1)), (result["lateSubmissionSummary"]["activePenaltyPoints"]).dump().c_str());
    QVERIFY2((result["lateSubmissionSummary"]["regimeThreshold"]) == (Json(4)), (result["lateSubmissionSummary"]["regimeThreshold"]).dump().c_str());
    QVERIFY2((result["lateSubmissionSummary"]["penaltyChargeAmount"]) == (Json("0")), (result["lateSubmissionSummary"]["penaltyChargeAmount"]).dump().c_str());
    QCOMPARE(result["lateSubmissionPenalties"].size(), size_t(1));
    QVERIFY2((result["lateSubmissionPenalties"][0]["chargeReference"]) == (Json()), (result["lateSubmissionPenalties"][0]["chargeReference"]).dump().c_str());
    Json posted;
    for (const Json &x : result["latePaymentPenalties"])
      if (x["penaltyStatus"] == "posted") posted = x;
    QVERIFY(posted.is_object());
    QCOMPARE(pence(posted["penaltyAmountPosted"]), (pence(posted["latePaymentPenalty1LowerRateCalculationAmount"]) * 2 + 50) / 100);
    const QString reference = QString::fromStdString(posted["penaltyChargeReference"].get<std::string>());

    const Run table = cli({"--vrn", "999900001", "penalties"});
    QCOMPARE(table.exit, 0);
    QVERIFY2(table.out.contains("Late-submission points: 1 of 4"), table.out.constData());
    QVERIFY(table.out.contains(reference.toLatin1()));

    const Run charge = cli({"--vrn", "999900001", "--json", "financial-details", reference});
    QVERIFY2(charge.exit == 0, charge.err.constData());
    const Json c = charge.json();
    QVERIFY2((c["chargeReference"]) == (Json(reference.toStdString())), (c["chargeReference"]).dump().c_str());
    const Json &doc = c["results"][0]["documents"][0];
    QVERIFY2((doc["documentTotalAmount"]) == (posted["penaltyAmountPosted"]), (doc["documentTotalAmount"]).dump().c_str());
    QVERIFY2((doc["lineItems"][0]["chargeDescription"]) == (Json("VAT Late Payment Penalty")), (doc["lineItems"][0]["chargeDescription"]).dump().c_str());
    const Run chargeTable = cli({"--vrn", "999900001", "financial-details", reference});
    QCOMPARE(chargeTable.exit, 0);
    QVERIFY(chargeTable.out.contains(("Charge " + reference).toLatin1()));
  }

  // Several VAT numbers, one result each; the one whose records this sign-in may not see carries
  // HMRC's code, and the status is that of a refusal.
  void informationForTwoNumbers() {
    const Run r = cli({"--vrn", "999900001", "--vrn", "999900002", "--json", "information"});
    QCOMPARE(r.exit, 1);
    const Json j = r.json();
    QCOMPARE(j["results"].size(), size_t(2));
    const Json &own = j["results"][0];
    QVERIFY2((own["ok"]) == (Json(true)), (own["ok"]).dump().c_str());
    QVERIFY2((own["flatRateScheme"]["frsCategory"]) == (Json("017")), (own["flatRateScheme"]["frsCategory"]).dump().c_str());
    QVERIFY2((own["flatRateScheme"]["frsCategoryName"]) == (Json("General building or construction services")), (own["flatRateScheme"]["frsCategoryName"]).dump().c_str());
    QVERIFY(QDate::fromString(QString::fromStdString(own["customerDetails"]["effectiveRegistrationDate"].get<std::string>()),
                              Qt::ISODate)
                .isValid());
    const Json &other = j["results"][1];
    QVERIFY2((other["ok"]) == (Json(false)), (other["ok"]).dump().c_str());
    QVERIFY2((other["error"]["status"]) == (Json(403)), (other["error"]["status"]).dump().c_str());
    QVERIFY2((other["error"]["code"]) == (Json("CLIENT_OR_AGENT_NOT_AUTHORISED")), (other["error"]["code"]).dump().c_str());

    const Run table = cli({"--vrn", "999900001", "information"});
    QCOMPARE(table.exit, 0);
    QVERIFY2(table.out.contains("017 General building or construction services"), table.out.constData());
  }

  void refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fault");     // a path suffix answered 200 with the body below
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("said");      // in the JSON error's message (or standard error for usage)
    QTest::addRow("unknown charge") << QStringList{"financial-details", "XP000000000001"} << "" << "" << 1
                                    << "MATCHING_RESOURCE_NOT_FOUND";
    QTest::addRow("malformed charge reference") << QStringList{"financial-details", "XP-1"} << "" << "" << 1
                                                << "CHARGE_REFERENCE_INVALID";
    QTest::addRow("no charge reference") << QStringList{"financial-details"} << "" << "" << 2
                                         << "financial-details needs one charge reference";
    QTest::addRow("penalties take no argument") << QStringList{"penalties", "extra"} << "" << "" << 2
                                                << "penalties does not take \"extra\"";
    QTest::addRow("unreadable penalties") << QStringList{"penalties"} << "/penalties"
                                          << R"({"latePaymentPenalty":{"details":[{"penaltyCategory":"LPP1"}]}})" << 1
                                          << "principalChargeReference";
    QTest::addRow("unreadable information") << QStringList{"information"} << "/information"
                                            << R"({"flatRateScheme":["001"]})" << 1 << "flatRateScheme";
  }
  void refusals() {
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    QFETCH(QString, body);
    QFETCH(int, exit);
    QFETCH(QString, said);
    if (!fault.isEmpty()) QVERIFY(sim->addFault(fault, 200, 1, body));
    const Run r = cli(QStringList{"--vrn", "999900001", "--json"} + args);
    QCOMPARE(r.exit, exit);
    if (exit == 2) {
      QVERIFY2(r.err.contains(said.toUtf8()), r.err.constData());
      return;
    }
    const Json e = r.json()["results"][0]["error"];
    const QString text = QString::fromStdString(e.dump());
    QVERIFY2(text.contains(said), qPrintable(text));
    if (!fault.isEmpty()) QVERIFY2(e["reason"] == Json("unreadable answer"), e.dump().c_str());
  }
};

QTEST_GUILESS_MAIN(CliAccountTest)
#include "tst_cli_account.moc"
