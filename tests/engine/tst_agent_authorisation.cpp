// The agent's requests for authorisation in the engine: answers held against HMRC's definition of
// a request, and a kept sign-in from before the agent's sign-in asked for this API's scopes, which
// is replaced by one new sign-in rather than failing every call.
#include <QTemporaryDir>
#include <QTest>

#include "common/AutoGrantSeam.h"
#include "common/SimServer.h"
#include "engine/AgentAuthorisation.h"
#include "utils/Settings.h"

using json = nlohmann::ordered_json;

class AgentAuthorisationTest : public QObject {
  Q_OBJECT

  static json pending() {
    return {{"_links", {{"self", {{"href", "/agents/XARN1234567/invitations/CABCDEFGHJKLM"}}}}},
            {"service", json::array({"MTD-VAT"})},
            {"arn", "XARN1234567"},
            {"created", "2026-12-13T10:00:00.000Z"},
            {"expiresOn", "2027-01-03"},
            {"status", "Pending"},
            {"clientActionUrl", "https://www.tax.service.gov.uk/invitations/CABCDEFGHJKLM"}};
  }

private slots:
  void invitationAnswers_data() {
    QTest::addColumn<bool>("list");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("problem"); // empty: the answer is read
    const json ok = pending();
    auto with = [&ok](const char *key, const json &value) {
      json j = ok;
      if (value.is_null()) j.erase(key);
      else j[key] = value;
      return QString::fromStdString(j.dump());
    };
    QTest::newRow("pending") << false << QString::fromStdString(ok.dump()) << "";
    QTest::newRow("list") << true << QString::fromStdString(json::array({ok, ok}).dump()) << "";
    QTest::newRow("no arn") << false << with("arn", json()) << "has no \"arn\"";
    QTest::newRow("no links") << false << with("_links", json()) << "\"_links\"";
    QTest::newRow("unknown status") << false << with("status", "Done") << "status \"Done\"";
    QTest::newRow("two services") << false << with("service", json::array({"MTD-VAT", "MTD-IT"})) << "\"service\"";
    QTest::newRow("expiry not a date") << false << with("expiresOn", "03/01/2027") << "\"expiresOn\"";
    QTest::newRow("created not a time") << false << with("created", "yesterday") << "\"created\"";
    QTest::newRow("link not an address") << false << with("clientActionUrl", "see your letter") << "\"clientActionUrl\"";
    QTest::newRow("list is an object") << true << QString::fromStdString(ok.dump()) << "not a list";
    QTest::newRow("second of list") << true << QString::fromStdString(json::array({ok, json::parse(with("created", json()).toStdString())}).dump())
                                    << "Authorisation request 2 has no \"created\"";
  }
  void invitationAnswers() {
    QFETCH(bool, list);
    QFETCH(QString, body);
    QFETCH(QString, problem);
    const QString found = InvitationAnswerProblem(body.toUtf8(), list);
    if (problem.isEmpty()) QCOMPARE(found, QString());
    else QVERIFY2(found.contains(problem), qPrintable(found));
  }

  // An agent's sign-in kept before it asked for this API's scopes: HMRC refuses it for the scope,
  // the agent signs in once more, the call is made, and the new sign-in serves the next call.
  void narrowKeptSignInIsRenewedOnce() {
    QTemporaryDir dir;
    const QString redirect = SimServer::freeRedirect();
    SimServer sim{{"--auto-grant", "--redirect-uri", redirect}};
    QVERIFY(sim.start());
    const json agent = sim.createTestAgent(); // the user the automatic grant signs in as
    Settings settings(dir.filePath("NELD.ini"));
    settings.setValue("keyring", "backend", "file");
    settings.setValue("keyring", "file", dir.filePath("secrets"));
    settings.setValue("journal", "file", dir.filePath("journal.jsonl"));
    SessionConfig c;
    c.sandbox = true;
    c.agent = true;
    c.baseUrl = sim.baseUrl();
    c.clientId = SimServer::clientId();
    c.clientSecret = SimServer::clientSecret();
    c.serverToken = SimServer::serverToken();
    c.redirectUri = redirect;
    VatSession session(settings, c);
    auto seam = std::make_shared<AutoGrantSeam>();
    session.seam = seam;
    const SimServer::Tokens narrow = sim.signIn(agent, "read:vat", redirect);
    session.row(VatScope::Read) = {"2", QString(), narrow.access, narrow.refresh};
    const QString arn = QString::fromStdString(agent["agentServicesAccountNumber"]);

    const InvitationsResult first = ListInvitations(session, arn);
    QVERIFY2(first.ok(), qPrintable(AgentAuthorisationFailure(first, arn)));
    QCOMPARE(first.status, 204); // a new agent has made no requests
    QCOMPARE(seam->runs, 1);
    QVERIFY(session.row(VatScope::Read)[2] != narrow.access);
    QVERIFY(ListInvitations(session, arn).ok());
    QCOMPARE(seam->runs, 1);

    // Not an agent's session, or no account number: nothing is sent, and the sentence says why.
    session.setAgent(false);
    const InvitationsResult business = ListInvitations(session, arn);
    QCOMPARE(business.status, 0);
    QVERIFY(AgentAuthorisationFailure(business, arn).contains("[user] type=agent"));
    session.setAgent(true);
    QVERIFY(AgentAuthorisationFailure(ListInvitations(session, "ARN123"), "ARN123").contains("not an agent services account number"));
  }
};

QTEST_GUILESS_MAIN(AgentAuthorisationTest)
#include "tst_agent_authorisation.moc"
