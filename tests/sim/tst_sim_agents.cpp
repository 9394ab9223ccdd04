// hmrc-sim's Agent Authorisation API over loopback HTTP: every answer held against HMRC's own
// definition (the status codes each route may give, the required members and status values of a
// request), the refusals the definition names, and a request's life: accepted (the agent's VAT
// calls for the client then succeed, until it de-authorises), refused, cancelled, expired.
#include "common/SimServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using json = nlohmann::ordered_json;
using Reply = SimServer::Reply;

namespace {

const QByteArray kAccept = "application/vnd.hmrc.2.0+json";
const QString kAgentScopes = "read:vat read:sent-invitations write:sent-invitations write:cancel-invitations "
                             "read:check-relationship write:relationships";

QString str(const json &j, const char *key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}

// What the definition says, read from its text: the status codes of each route ("POST
// /agents/{arn}/invitations" -> codes), a request's required members and its status values.
struct Definition {
  QMap<QString, QStringList> codes;
  QStringList required, statuses, errorRequired;

  bool load(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QStringList lines = QString::fromUtf8(f.readAll()).remove('\r').split('\n');
    auto indent = [](const QString &l) { return int(l.size() - l.trimmed().size()); };
    static const QRegularExpression code("^'([0-9]{3})':$");
    QString route, block, property;
    bool inPaths = false;
    for (int i = 0; i < lines.size(); ++i) {
      const QString &l = lines[i];
      const QString t = l.trimmed();
      if (t.isEmpty()) continue;
      if (indent(l) == 0) inPaths = t == "paths:";
      if (inPaths) {
        if (indent(l) == 2) route = t.chopped(1);
        else if (indent(l) == 4) block = t.chopped(1).toUpper() + ' ' + route;
        else if (indent(l) == 8 && code.match(t).hasMatch()) codes[block] << code.match(t).captured(1);
        continue;
      }
      if (indent(l) == 4) block = t.chopped(1);
      if (block == "AgentsInvitationsResponse" || block == "Error") {
        if (indent(l) == 6) property = t;
        else if (property == "required:" && t.startsWith("- "))
          (block == "Error" ? errorRequired : required) << t.mid(2);
        if (indent(l) == 8 && t.endsWith(':')) property = t.chopped(1);
        if (property == "status" && t.startsWith("\"")) statuses << t.section('"', 1, 1);
      }
    }
    return !codes.isEmpty() && !required.isEmpty() && !statuses.isEmpty();
  }
};

} // namespace

class SimAgentsTest : public QObject {
  Q_OBJECT
  SimServer sim;
  Definition def;
  json agent;
  QString arn, token;

  // A call of the API as the agent (or with the token given), checked against the definition: the
  // status is one the route may give, an error carries the members the definition requires.
  Reply api(const QByteArray &method, const QString &rest, const json &body = json(), const QString &withToken = {},
            const QByteArray &accept = kAccept, const QString &asArn = {}) {
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + (withToken.isEmpty() ? token : withToken).toLatin1()}};
    if (!accept.isEmpty()) headers.append({"Accept", accept});
    if (!body.is_null()) headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    const QString path = "agents/" + (asArn.isEmpty() ? arn : asArn) + rest;
    const Reply r = sim.request(QString::fromLatin1(method), path, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()), headers);
    QString route = "/agents/{arn}" + rest;
    route.replace(QRegularExpression("/invitations/[^/]+$"), "/invitations/{invitationId}");
    const QStringList allowed = def.codes.value(QString(method) + ' ' + route);
    if (!allowed.contains(QString::number(r.status)))
      qWarning("%s %s answered %d, which the definition does not list (%s)", method.constData(), qPrintable(route), r.status,
               qPrintable(allowed.join(',')));
    answerMatches = allowed.contains(QString::number(r.status));
    if (r.status >= 400) {
      const json e = json::parse(r.body.toStdString(), nullptr, false);
      for (const QString &m : def.errorRequired)
        answerMatches = answerMatches && e.is_object() && e.contains(m.toStdString()) && e[m.toStdString()].is_string();
    }
    return r;
  }
  bool answerMatches = false;

  // A request's members against the definition's AgentsInvitationsResponse.
  QString invitationProblem(const json &i) {
    for (const QString &m : def.required)
      if (!i.contains(m.toStdString())) return "no " + m;
    if (!def.statuses.contains(str(i, "status"))) return "status " + str(i, "status");
    const json::json_pointer href("/_links/self/href");
    if (!i.contains(href) || !i.at(href).is_string() || !i["service"].is_array() || i["service"].size() > 1) return "links or service";
    if (i.contains("expiresOn") && !QDate::fromString(str(i, "expiresOn"), Qt::ISODate).isValid()) return "expiresOn";
    return {};
  }

  static json vatRequest(const QString &vrn, const QString &date, const char *clientType = "business") {
    json j = {{"service", "MTD-VAT"}};
    if (clientType) j["clientType"] = clientType;
    j["clientIdType"] = "vrn";
    j["clientId"] = vrn.toStdString();
    if (!date.isEmpty()) j["knownFact"] = date.toStdString();
    return j;
  }
  static QString idOf(const Reply &r) { return QString::fromLatin1(r.location).section('/', -1); }

  // A new business and the agent's request to it; the id of the request (empty on failure).
  QString newRequest(json *business = nullptr) {
    const json b = sim.createTestUser();
    if (business) *business = b;
    const Reply r = api("POST", "/invitations", vatRequest(str(b, "vrn"), str(b, "vatRegistrationDate")));
    return r.status == 204 ? idOf(r) : QString();
  }
  json invitation(const QString &id) {
    const Reply r = api("GET", "/invitations/" + id);
    return json::parse(r.body.toStdString(), nullptr, false);
  }
  int obligationsStatus(const QString &vrn) {
    const QString from = QDate::currentDate().addDays(-300).toString(Qt::ISODate), to = QDate::currentDate().toString(Qt::ISODate);
    return sim.request("GET", "organisations/vat/" + vrn + "/obligations?from=" + from + "&to=" + to, {},
                       {{"Accept", "application/vnd.hmrc.1.0+json"}, {"Authorization", "Bearer " + token.toLatin1()}})
        .status;
  }

private slots:
  void initTestCase() {
    QVERIFY(def.load(qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/tests/sim/fixtures/agent-authorisation-api-2.0.yaml"));
    QVERIFY(sim.start());
    agent = sim.createTestAgent();
    arn = str(agent, "agentServicesAccountNumber");
    token = sim.signIn(agent, kAgentScopes).access;
    QVERIFY(!token.isEmpty());
  }

  // A test business carries its VAT registration date, and HMRC's test-support route gives it too.
  void knownFactOfATestBusiness() {
    const json b = sim.createTestUser();
    const QString date = str(b, "vatRegistrationDate");
    QVERIFY(QDate::fromString(date, Qt::ISODate).isValid());
    const auto headers = QList<QPair<QByteArray, QByteArray>>{{"Accept", "application/vnd.hmrc.1.0+json"},
                                                             {"Authorization", "Bearer " + SimServer::serverToken().toLatin1()}};
    const Reply r = sim.request("GET", "agent-authorisation-test-support/known-facts/mtd-vat/vrn/" + str(b, "vrn"), {}, headers);
    QCOMPARE(r.status, 200);
    QCOMPARE(str(json::parse(r.body.toStdString()), "vatRegistrationDate"), date);
    QCOMPARE(sim.request("GET", "agent-authorisation-test-support/known-facts/mtd-vat/vrn/123456789", {}, headers).status, 404);
  }

  // A request accepted by the client: listed with its status, the agent's VAT calls for the client
  // succeed, the relationship is active, a second request is refused; de-authorising ends it all.
  void acceptedThenDeauthorised() {
    json b;
    const QString id = newRequest(&b);
    QVERIFY(answerMatches);
    QVERIFY(!id.isEmpty());
    const QString vrn = str(b, "vrn"), date = str(b, "vatRegistrationDate");
    json pending = invitation(id);
    QVERIFY(answerMatches);
    QCOMPARE(invitationProblem(pending), QString());
    QCOMPARE(str(pending, "status"), QString("Pending"));
    QCOMPARE(str(pending, "expiresOn"), QDate::currentDate().addDays(21).toString(Qt::ISODate));
    QVERIFY(QUrl(str(pending, "clientActionUrl")).isValid() && str(pending, "clientActionUrl").contains(id));
    QCOMPARE(str(pending["_links"]["self"], "href"), "/agents/" + arn + "/invitations/" + id);

    // A second request while the first waits: refused, with the pending one's address.
    Reply again = api("POST", "/invitations", vatRequest(vrn, date));
    QVERIFY(answerMatches);
    QCOMPARE(again.status, 403);
    QVERIFY(again.body.contains("DUPLICATE_AUTHORISATION_REQUEST"));
    QCOMPARE(idOf(again), id);

    QCOMPARE(obligationsStatus(vrn), 403);
    QCOMPARE(api("POST", "/relationships", vatRequest(vrn, date, nullptr)).status, 404);
    QVERIFY(answerMatches);
    QVERIFY(sim.respondToInvitation(id, true));
    QCOMPARE(str(invitation(id), "status"), QString("Accepted"));
    QVERIFY(!invitation(id).contains("clientActionUrl"));
    QCOMPARE(obligationsStatus(vrn), 200);
    QCOMPARE(api("POST", "/relationships", vatRequest(vrn, date, nullptr)).status, 204);
    QVERIFY(answerMatches);
    again = api("POST", "/invitations", vatRequest(vrn, date));
    QCOMPARE(again.status, 403);
    QVERIFY(again.body.contains("ALREADY_AUTHORISED"));

    const Reply listed = api("GET", "/invitations");
    QVERIFY(answerMatches);
    QCOMPARE(listed.status, 200);
    const json list = json::parse(listed.body.toStdString());
    QVERIFY(list.is_array() && !list.empty());
    for (const json &i : list) QCOMPARE(invitationProblem(i), QString());

    QCOMPARE(api("PUT", "/deauthorise-client", vatRequest(vrn, {})).status, 204);
    QVERIFY(answerMatches);
    QCOMPARE(str(invitation(id), "status"), QString("Deauthorised"));
    QCOMPARE(obligationsStatus(vrn), 403);
    const Reply none = api("PUT", "/deauthorise-client", vatRequest(vrn, {}));
    QVERIFY(answerMatches);
    QCOMPARE(none.status, 403);
    QVERIFY(none.body.contains("NO_RELATIONSHIP"));
  }

  // Refused, cancelled and expired requests: the status each ends in, and that none can be answered
  // or cancelled again.
  void requestsThatEndWithoutAuthorisation() {
    const QString refused = newRequest(), cancelled = newRequest(), lapsing = newRequest();
    QVERIFY(!refused.isEmpty() && !cancelled.isEmpty() && !lapsing.isEmpty());
    QVERIFY(sim.respondToInvitation(refused, false));
    QCOMPARE(str(invitation(refused), "status"), QString("Rejected"));
    QVERIFY(!sim.respondToInvitation(refused, true));

    QCOMPARE(api("DELETE", "/invitations/" + cancelled).status, 204);
    QVERIFY(answerMatches);
    QCOMPARE(str(invitation(cancelled), "status"), QString("Cancelled"));
    const Reply twice = api("DELETE", "/invitations/" + cancelled);
    QVERIFY(answerMatches);
    QCOMPARE(twice.status, 403);
    QVERIFY(twice.body.contains("INVALID_INVITATION_STATUS"));
    QCOMPARE(api("DELETE", "/invitations/CNOSUCHREQUEST").status, 404);
    QVERIFY(answerMatches);

    // On the 21st day the request still stands; on the 22nd it has expired.
    QVERIFY(sim.advanceClock(21));
    QCOMPARE(str(invitation(lapsing), "status"), QString("Pending"));
    QVERIFY(sim.advanceClock(1));
    QCOMPARE(str(invitation(lapsing), "status"), QString("Expired"));
    QVERIFY(!sim.respondToInvitation(lapsing, true));
    // Past 30 days the list no longer holds them (a new agent has none at all: 204).
    QVERIFY(sim.advanceClock(9));
    const Reply listed = api("GET", "/invitations");
    QVERIFY(answerMatches);
    for (const json &i : json::parse(listed.status == 200 ? listed.body.toStdString() : "[]"))
      QVERIFY(QString::fromStdString(i.at(json::json_pointer("/_links/self/href")).get<std::string>()).section('/', -1) != lapsing);
    const json other = sim.createTestAgent();
    const Reply empty = api("GET", "/invitations", json(), sim.signIn(other, kAgentScopes).access, kAccept,
                            str(other, "agentServicesAccountNumber"));
    QCOMPARE(empty.status, 204);
    QVERIFY(answerMatches);
  }

  void refusals_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("body"); // "KNOWN" stands for a correct request for a new business
    QTest::addColumn<QString>("who");  // agent, other-arn, business, read-only
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QString known = "KNOWN";
    QTest::newRow("wrong registration date") << QByteArray("POST") << "/invitations" << "WRONG-DATE" << "agent" << kAccept << 403 << "VAT_REG_DATE_DOES_NOT_MATCH";
    QTest::newRow("no such business") << QByteArray("POST") << "/invitations" << R"({"service":"MTD-VAT","clientType":"business","clientIdType":"vrn","clientId":"100000001","knownFact":"2020-01-01"})" << "agent" << kAccept << 403 << "CLIENT_REGISTRATION_NOT_FOUND";
    QTest::newRow("VAT number form") << QByteArray("POST") << "/invitations" << R"({"service":"MTD-VAT","clientType":"business","clientIdType":"vrn","clientId":"12AB","knownFact":"2020-01-01"})" << "agent" << kAccept << 400 << "CLIENT_ID_FORMAT_INVALID";
    QTest::newRow("date form") << QByteArray("POST") << "/invitations" << R"({"service":"MTD-VAT","clientType":"business","clientIdType":"vrn","clientId":"100000001","knownFact":"01/01/2020"})" << "agent" << kAccept << 400 << "VAT_REG_DATE_FORMAT_INVALID";
    QTest::newRow("service") << QByteArray("POST") << "/invitations" << R"({"service":"MTD-VAT-X","clientType":"business","clientIdType":"vrn","clientId":"100000001","knownFact":"2020-01-01"})" << "agent" << kAccept << 400 << "SERVICE_NOT_SUPPORTED";
    QTest::newRow("client type") << QByteArray("POST") << "/invitations" << R"({"service":"MTD-VAT","clientType":"trust","clientIdType":"vrn","clientId":"100000001","knownFact":"2020-01-01"})" << "agent" << kAccept << 400 << "CLIENT_TYPE_NOT_SUPPORTED";
    QTest::newRow("relationship, wrong date") << QByteArray("POST") << "/relationships" << "WRONG-DATE" << "agent" << kAccept << 403 << "VAT_REG_DATE_DOES_NOT_MATCH";
    QTest::newRow("version 1.0") << QByteArray("GET") << "/invitations" << "" << "agent" << QByteArray("application/vnd.hmrc.1.0+json") << 400 << "BAD_REQUEST";
    QTest::newRow("no accept") << QByteArray("GET") << "/invitations" << "" << "agent" << QByteArray() << 406 << "ACCEPT_HEADER_INVALID";
    QTest::newRow("another agency") << QByteArray("POST") << "/invitations" << known << "other-arn" << kAccept << 403 << "NO_PERMISSION_ON_AGENCY";
    QTest::newRow("not an agent") << QByteArray("GET") << "/invitations" << "" << "business" << kAccept << 403 << "NOT_AN_AGENT";
    QTest::newRow("scope") << QByteArray("POST") << "/invitations" << known << "read-only" << kAccept << 403 << "INVALID_SCOPE";
    QTest::newRow("no token") << QByteArray("GET") << "/invitations" << "" << "nobody" << kAccept << 401 << "UNAUTHORIZED";
  }
  void refusals() {
    QFETCH(QByteArray, method);
    QFETCH(QString, rest);
    QFETCH(QString, body);
    QFETCH(QString, who);
    QFETCH(QByteArray, accept);
    QFETCH(int, status);
    QFETCH(QString, code);
    json request;
    if (body == "KNOWN" || body == "WRONG-DATE") {
      const json b = sim.createTestUser();
      const QDate date = QDate::fromString(str(b, "vatRegistrationDate"), Qt::ISODate);
      request = vatRequest(str(b, "vrn"), (body == "KNOWN" ? date : date.addDays(1)).toString(Qt::ISODate),
                           rest == "/relationships" ? nullptr : "business");
    } else if (!body.isEmpty()) {
      request = json::parse(body.toStdString());
    }
    QString withToken = token, asArn = arn;
    if (who == "other-arn") asArn = "XARN9999998";
    if (who == "business") withToken = sim.signIn(sim.createTestUser(), kAgentScopes).access;
    if (who == "read-only") withToken = sim.signIn(agent, "read:vat").access;
    if (who == "nobody") withToken = "not-a-token";
    const Reply r = api(method, rest, request, withToken, accept, asArn);
    QCOMPARE(r.status, status);
    QCOMPARE(str(json::parse(r.body.toStdString(), nullptr, false), "code"), code);
    QVERIFY(answerMatches);
  }
};

QTEST_GUILESS_MAIN(SimAgentsTest)
#include "tst_sim_agents.moc"
