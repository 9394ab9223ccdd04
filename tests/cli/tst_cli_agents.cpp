// neld-cli's commands of an agent taking on clients, end to end against hmrc-sim: a request with
// the client's link and expiry, the request already pending, the client accepting through the
// simulator's hook, the relationship active and the client's obligations retrieved, de-authorising;
// a refused, a cancelled and an expired request; a wrong registration date; usage errors.
#include <QDate>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "common/SimServer.h"

using Json = nlohmann::ordered_json;

namespace {
struct Run {
  int exit = -1;
  QByteArray out, err;
  Json json() const { return Json::parse(out.toStdString(), nullptr, false); }
};
QString str(const Json &j, const char *key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}
} // namespace

class CliAgentsTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  QString redirect = SimServer::freeRedirect();
  SimServer *sim = nullptr;
  QList<Json> businesses; // made before the agent: the automatic grant signs in as the agent
  Json agent;

  Run cli(const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
    env.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
    env.insert("NELD_CLI_SIGNIN_TIMEOUT", "30");
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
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
  QString vrn(int i) { return str(businesses[i], "vrn"); }
  QString date(int i) { return str(businesses[i], "vatRegistrationDate"); }
  // invite as JSON: the request's id (empty when none was made).
  QString invite(int i) {
    const Run r = cli({"--json", "invite", vrn(i), "--registration-date", date(i)});
    return r.exit == 0 ? str(r.json()["invitation"], "id") : QString();
  }
  QString statusOf(const QString &id) {
    const Run r = cli({"--json", "invitations"});
    const Json listed = r.json(); // kept: the loop must not walk a temporary's member
    for (const Json &i : listed["invitations"])
      if (str(i, "id") == id) return str(i, "status");
    return "(not listed)";
  }

private slots:
  void initTestCase() {
    sim = new SimServer({"--auto-grant", "--redirect-uri", redirect});
    QVERIFY(sim->start());
    for (int i = 0; i < 4; ++i) businesses << sim->createTestUser();
    agent = sim->createTestAgent();
    QFile ini(dir.filePath("NELD.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[sandbox]\nbase_url=%1\nclient_id=%2\nserver_token=%7\n[oauth]\nredirect_uri=%3\nbrowser=%4\n"
                      "[journal]\nfile=%5\n[keyring]\nbackend=file\nfile=%6\n[network]\nprobe_url=\n"
                      "[user]\ntype=agent\narn=%8\n")
                  .arg(sim->baseUrl(), SimServer::clientId(), redirect, CLI_TEST_BROWSER, dir.filePath("journal.jsonl"),
                       dir.filePath("secrets"), SimServer::serverToken(), str(agent, "agentServicesAccountNumber"))
                  .toUtf8());
    ini.close();
    QVERIFY(ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
  }
  void cleanupTestCase() { delete sim; }

  // A new client from the request to its obligations, and back out again.
  void roundTrip() {
    const Run wrong = cli({"invite", vrn(0), "--registration-date", QDate::fromString(date(0), Qt::ISODate).addDays(3).toString(Qt::ISODate)});
    QCOMPARE(wrong.exit, 1);
    QVERIFY2(wrong.out.contains("is not the one HMRC holds for " + vrn(0).toLatin1()), wrong.out.constData());

    const Run made = cli({"--json", "invite", vrn(0), "--registration-date", date(0)});
    QVERIFY2(made.exit == 0, made.err.constData());
    const Json j = made.json();
    QVERIFY(j["ok"] == Json(true));
    const Json &inv = j["invitation"];
    const QString id = str(inv, "id");
    QVERIFY(!id.isEmpty());
    QCOMPARE(str(inv, "status"), QString("Pending"));
    QCOMPARE(str(inv, "expiresOn"), QDate::currentDate().addDays(21).toString(Qt::ISODate));
    QVERIFY(str(inv, "clientActionUrl").startsWith(sim->baseUrl()) && str(inv, "clientActionUrl").contains(id));

    // Asked again: the pending request and its link, not a second one.
    const Run again = cli({"invite", vrn(0), "--registration-date", date(0)});
    QCOMPARE(again.exit, 1);
    QVERIFY2(again.out.contains("already waiting") && again.out.contains(str(inv, "clientActionUrl").toLatin1()), again.out.constData());

    const Run listed = cli({"invitations"});
    QCOMPARE(listed.exit, 0);
    QVERIFY2(listed.out.contains(id.toLatin1()) && listed.out.contains("Pending"), listed.out.constData());

    const Run none = cli({"relationship", vrn(0), "--registration-date", date(0)});
    QCOMPARE(none.exit, 1);
    QVERIFY2(none.out.contains("has not authorised you"), none.out.constData());
    QCOMPARE(cli({"--vrn", vrn(0), "obligations"}).exit, 1);

    QVERIFY(sim->respondToInvitation(id, true));
    QCOMPARE(statusOf(id), QString("Accepted"));
    const Run active = cli({"--json", "relationship", vrn(0), "--registration-date", date(0)});
    QCOMPARE(active.exit, 0);
    QVERIFY(active.json()["active"] == Json(true));
    const Run obligations = cli({"--json", "--vrn", vrn(0), "obligations"});
    QVERIFY2(obligations.exit == 0, obligations.out.constData());
    QVERIFY(!obligations.json()["results"][0]["obligations"].empty());
    const Run existing = cli({"invite", vrn(0), "--registration-date", date(0)});
    QCOMPARE(existing.exit, 1);
    QVERIFY2(existing.out.contains("has already authorised you"), existing.out.constData());

    const Run ended = cli({"deauthorise", vrn(0)});
    QCOMPARE(ended.exit, 0);
    QVERIFY(ended.out.contains("is ended"));
    QCOMPARE(statusOf(id), QString("Deauthorised"));
    QCOMPARE(cli({"relationship", vrn(0), "--registration-date", date(0)}).exit, 1);
    const Run twice = cli({"--json", "deauthorise", vrn(0)});
    QCOMPARE(twice.exit, 1);
    QVERIFY2(twice.json()["error"]["code"] == Json("NO_RELATIONSHIP"), twice.out.constData());
  }

  // Refused by the client, cancelled by the agent (once only), expired after 21 days.
  void requestsThatEndWithoutAuthorisation() {
    const QString refused = invite(1), cancelled = invite(2), lapsing = invite(3);
    QVERIFY(!refused.isEmpty() && !cancelled.isEmpty() && !lapsing.isEmpty());
    QVERIFY(sim->respondToInvitation(refused, false));
    QCOMPARE(statusOf(refused), QString("Rejected"));

    QCOMPARE(cli({"cancel-invitation", cancelled}).exit, 0);
    QCOMPARE(statusOf(cancelled), QString("Cancelled"));
    const Run twice = cli({"cancel-invitation", cancelled});
    QCOMPARE(twice.exit, 1);
    QVERIFY2(twice.out.contains("no longer pending"), twice.out.constData());

    QVERIFY(sim->advanceClock(22));
    QCOMPARE(statusOf(lapsing), QString("Expired"));
  }

  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::newRow("no date") << QStringList{"invite", "123456789"} << "needs the client's VAT registration date";
    QTest::newRow("not a VAT number") << QStringList{"invite", "12345", "--registration-date", "2020-01-01"} << "is not a VAT number";
    QTest::newRow("date form") << QStringList{"relationship", "123456789", "--registration-date", "01/01/2020"} << "is not a date";
    QTest::newRow("--vrn") << QStringList{"--vrn", "123456789", "deauthorise", "123456789"} << "not --vrn";
    QTest::newRow("no request id") << QStringList{"cancel-invitation"} << "needs the request's id";
    QTest::newRow("bad account number") << QStringList{"--arn", "ARN1", "invitations"} << "is not an agent services account number";
    QTest::newRow("option of another command") << QStringList{"deauthorise", "123456789", "--registration-date", "2020-01-01"} << "takes no --registration-date";
  }
  void usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const Run r = cli(args);
    QCOMPARE(r.exit, 2);
    QVERIFY2(r.err.contains(says.toLatin1()), r.err.constData());
  }
};

QTEST_GUILESS_MAIN(CliAgentsTest)
#include "tst_cli_agents.moc"
