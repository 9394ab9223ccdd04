// Drives hmrc-sim over loopback HTTP as the desktop program and the authority's peers would.
#include "Money.h"
#include "common/SimServer.h"

#include <QCryptographicHash>
#include <QDate>
#include <QEventLoop>
#include <QFile>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using json = nlohmann::ordered_json;
#define JCOMPARE(a, b) QCOMPARE(QString::fromStdString(json(a).dump()), QString::fromStdString(json(b).dump()))

namespace {

struct Http {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;
  // Parsed once and kept, so that references into it stay valid for the life of the answer.
  const json &j() const {
    if (!parsed)
      parsed = json::parse(body.toStdString(), nullptr, false);
    return *parsed;
  }
  mutable std::optional<json> parsed;
  QByteArray header(const QByteArray &name) const {
    for (const auto &h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0)
        return h.second;
    return {};
  }
  QUrlQuery locationQuery() const { return QUrlQuery(QUrl(QString::fromUtf8(header("Location")))); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

Http call(const QByteArray &method, const QString &url, const QByteArray &body = {}, const Headers &headers = {}) {
  QNetworkAccessManager nam;
  QNetworkRequest req{QUrl(url)};
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto &h : headers)
    req.setRawHeader(h.first, h.second);
  std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(req, method, body));
  QSignalSpy done(reply.get(), &QNetworkReply::finished);
  if (!reply->isFinished())
    done.wait(15000);
  Http h;
  h.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  h.error = reply->error();
  h.body = reply->readAll();
  h.headers = reply->rawHeaderPairs();
  return h;
}

const char *const kHiddenInput = "<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\"";
const char *const kTicketInput = "name=\"ticket\" value=\"([^\"]*)\"";
const QByteArray kAccept = "application/vnd.hmrc.1.0+json";

Headers api(const QString &token, Headers extra = {}) {
  Headers h{{"Accept", kAccept}};
  if (!token.isNull())
    h.append({"Authorization", "Bearer " + token.toLatin1()});
  return h + extra;
}

QByteArray form(const QList<QPair<QString, QString>> &fields) {
  QByteArray out;
  for (const auto &f : fields)
    out += (out.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(f.first) + '=' + QUrl::toPercentEncoding(f.second);
  return out;
}

QString vrnOf(const json &user) { return QString::fromStdString(user.value("vrn", std::string())); }

json validReturn(const QString &periodKey) {
  return {{"periodKey", periodKey.toStdString()}, {"vatDueSales", 1234.50}, {"vatDueAcquisitions", 10.25},
          {"totalVatDue", 1244.75},  {"vatReclaimedCurrPeriod", 300.00},  {"netVatDue", 944.75},
          {"totalValueSalesExVAT", 6172}, {"totalValuePurchasesExVAT", 1500},
          {"totalValueGoodsSuppliedExVAT", 0}, {"totalAcquisitionsExVAT", 51}, {"finalised", true}};
}

// The open obligation whose period has ended, from the default 90-day window.
json obligationsIn90Days(SimServer &sim, const QString &vrn, const QString &token) {
  const QDate today = QDate::currentDate();
  Http h = call("GET", sim.baseUrl() + "organisations/vat/" + vrn + "/obligations?from=" +
                           today.addDays(-90).toString(Qt::ISODate) + "&to=" + today.toString(Qt::ISODate),
                {}, api(token));
  return h.status == 200 ? h.j()["obligations"] : json::array();
}

QString openEndedKey(const json &obligations) {
  for (const auto &o : obligations)
    if (o["status"] == "O" && QDate::fromString(QString::fromStdString(o["end"]), Qt::ISODate) < QDate::currentDate())
      return QString::fromStdString(o["periodKey"]);
  return {};
}

} // namespace

class TestHmrcSim : public QObject {
  Q_OBJECT
  std::unique_ptr<SimServer> m_sim;  // sign-in through the HTML forms
  std::unique_ptr<SimServer> m_auto; // --auto-grant

  struct Session {
    json user;
    QString vrn, read, write;
  };
  Session session(SimServer &sim) {
    Session s;
    s.user = sim.createTestUser();
    s.vrn = vrnOf(s.user);
    s.read = sim.signIn(s.user, "read:vat").access;
    s.write = sim.signIn(s.user, "write:vat").access;
    return s;
  }
  QString authorizeUrl(SimServer &sim, const QString &scope, const QString &redirect, const QString &extra = {}) {
    return sim.baseUrl() + "oauth/authorize?response_type=code&client_id=" + SimServer::clientId() + "&scope=" +
           scope + "&redirect_uri=" + QUrl::toPercentEncoding(redirect) + extra;
  }
  Http tokenCall(SimServer &sim, const QList<QPair<QString, QString>> &fields) {
    return call("POST", sim.baseUrl() + "oauth/token", form(fields),
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  }

  // A full, valid DESKTOP_APP_DIRECT header set.
  static QMap<QString, QString> fullHeaderSet() {
    return {
        {"Gov-Client-Connection-Method", "DESKTOP_APP_DIRECT"},
        {"Gov-Client-Device-ID", "beec798b-b366-47fa-b1f8-92cede14a1ce"},
        {"Gov-Client-Local-IPs", "10.1.2.3,fe80%3A%3A1"},
        {"Gov-Client-Local-IPs-Timestamp", "2024-01-01T10:00:00.123Z"},
        {"Gov-Client-MAC-Addresses", "00%3A1A%3A2B%3A3C%3A4D%3A5E"},
        {"Gov-Client-Multi-Factor", "type=TOTP&timestamp=2024-01-01T10%3A00Z&unique-reference=abc123"},
        {"Gov-Client-Screens", "width=1920&height=1080&scaling-factor=1.0&colour-depth=32"},
        {"Gov-Client-Timezone", "UTC+01:00"},
        {"Gov-Client-User-Agent", "os-family=Linux&os-version=6.1&device-manufacturer=Dell%20Inc.&device-model=OptiPlex"},
        {"Gov-Client-User-IDs", "os=alice"},
        {"Gov-Client-Window-Size", "width=1256&height=803"},
        {"Gov-Vendor-License-IDs", "NELD=0123456789abcdef0123456789abcdef"},
        {"Gov-Vendor-Product-Name", "NELD"},
        {"Gov-Vendor-Version", "NELD=3.17"}};
  }
  // The validator's answer for a request carrying the headers of `set` (an empty value is sent
  // empty); an empty object when the answer lacks its status 200, spec version or message.
  json validate(const QMap<QString, QString> &set) {
    Headers h = api(SimServer::serverToken());
    for (auto it = set.begin(); it != set.end(); ++it) {
      QByteArray value = it.value().toLatin1();
      if (value.isNull())
        value = QByteArray(""); // QNetworkRequest leaves out a header whose value is null, not one that is empty
      h.append({it.key().toLatin1(), value});
    }
    Http r = call("GET", m_sim->baseUrl() + "test/fraud-prevention-headers/validate", {}, h);
    const json j = r.status == 200 ? r.j() : json();
    if (!j.is_object() || !j.value("specVersion", json()).is_string() || !j.value("message", json()).is_string())
      return json::object();
    return j;
  }
  // The headers named by the answer's errors and warnings ("(malformed)" for an entry without a
  // code and message).
  static QStringList flaggedBy(const json &j) {
    QStringList named;
    for (const char *list : {"errors", "warnings"})
      for (const auto &e : j.value(list, json::array())) {
        if (!e.value("code", json()).is_string() || !e.value("message", json()).is_string())
          named << "(malformed)";
        for (const auto &n : e.value("headers", json::array()))
          named << QString::fromStdString(n);
      }
    return named;
  }

private slots:
  void initTestCase() {
    m_sim = std::make_unique<SimServer>(QStringList{"--redirect-uri", "http://localhost:8080", "--redirect-uri",
                                                    "http://localhost:18080"});
    m_auto = std::make_unique<SimServer>(QStringList{"--auto-grant"});
    QVERIFY(m_sim->start());
    QVERIFY(m_auto->start());
  }

  void moneyIsExact_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<qlonglong>("pence");
    QTest::newRow("two decimals") << "1234.50" << int(sim::MoneyParse::Ok) << 123450LL;
    QTest::newRow("negative") << "-100.45" << int(sim::MoneyParse::Ok) << -10045LL;
    QTest::newRow("exponent") << "1.5e3" << int(sim::MoneyParse::Ok) << 150000LL;
    QTest::newRow("trailing zeros") << "5.1000" << int(sim::MoneyParse::Ok) << 510LL;
    QTest::newRow("0.1+0.2 style") << "0.30" << int(sim::MoneyParse::Ok) << 30LL;
    QTest::newRow("three decimals") << "1.005" << int(sim::MoneyParse::TooPrecise) << 0LL;
    QTest::newRow("empty") << "" << int(sim::MoneyParse::NotNumeric) << 0LL;
    QTest::newRow("thousands separator") << "1,234.50" << int(sim::MoneyParse::NotNumeric) << 0LL;
    QTest::newRow("blank") << " 12" << int(sim::MoneyParse::NotNumeric) << 0LL;
    QTest::newRow("huge") << "1e30" << int(sim::MoneyParse::OutOfRange) << 0LL;
  }
  void moneyIsExact() {
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(qlonglong, pence);
    const auto m = sim::parsePence(text.toStdString());
    QCOMPARE(int(m.status), status);
    if (m.status == sim::MoneyParse::Ok)
      QCOMPARE(qlonglong(m.pence), pence);
  }

  // The demo's update server: a control file only when asked for, with a checksum of its download.
  void updateControlFile() {
    QCOMPARE(call("GET", m_sim->baseUrl() + "update/NELD.inf").status, 404);
    SimServer sim({"--update-version", "3.18.0"});
    QVERIFY(sim.start());
    const Http inf = call("GET", sim.baseUrl() + "update/NELD.inf");
    QCOMPARE(inf.status, 200);
    const QStringList lines = QString::fromUtf8(inf.body).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.contains("version=3.18.0"));
    const QString download = lines.filter(QRegularExpression("^download_url=")).value(0).mid(13);
    const Http file = call("GET", download);
    QCOMPARE(file.status, 200);
    QVERIFY(lines.contains("sha256=" + QCryptographicHash::hash(file.body, QCryptographicHash::Sha256).toHex()));
    QProcess bad;
    bad.start(qEnvironmentVariable("HMRC_SIM"), {"--port", "0", "--update-version", "3.x"});
    QVERIFY(bad.waitForFinished(10000));
    QCOMPARE(bad.exitCode(), 2);
  }

  void testUserHasTheAuthorityMembers() {
    const json u = m_sim->createTestUser();
    QVERIFY(QRegularExpression("^\\d{12}$").match(QString::fromStdString(u.value("userId", ""))).hasMatch());
    QVERIFY(QRegularExpression("^[A-Za-z0-9]{12}$").match(QString::fromStdString(u.value("password", ""))).hasMatch());
    QVERIFY(QRegularExpression("^\\d{9}$").match(vrnOf(u)).hasMatch());
    QVERIFY(u["userFullName"].is_string() && u["emailAddress"].is_string());
    const auto &addr = u["organisationDetails"]["address"];
    QVERIFY(u["organisationDetails"]["name"].is_string());
    QVERIFY(addr["line1"].is_string() && addr["line2"].is_string() && addr["postcode"].is_string());
    QVERIFY(vrnOf(m_sim->createTestUser()) != vrnOf(u));
    // Application-restricted: the server token is required.
    Http h = call("POST", m_sim->baseUrl() + "create-test-user/organisations", "{\"serviceNames\":[\"mtd-vat\"]}",
                  {{"Accept", kAccept}, {"Authorization", "Bearer wrong"}, {"Content-Type", "application/json"}});
    QCOMPARE(h.status, 401);
    JCOMPARE(h.j()["code"], "INVALID_CREDENTIALS");
  }

  // Agents as HMRC's sandbox has them: a test agent with an agent services account signs in with
  // its own user ID, and its token serves the clients who authorised it and no one else.
  void agentActsForAuthorisedClientsOnly() {
    const json agent = m_sim->createTestAgent();
    auto text = [](const json &j, const char *k) { return QString::fromStdString(j.value(k, std::string())); };
    QVERIFY(QRegularExpression("^\\d{12}$").match(text(agent, "userId")).hasMatch());
    QVERIFY(QRegularExpression("^[A-Za-z0-9]{12}$").match(text(agent, "password")).hasMatch());
    QVERIFY(QRegularExpression("^[A-Z]ARN\\d{7}$").match(text(agent, "agentServicesAccountNumber")).hasMatch());
    QVERIFY(!text(agent, "userFullName").isEmpty() && text(agent, "emailAddress").contains('@'));
    QVERIFY(!agent.contains("vrn"));
    const Headers app{{"Accept", kAccept}, {"Content-Type", "application/json"},
                      {"Authorization", "Bearer " + SimServer::serverToken().toLatin1()}};
    QCOMPARE(call("POST", m_sim->baseUrl() + "create-test-user/agents", R"({"serviceNames":["mtd-vat"]})", app).status, 400);

    const json a = m_sim->createTestUser(), b = m_sim->createTestUser(), c = m_sim->createTestUser();
    QVERIFY(m_sim->authoriseAgent(agent, {vrnOf(a), vrnOf(b)}));
    // A request naming a business that does not exist changes nothing, not even for the one that does.
    QVERIFY(!m_sim->authoriseAgent(agent, {vrnOf(c), "000000000"}));
    const SimServer::Tokens t = m_sim->signIn(agent, "read:vat");
    QVERIFY(!t.access.isEmpty());
    auto obligations = [&](const json &client, const QString &token) {
      return call("GET", m_sim->baseUrl() + "organisations/vat/" + vrnOf(client) + "/obligations?status=O", {}, api(token));
    };
    QCOMPARE(obligations(a, t.access).status, 200);
    QCOMPARE(obligations(b, t.access).status, 200);
    const Http refused = obligations(c, t.access);
    QCOMPARE(refused.status, 403);
    JCOMPARE(refused.j()["code"], "CLIENT_OR_AGENT_NOT_AUTHORISED");
    // A business's own token serves that business only, with the same answer for another.
    const SimServer::Tokens own = m_sim->signIn(c, "read:vat");
    QCOMPARE(obligations(c, own.access).status, 200);
    JCOMPARE(obligations(a, own.access).j()["code"], "CLIENT_OR_AGENT_NOT_AUTHORISED");
    // A client that withdraws the authority is refused from then on.
    const Http withdrawn = call("DELETE", m_sim->baseUrl() + "__sim/agents/" + text(agent, "userId") + "/clients",
                                QByteArray::fromStdString(json{{"vrns", {vrnOf(b).toStdString()}}}.dump()),
                                {{"Content-Type", "application/json"}});
    QCOMPARE(withdrawn.status, 200);
    QCOMPARE(obligations(b, t.access).status, 403);
    QCOMPARE(obligations(a, t.access).status, 200);
  }

  // The demo agent: one line at start with its sign-in and three clients (the demo business first),
  // each of whose obligations its token reads; auto-grant signs in as it.
  void demoAgentActsForItsClients() {
    SimServer sim({"--demo-agent", "--auto-grant"});
    QVERIFY(sim.start());
    const QStringList lines = QString::fromUtf8(sim.startOutput()).split('\n').filter(QRegularExpression("^hmrc-sim demo agent "));
    QCOMPARE(lines.size(), 1);
    const auto m = QRegularExpression("^hmrc-sim demo agent (\\d{12}) password (\\S+) arn ([A-Z]ARN\\d{7}) clients "
                                      "(\\d{9}) (\\d{9}) (\\d{9})$").match(lines.first().trimmed());
    QVERIFY2(m.hasMatch(), qPrintable(lines.first()));
    QCOMPARE(m.captured(4), QString("999900001"));
    QVERIFY(m.captured(5) != m.captured(6));
    // Signed in through the forms with the printed password, and through auto-grant: the same agent.
    SimServer forms({"--demo-agent"});
    QVERIFY(forms.start());
    const QString formsLine = QString::fromUtf8(forms.startOutput()).split('\n').filter("demo agent").value(0);
    const json agent{{"userId", m.captured(1).toStdString()}, {"password", m.captured(2).toStdString()}};
    QVERIFY(!forms.signIn(agent, "read:vat").access.isEmpty());
    const SimServer::Tokens t = sim.signIn(json::object(), "read:vat write:vat");
    QVERIFY(!t.access.isEmpty());
    for (int i = 4; i <= 6; ++i) {
      const Http h = call("GET", sim.baseUrl() + "organisations/vat/" + m.captured(i) + "/obligations?status=O", {}, api(t.access));
      QVERIFY2(h.status == 200, qPrintable(m.captured(i) + ": " + QString::number(h.status)));
    }
    QVERIFY(formsLine.startsWith("hmrc-sim demo agent " + m.captured(1) + " password " + m.captured(2)));
  }

  void signInThroughTheFormsEchoesState() {
    const json user = m_sim->createTestUser();
    Http page = call("GET", authorizeUrl(*m_sim, "read:vat", "http://localhost:8080", "&state=a%20b%26c%2Fd"));
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("name=\"password\""));
    QList<QPair<QString, QString>> fields;
    QRegularExpression hidden(kHiddenInput);
    for (auto it = hidden.globalMatch(QString::fromUtf8(page.body)); it.hasNext();) {
      auto m = it.next();
      fields.append({m.captured(1), m.captured(2).replace("&amp;", "&")});
    }
    // A wrong password shows the form again with a message.
    Http wrong = call("POST", m_sim->baseUrl() + "oauth/authorize/signin",
                      form(fields + QList<QPair<QString, QString>>{{"userId", QString::fromStdString(user["userId"])},
                                                                   {"password", "not-the-password"}}),
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(wrong.status, 401);
    QVERIFY(wrong.body.contains("Enter a valid user ID and password"));
    QVERIFY(wrong.header("Location").isEmpty());

    Http grantPage = call("POST", m_sim->baseUrl() + "oauth/authorize/signin",
                          form(fields + QList<QPair<QString, QString>>{{"userId", QString::fromStdString(user["userId"])},
                                                                       {"password", QString::fromStdString(user["password"])}}),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(grantPage.status, 200);
    QVERIFY(grantPage.body.contains("Grant authority"));
    const QString ticket = QRegularExpression(kTicketInput).match(QString::fromUtf8(grantPage.body)).captured(1);
    Http granted = call("POST", m_sim->baseUrl() + "oauth/authorize/grant", form({{"ticket", ticket}, {"decision", "grant"}}),
                        {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(granted.status, 303);
    QVERIFY(granted.header("Location").startsWith("http://localhost:8080"));
    QCOMPARE(granted.locationQuery().queryItemValue("state", QUrl::FullyDecoded), QString("a b&c/d"));
    QVERIFY(!granted.locationQuery().queryItemValue("code").isEmpty());
    // The ticket is spent.
    Http again = call("POST", m_sim->baseUrl() + "oauth/authorize/grant", form({{"ticket", ticket}, {"decision", "grant"}}),
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(again.status, 400);
  }

  void authorizeRefusals_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // empty: no redirect at all
    const QString ok = "&redirect_uri=http%3A%2F%2Flocalhost%3A8080&state=s1";
    QTest::newRow("unknown client") << "response_type=code&client_id=nobody&scope=read:vat" + ok << 400 << "";
    QTest::newRow("unregistered redirect") << "response_type=code&client_id=neld-test-client&scope=read:vat"
                                              "&redirect_uri=http%3A%2F%2Fevil.example%2F" << 400 << "";
    QTest::newRow("bad scope") << "response_type=code&client_id=neld-test-client&scope=write:everything" + ok << 303 << "invalid_scope";
    QTest::newRow("no scope") << "response_type=code&client_id=neld-test-client" + ok << 303 << "invalid_scope";
    QTest::newRow("response type") << "response_type=token&client_id=neld-test-client&scope=read:vat" + ok << 303 << "unsupported_response_type";
    QTest::newRow("plain PKCE") << "response_type=code&client_id=neld-test-client&scope=read:vat&code_challenge=abc&code_challenge_method=plain" + ok << 303 << "invalid_request";
  }
  void authorizeRefusals() {
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QString, error);
    for (SimServer *sim : {m_sim.get(), m_auto.get()}) {
      Http h = call("GET", sim->baseUrl() + "oauth/authorize?" + query);
      QCOMPARE(h.status, status);
      if (error.isEmpty()) {
        QVERIFY(h.header("Location").isEmpty());
      } else {
        QCOMPARE(h.locationQuery().queryItemValue("error"), error);
        QCOMPARE(h.locationQuery().queryItemValue("state"), QString("s1"));
        QVERIFY(!h.locationQuery().hasQueryItem("code"));
      }
    }
  }

  void userDeniesAccess() {
    const json user = m_sim->createTestUser();
    Http page = call("GET", authorizeUrl(*m_sim, "read:vat", "http://localhost:8080"));
    QList<QPair<QString, QString>> fields{{"response_type", "code"}, {"client_id", SimServer::clientId()},
                                          {"scope", "read:vat"}, {"redirect_uri", "http://localhost:8080"},
                                          {"userId", QString::fromStdString(user["userId"])},
                                          {"password", QString::fromStdString(user["password"])}};
    Http grantPage = call("POST", m_sim->baseUrl() + "oauth/authorize/signin", form(fields),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
    const QString ticket = QRegularExpression(kTicketInput).match(QString::fromUtf8(grantPage.body)).captured(1);
    Http denied = call("POST", m_sim->baseUrl() + "oauth/authorize/grant", form({{"ticket", ticket}, {"decision", "deny"}}),
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(denied.status, 303);
    QCOMPARE(denied.locationQuery().queryItemValue("error"), QString("access_denied"));
    QVERIFY(!denied.locationQuery().hasQueryItem("state")); // none was sent
  }

  void tokenEndpointRefusals() {
    SimServer &sim = *m_auto;
    sim.createTestUser();
    auto codeFor = [&](const QString &redirect, const QString &extra = {}) {
      Http h = call("GET", authorizeUrl(sim, "read:vat", redirect, extra));
      return h.locationQuery().queryItemValue("code");
    };
    auto exchange = [&](const QString &code, const QString &redirect, const QString &secret = SimServer::clientSecret(),
                        const QString &verifier = {}) {
      QList<QPair<QString, QString>> f{{"grant_type", "authorization_code"}, {"client_id", SimServer::clientId()},
                                       {"client_secret", secret}, {"redirect_uri", redirect}, {"code", code}};
      if (!verifier.isEmpty())
        f.append({"code_verifier", verifier});
      return tokenCall(sim, f);
    };
    // Reused code.
    const QString code = codeFor("http://localhost:8080");
    Http first = exchange(code, "http://localhost:8080");
    QCOMPARE(first.status, 200);
    const json tok = first.j();
    JCOMPARE(tok["token_type"], "bearer");
    JCOMPARE(tok["expires_in"], 14400);
    JCOMPARE(tok["scope"], "read:vat");
    Http reused = exchange(code, "http://localhost:8080");
    QCOMPARE(reused.status, 400);
    JCOMPARE(reused.j()["error"], "invalid_grant");
    // Redirect URI other than the one the code was issued for.
    Http wrongRedirect = exchange(codeFor("http://localhost:8080"), "http://localhost:9999");
    QCOMPARE(wrongRedirect.status, 400);
    JCOMPARE(wrongRedirect.j()["error"], "invalid_grant");
    // Wrong client secret.
    Http badClient = exchange(codeFor("http://localhost:8080"), "http://localhost:8080", "wrong-secret");
    QCOMPARE(badClient.status, 401);
    JCOMPARE(badClient.j()["error"], "invalid_client");
    // PKCE S256.
    const QString verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const QString challenge = QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QString pkce = "&code_challenge=" + challenge + "&code_challenge_method=S256";
    QCOMPARE(exchange(codeFor("http://localhost:8080", pkce), "http://localhost:8080", SimServer::clientSecret(),
                      "wrong-verifier-wrong-verifier-wrong-verifier").status, 400);
    QCOMPARE(exchange(codeFor("http://localhost:8080", pkce), "http://localhost:8080").status, 400);
    QCOMPARE(exchange(codeFor("http://localhost:8080", pkce), "http://localhost:8080", SimServer::clientSecret(), verifier).status, 200);
    // Refresh: single use, a new pair each time.
    auto refresh = [&](const std::string &rt) {
      return tokenCall(sim, {{"grant_type", "refresh_token"}, {"client_id", SimServer::clientId()},
                             {"client_secret", SimServer::clientSecret()}, {"refresh_token", QString::fromStdString(rt)}});
    };
    Http r1 = refresh(tok["refresh_token"]);
    QCOMPARE(r1.status, 200);
    QVERIFY(r1.j()["refresh_token"] != tok["refresh_token"]);
    QVERIFY(r1.j()["access_token"] != tok["access_token"]);
    JCOMPARE(r1.j()["scope"], "read:vat");
    Http r2 = refresh(tok["refresh_token"]);
    QCOMPARE(r2.status, 400);
    JCOMPARE(r2.j()["error"], "invalid_grant");
    JCOMPARE(refresh(r1.j()["refresh_token"]).status, 200);
  }

  void expiredTokenIsRefused() {
    SimServer sim({"--auto-grant", "--token-ttl", "0"});
    QVERIFY(sim.start());
    const json user = sim.createTestUser();
    const auto tokens = sim.signIn(user, "read:vat");
    QVERIFY(!tokens.access.isEmpty());
    Http h = call("GET", sim.baseUrl() + "organisations/vat/" + vrnOf(user) + "/obligations?status=O", {}, api(tokens.access));
    QCOMPARE(h.status, 401);
    JCOMPARE(h.j()["code"], "INVALID_CREDENTIALS");
    JCOMPARE(h.j()["message"], "Invalid Authentication information provided");
  }

  void accessRefusals_data() {
    QTest::addColumn<QString>("who"); // which token: read, write, app (client credentials), none, bogus
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<QString>("vrn"); // "own", "other" or a literal
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("wrong accept") << "read" << QByteArray("application/json") << "own" << QByteArray("GET") << 406 << "ACCEPT_HEADER_INVALID";
    QTest::newRow("no accept") << "read" << QByteArray() << "own" << QByteArray("GET") << 406 << "ACCEPT_HEADER_INVALID";
    QTest::newRow("missing token") << "none" << kAccept << "own" << QByteArray("GET") << 401 << "MISSING_CREDENTIALS";
    QTest::newRow("bogus token") << "bogus" << kAccept << "own" << QByteArray("GET") << 401 << "INVALID_CREDENTIALS";
    QTest::newRow("read token submits") << "read" << kAccept << "own" << QByteArray("POST") << 403 << "INVALID_SCOPE";
    QTest::newRow("write token reads") << "write" << kAccept << "own" << QByteArray("GET") << 403 << "INVALID_SCOPE";
    QTest::newRow("application's token reads") << "app" << kAccept << "own" << QByteArray("GET") << 403 << "INVALID_SCOPE";
    QTest::newRow("malformed vrn") << "read" << kAccept << "12345678X" << QByteArray("GET") << 400 << "VRN_INVALID";
    QTest::newRow("someone else's vrn") << "read" << kAccept << "other" << QByteArray("GET") << 403 << "CLIENT_OR_AGENT_NOT_AUTHORISED";
  }
  void accessRefusals() {
    QFETCH(QString, who);
    QFETCH(QByteArray, accept);
    QFETCH(QString, vrn);
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QString, code);
    static Session s = session(*m_auto);
    static const QString other = vrnOf(m_auto->createTestUser());
    // A client-credentials token: the application's, with no user behind it.
    static const QString application = QString::fromStdString(
        tokenCall(*m_auto, {{"grant_type", "client_credentials"}, {"client_id", SimServer::clientId()},
                            {"client_secret", SimServer::clientSecret()}})
            .j()
            .value("access_token", std::string()));
    const QString token = who == "read" ? s.read : who == "write" ? s.write : who == "app" ? application
                        : who == "bogus" ? "0123456789abcdef" : QString();
    if (who == "app")
      QVERIFY(!token.isEmpty());
    Headers h;
    if (!accept.isNull())
      h.append({"Accept", accept});
    if (!token.isNull())
      h.append({"Authorization", "Bearer " + token.toLatin1()});
    const QString v = vrn == "own" ? s.vrn : vrn == "other" ? other : vrn;
    const QDate today = QDate::currentDate();
    const QString url = m_auto->baseUrl() + "organisations/vat/" + v +
                        (method == "GET" ? "/obligations?from=" + today.addDays(-90).toString(Qt::ISODate) + "&to=" + today.toString(Qt::ISODate)
                                         : QString("/returns"));
    Http r = call(method, url, method == "POST" ? QByteArray::fromStdString(validReturn("18A1").dump()) : QByteArray(),
                  h + Headers{{"Content-Type", "application/json"}});
    QCOMPARE(r.status, status);
    QCOMPARE(QString::fromStdString(r.j()["code"]), code);
    QVERIFY(r.j()["message"].is_string());
  }

  void freshUserHasUsableHistory() {
    Session s = session(*m_auto);
    const json obs = obligationsIn90Days(*m_auto, s.vrn, s.read);
    QVERIFY(!openEndedKey(obs).isEmpty());
    bool fulfilled = false;
    for (const auto &o : obs)
      if (o["status"] == "F") {
        fulfilled = true;
        QVERIFY(o["received"].is_string());
        const QString key = QString::fromStdString(o["periodKey"]);
        Http view = call("GET", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/returns/" + QUrl::toPercentEncoding(key), {}, api(s.read));
        QCOMPARE(view.status, 200);
      }
    QVERIFY(fulfilled);
    // Two years of history, one period key with a '#', every filed return arithmetically sound.
    const QDate today = QDate::currentDate();
    QStringList keys;
    for (int year = 0; year < 2; ++year) {
      Http h = call("GET", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/obligations?from=" +
                               today.addDays(-365 * (year + 1)).toString(Qt::ISODate) + "&to=" + today.addDays(-365 * year).toString(Qt::ISODate),
                    {}, api(s.read));
      QCOMPARE(h.status, 200);
      for (const auto &o : h.j()["obligations"])
        keys << QString::fromStdString(o["periodKey"]);
    }
    QVERIFY(keys.contains("#001"));
    Http view = call("GET", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/returns/%23001", {}, api(s.read));
    QCOMPARE(view.status, 200);
    const json r = view.j();
    auto p = [&](const char *k) { return sim::parsePence(r[k].dump()).pence; };
    QCOMPARE(p("totalVatDue"), p("vatDueSales") + p("vatDueAcquisitions"));
    QCOMPARE(p("netVatDue"), std::abs(p("totalVatDue") - p("vatReclaimedCurrPeriod")));
    // Liabilities and payments of the last year exist.
    for (const char *what : {"liabilities", "payments"}) {
      Http h = call("GET", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/" + what + "?from=" +
                               today.addDays(-365).toString(Qt::ISODate) + "&to=" + today.toString(Qt::ISODate), {}, api(s.read));
      QCOMPARE(h.status, 200);
      QVERIFY(!h.j()[what].empty());
    }
  }

  void dateRules_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("obligations bad from") << "obligations?from=2024-13-01&to=2024-12-31" << 400 << "INVALID_DATE_FROM";
    QTest::newRow("obligations missing to") << "obligations?from=2024-01-01" << 400 << "INVALID_DATE_TO";
    QTest::newRow("obligations to before from") << "obligations?from=2024-06-01&to=2024-05-01" << 400 << "INVALID_DATE_RANGE";
    QTest::newRow("obligations 367 days") << "obligations?from=2023-01-01&to=2024-01-03" << 400 << "INVALID_DATE_RANGE";
    QTest::newRow("obligations bad status") << "obligations?from=2024-01-01&to=2024-03-01&status=X" << 400 << "INVALID_STATUS";
    QTest::newRow("obligations none in range") << "obligations?from=2001-01-01&to=2001-12-31" << 404 << "NOT_FOUND";
    QTest::newRow("liabilities bad from") << "liabilities?from=01-01-2024&to=2024-03-01" << 400 << "DATE_FROM_INVALID";
    QTest::newRow("liabilities future to") << "liabilities?from=2024-01-01&to=2999-01-01" << 400 << "DATE_TO_INVALID";
    QTest::newRow("payments 366 days") << "payments?from=2023-01-01&to=2024-01-02" << 400 << "DATE_RANGE_INVALID";
    QTest::newRow("view bad period key") << "returns/ABCDE" << 400 << "PERIOD_KEY_INVALID";
    QTest::newRow("view unknown period key") << "returns/99Z9" << 404 << "NOT_FOUND";
  }
  void dateRules() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    static Session s = session(*m_auto);
    Http h = call("GET", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/" + path, {}, api(s.read));
    QCOMPARE(h.status, status);
    QCOMPARE(QString::fromStdString(h.j()["code"]), code);
  }

  void submitRules_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QByteArray>("value"); // JSON text; empty: member left out
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("errorCode"); // in errors[0], when an array is expected
    QTest::newRow("numbers accepted") << "" << QByteArray() << 201 << "" << "";
    QTest::newRow("one decimal accepted") << "vatDueSales" << QByteArray("1234.5") << 201 << "" << "";
    QTest::newRow("whole pounds with zero pence") << "totalValueSalesExVAT" << QByteArray("6172.00") << 201 << "" << "";
    QTest::newRow("box 3 not box 1 + box 2") << "vatDueAcquisitions" << QByteArray("10.26") << 400 << "VAT_TOTAL_VALUE" << "";
    QTest::newRow("box 5 not |box 3 - box 4|") << "netVatDue" << QByteArray("944.74") << 400 << "VAT_NET_VALUE" << "";
    QTest::newRow("amount as a string") << "vatDueSales" << QByteArray("\"1234.50\"") << 400 << "INVALID_REQUEST" << "INVALID_MONETARY_AMOUNT";
    QTest::newRow("empty string") << "vatDueAcquisitions" << QByteArray("\"\"") << 400 << "INVALID_REQUEST" << "INVALID_MONETARY_AMOUNT";
    QTest::newRow("not a number") << "vatDueAcquisitions" << QByteArray("true") << 400 << "INVALID_REQUEST" << "INVALID_NUMERIC_VALUE";
    QTest::newRow("three decimals") << "vatReclaimedCurrPeriod" << QByteArray("300.001") << 400 << "INVALID_REQUEST" << "INVALID_MONETARY_AMOUNT";
    QTest::newRow("pence in box 6") << "totalValueSalesExVAT" << QByteArray("6172.50") << 400 << "INVALID_REQUEST" << "INVALID_MONETARY_AMOUNT";
    QTest::newRow("negative box 5") << "netVatDue" << QByteArray("-944.75") << 400 << "INVALID_REQUEST" << "INVALID_MONETARY_AMOUNT";
    QTest::newRow("box 1 too large") << "vatDueSales" << QByteArray("10000000000000.00") << 400 << "INVALID_REQUEST" << "INVALID_MONETARY_AMOUNT";
    QTest::newRow("missing box") << "totalAcquisitionsExVAT" << QByteArray() << 400 << "INVALID_REQUEST" << "MANDATORY_FIELD_MISSING";
    QTest::newRow("not finalised") << "finalised" << QByteArray("false") << 403 << "NOT_FINALISED" << "";
    QTest::newRow("bad period key") << "periodKey" << QByteArray("\"TOOLONG\"") << 400 << "PERIOD_KEY_INVALID" << "";
  }
  void submitRules() {
    QFETCH(QString, member);
    QFETCH(QByteArray, value);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, errorCode);
    Session s = session(*m_auto); // a fresh organisation, so every accepted case has its open period
    const QString key = openEndedKey(obligationsIn90Days(*m_auto, s.vrn, s.read));
    QVERIFY(!key.isEmpty());
    json body = validReturn(key);
    if (!member.isEmpty()) {
      if (value.isEmpty())
        body.erase(member.toStdString());
      else
        body[member.toStdString()] = json::parse(value.toStdString());
    }
    Http h = call("POST", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/returns",
                  QByteArray::fromStdString(body.dump()), api(s.write, {{"Content-Type", "application/json"}}));
    QCOMPARE(h.status, status);
    if (status == 201)
      return;
    QCOMPARE(QString::fromStdString(h.j()["code"]), code);
    if (!errorCode.isEmpty()) {
      QCOMPARE(QString::fromStdString(h.j()["errors"][0]["code"]), errorCode);
      QCOMPARE(QString::fromStdString(h.j()["errors"][0]["path"]), "/" + member);
    }
  }

  void submitThenView() {
    Session s = session(*m_auto);
    const QString key = openEndedKey(obligationsIn90Days(*m_auto, s.vrn, s.read));
    const QString base = m_auto->baseUrl() + "organisations/vat/" + s.vrn;
    const QByteArray body = QByteArray::fromStdString(validReturn(key).dump());
    Http h = call("POST", base + "/returns", body, api(s.write, {{"Content-Type", "application/json"}}));
    QCOMPARE(h.status, 201);
    QVERIFY(QRegularExpression("^\\d{12}$").match(QString::fromStdString(h.j()["formBundleNumber"])).hasMatch());
    JCOMPARE(h.j()["paymentIndicator"], "DD");
    QVERIFY(h.j()["chargeRefNumber"].is_string());
    QCOMPARE(h.header("Receipt-ID").size(), 36);
    QCOMPARE(h.header("X-CorrelationId").size(), 36);
    QVERIFY(QDateTime::fromString(QString::fromLatin1(h.header("Receipt-Timestamp")), Qt::ISODate).isValid());

    Http view = call("GET", base + "/returns/" + QUrl::toPercentEncoding(key), {}, api(s.read));
    QCOMPARE(view.status, 200);
    QCOMPARE(view.j()["vatDueSales"].dump(), std::string("1234.5"));
    QCOMPARE(view.j()["netVatDue"].dump(), std::string("944.75"));
    QCOMPARE(view.j()["totalValueSalesExVAT"].dump(), std::string("6172"));
    QVERIFY(!view.j().contains("finalised"));
    // The obligation is now fulfilled, and a second return for it is refused.
    bool fulfilled = false;
    for (const auto &o : obligationsIn90Days(*m_auto, s.vrn, s.read))
      if (o["periodKey"] == key.toStdString())
        fulfilled = o["status"] == "F" && o["received"] == QDate::currentDate().toString(Qt::ISODate).toStdString();
    QVERIFY(fulfilled);
    Http dup = call("POST", base + "/returns", body, api(s.write, {{"Content-Type", "application/json"}}));
    QCOMPARE(dup.status, 403);
    JCOMPARE(dup.j()["code"], "DUPLICATE_SUBMISSION");
    // The running quarter has not ended.
    QString running;
    for (const auto &o : obligationsIn90Days(*m_auto, s.vrn, s.read))
      if (QDate::fromString(QString::fromStdString(o["end"]), Qt::ISODate) >= QDate::currentDate())
        running = QString::fromStdString(o["periodKey"]);
    QVERIFY(!running.isEmpty());
    Http early = call("POST", base + "/returns", QByteArray::fromStdString(validReturn(running).dump()),
                      api(s.write, {{"Content-Type", "application/json"}}));
    QCOMPARE(early.status, 403);
    JCOMPARE(early.j()["code"], "TAX_PERIOD_NOT_ENDED");
  }

  void scenarios_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code"); // error code, or the list member for 200
    QTest::addColumn<int>("items");    // length of the list for 200; for obligations the number fulfilled is checked too
    QTest::addColumn<int>("fulfilled");
    const QString obs = "obligations?from=2017-01-01&to=2017-12-31";
    QTest::newRow("quarterly none met") << obs << QByteArray("QUARTERLY_NONE_MET") << 200 << "obligations" << 4 << 0;
    QTest::newRow("quarterly two met") << obs << QByteArray("QUARTERLY_TWO_MET") << 200 << "obligations" << 4 << 2;
    QTest::newRow("monthly one met") << obs << QByteArray("MONTHLY_ONE_MET") << 200 << "obligations" << 3 << 1;
    QTest::newRow("monthly 03 open") << obs << QByteArray("MONTHLY_OBS_03_OPEN") << 200 << "obligations" << 3 << 2;
    QTest::newRow("quarterly 04 fulfilled") << obs << QByteArray("QUARTERLY_OBS_04_FULFILLED") << 200 << "obligations" << 4 << 4;
    QTest::newRow("spans years") << obs << QByteArray("OBS_SPANS_MULTIPLE_YEARS") << 200 << "obligations" << 1 << 0;
    QTest::newRow("obligations not found") << obs << QByteArray("NOT_FOUND") << 404 << "NOT_FOUND" << 0 << 0;
    QTest::newRow("empty means default") << obs << QByteArray("") << 404 << "NOT_FOUND" << 0 << 0;
    QTest::newRow("insolvent") << obs << QByteArray("INSOLVENT_TRADER") << 403 << "RULE_INSOLVENT_TRADER" << 0 << 0;
    QTest::newRow("unknown scenario") << obs << QByteArray("NO_SUCH_THING") << 400 << "RULE_INCORRECT_GOV_TEST_SCENARIO" << 0 << 0;
    const QString year = "?from=" + QDate::currentDate().addDays(-365).toString(Qt::ISODate) +
                         "&to=" + QDate::currentDate().toString(Qt::ISODate);
    QTest::newRow("single liability, own history") << "liabilities" + year << QByteArray("SINGLE_LIABILITY") << 200 << "liabilities" << 1 << 0;
    QTest::newRow("multiple liabilities, own history") << "liabilities" + year << QByteArray("MULTIPLE_LIABILITIES") << 200 << "liabilities" << -1 << 0;
    QTest::newRow("single liability 2018/19") << "liabilities?from=2018-01-02&to=2018-02-02" << QByteArray("SINGLE_LIABILITY_2018_19") << 200 << "liabilities" << 1 << 0;
    QTest::newRow("multiple liabilities 2018/19") << "liabilities?from=2018-04-05&to=2018-12-21" << QByteArray("MULTIPLE_LIABILITIES_2018_19") << 200 << "liabilities" << 3 << 0;
    QTest::newRow("liabilities outside range") << "liabilities?from=2019-01-01&to=2019-12-31" << QByteArray("SINGLE_LIABILITY_2018_19") << 404 << "NOT_FOUND" << 0 << 0;
    QTest::newRow("single payment, own history") << "payments" + year << QByteArray("SINGLE_PAYMENT") << 200 << "payments" << 1 << 0;
    QTest::newRow("multiple payments 2018/19") << "payments?from=2018-04-05&to=2018-12-21" << QByteArray("MULTIPLE_PAYMENTS_2018_19") << 200 << "payments" << 3 << 0;
    QTest::newRow("view too old") << "returns/18A1" << QByteArray("DATE_RANGE_TOO_LARGE") << 403 << "DATE_RANGE_TOO_LARGE" << 0 << 0;
    QTest::newRow("submit duplicate") << "returns" << QByteArray("DUPLICATE_SUBMISSION") << 403 << "DUPLICATE_SUBMISSION" << 0 << 0;
    QTest::newRow("submit invalid vrn") << "returns" << QByteArray("INVALID_VRN") << 400 << "VRN_INVALID" << 0 << 0;
    QTest::newRow("submit not ended") << "returns" << QByteArray("TAX_PERIOD_NOT_ENDED") << 403 << "TAX_PERIOD_NOT_ENDED" << 0 << 0;
    QTest::newRow("submit unknown") << "returns" << QByteArray("INVALID_ARN") << 400 << "RULE_INCORRECT_GOV_TEST_SCENARIO" << 0 << 0;
  }
  void scenarios() {
    QFETCH(QString, path);
    QFETCH(QByteArray, scenario);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(int, items);
    QFETCH(int, fulfilled);
    static Session s = session(*m_auto);
    const bool submit = path == "returns";
    Headers h = api(submit ? s.write : s.read, {{"Gov-Test-Scenario", scenario}, {"Content-Type", "application/json"}});
    Http r = call(submit ? "POST" : "GET", m_auto->baseUrl() + "organisations/vat/" + s.vrn + "/" + path,
                  submit ? QByteArray::fromStdString(validReturn("18A1").dump()) : QByteArray(), h);
    QCOMPARE(r.status, status);
    if (status != 200) {
      QCOMPARE(QString::fromStdString(r.j()["code"]), code);
      return;
    }
    const json list = r.j()[code.toStdString()];
    if (items < 0) // several, however many the history holds
      QVERIFY(list.size() >= 2);
    else
      QCOMPARE(int(list.size()), items);
    int met = 0;
    for (const auto &o : list)
      met += o.value("status", "") == "F";
    QCOMPARE(met, fulfilled);
  }

  void fraudHeaderValidator_data() {
    QTest::addColumn<QString>("change"); // header=value to override; "-name" to drop
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("flagged"); // header named in errors/warnings
    QTest::newRow("good set") << "" << "VALID_HEADERS" << "";
    QTest::newRow("empty multi-factor") << "Gov-Client-Multi-Factor=" << "POTENTIALLY_INVALID_HEADERS" << "gov-client-multi-factor";
    QTest::newRow("timezone as minutes") << "Gov-Client-Timezone=UTC+0-60:00" << "INVALID_HEADERS" << "gov-client-timezone";
    QTest::newRow("missing vendor version") << "-Gov-Vendor-Version" << "INVALID_HEADERS" << "gov-vendor-version";
    QTest::newRow("device id not a uuid") << "Gov-Client-Device-ID=my-pc" << "INVALID_HEADERS" << "gov-client-device-id";
    QTest::newRow("user agent not key-value") << "Gov-Client-User-Agent=Windows/10 (unkown/unkown)" << "INVALID_HEADERS" << "gov-client-user-agent";
    QTest::newRow("placeholder") << "Gov-Client-Local-IPs=undefined" << "INVALID_HEADERS" << "gov-client-local-ips";
    QTest::newRow("timestamp without ms") << "Gov-Client-Local-IPs-Timestamp=2024-01-01T10:00:00Z" << "INVALID_HEADERS" << "gov-client-local-ips-timestamp";
    QTest::newRow("screens without depth") << "Gov-Client-Screens=width=1920&height=1080&scaling-factor=1" << "INVALID_HEADERS" << "gov-client-screens";
    QTest::newRow("raw MAC colons") << "Gov-Client-MAC-Addresses=00:1A:2B:3C:4D:5E" << "INVALID_HEADERS" << "gov-client-mac-addresses";
  }
  void fraudHeaderValidator() {
    QFETCH(QString, change);
    QFETCH(QString, code);
    QFETCH(QString, flagged);
    QMap<QString, QString> set = fullHeaderSet();
    if (change.startsWith('-'))
      set.remove(change.mid(1));
    else if (!change.isEmpty())
      set[change.section('=', 0, 0)] = change.section('=', 1);
    const json j = validate(set);
    QCOMPARE(QString::fromStdString(j.value("code", std::string())), code);
    if (flagged.isEmpty()) {
      QVERIFY2(!j.contains("errors") && !j.contains("warnings"), j.dump().c_str());
      return;
    }
    QCOMPARE(flaggedBy(j), QStringList{flagged});
  }

  // Each connection method is judged by its own set: a batch process sends no screens, window
  // size or multi-factor header and passes without them, but not without the rest.
  void validatorJudgesEachMethod_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("flagged");
    const QStringList userOnly{"Gov-Client-Screens", "Gov-Client-Window-Size", "Gov-Client-Multi-Factor"};
    QTest::newRow("batch without a user's headers") << "BATCH_PROCESS_DIRECT" << userOnly << "VALID_HEADERS" << QStringList{};
    QTest::newRow("batch without a device id") << "BATCH_PROCESS_DIRECT" << (userOnly + QStringList{"Gov-Client-Device-ID"})
                                               << "INVALID_HEADERS" << QStringList{"gov-client-device-id"};
    QTest::newRow("desktop without a user's headers") << "DESKTOP_APP_DIRECT" << userOnly << "INVALID_HEADERS"
                                                      << QStringList{"gov-client-multi-factor", "gov-client-screens", "gov-client-window-size"};
  }
  void validatorJudgesEachMethod() {
    QFETCH(QString, method);
    QFETCH(QStringList, left);
    QFETCH(QString, code);
    QFETCH(QStringList, flagged);
    QMap<QString, QString> set = fullHeaderSet();
    set["Gov-Client-Connection-Method"] = method;
    for (const QString &name : left) set.remove(name);
    const json j = validate(set);
    QCOMPARE(QString::fromStdString(j.value("code", std::string())), code);
    QStringList named = flaggedBy(j);
    named.sort();
    QCOMPARE(named, flagged);
  }

  // Application-restricted routes take the application's client-credentials token; a server
  // token only when the simulator was given one, and never a user's token.
  void applicationRoutesTakeClientCredentials() {
    SimServer sim({}, false);
    QVERIFY(sim.start());
    Http granted = tokenCall(sim, {{"grant_type", "client_credentials"}, {"client_id", SimServer::clientId()},
                                   {"client_secret", SimServer::clientSecret()}});
    QCOMPARE(granted.status, 200);
    const QString app = QString::fromStdString(granted.j()["access_token"]);
    QCOMPARE(granted.j()["expires_in"].get<int>(), 14400);
    const QByteArray body = R"({"serviceNames":["mtd-vat"]})";
    auto testUser = [&](const QString &token) {
      return call("POST", sim.baseUrl() + "create-test-user/organisations", body,
                  api(token, {{"Content-Type", "application/json"}}));
    };
    const Http made = testUser(app);
    QCOMPARE(made.status, 201);
    QCOMPARE(testUser(SimServer::serverToken()).status, 401);
    const QString user = sim.signIn(made.j(), "read:vat").access;
    QVERIFY(!user.isEmpty());
    QCOMPARE(testUser(user).status, 401);
    QCOMPARE(call("GET", sim.baseUrl() + "test/fraud-prevention-headers/validate", {}, api(app)).status, 200);
    QCOMPARE(call("GET", sim.baseUrl() + "test/fraud-prevention-headers/vat-mtd/validation-feedback", {}, api(user)).status, 401);
    // the simulator with a server token takes it
    QCOMPARE(call("POST", m_sim->baseUrl() + "create-test-user/organisations", body,
                  api(SimServer::serverToken(), {{"Content-Type", "application/json"}})).status, 201);
  }

  void fraudValidatorWithoutHeadersAndFeedback() {
    Http none = call("GET", m_sim->baseUrl() + "test/fraud-prevention-headers/validate", {}, api(SimServer::serverToken()));
    QCOMPARE(none.status, 200);
    JCOMPARE(none.j()["code"], "INVALID_HEADERS");
    QCOMPARE(call("GET", m_sim->baseUrl() + "test/fraud-prevention-headers/validate").status, 406);
    // Feedback lists the latest VAT API request, header by header.
    static Session s = session(*m_sim);
    call("GET", m_sim->baseUrl() + "organisations/vat/" + s.vrn + "/obligations?status=O", {},
         api(s.read, {{"Gov-Client-Timezone", "UTC+00:00"}}));
    Http fb = call("GET", m_sim->baseUrl() + "test/fraud-prevention-headers/vat-mtd/validation-feedback", {},
                   api(SimServer::serverToken()));
    QCOMPARE(fb.status, 200);
    bool seen = false;
    for (const auto &r : fb.j()["requests"])
      if (r["path"] == ("/organisations/vat/" + s.vrn + "/obligations").toStdString()) {
        seen = true;
        JCOMPARE(r["code"], "INVALID_HEADERS");
        for (const auto &h : r["headers"])
          if (h["header"] == "gov-client-timezone")
            JCOMPARE(h["code"], "VALID_HEADER");
          else if (h["header"] == "gov-vendor-version")
            JCOMPARE(h["code"], "MISSING_HEADER");
      }
    QVERIFY(seen);
  }

  void faultsForTests() {
    Session s = session(*m_sim);
    const QString url = m_sim->baseUrl() + "organisations/vat/" + s.vrn + "/obligations?status=O";
    QVERIFY(m_sim->addFault("/obligations", 503, 1, "{\"code\":\"SERVICE_UNAVAILABLE\",\"message\":\"down\"}"));
    Http down = call("GET", url, {}, api(s.read));
    QCOMPARE(down.status, 503);
    JCOMPARE(down.j()["code"], "SERVICE_UNAVAILABLE");
    QCOMPARE(call("GET", url, {}, api(s.read)).status, 200);
    QVERIFY(m_sim->addFault("/obligations", 200, 1, "{not json"));
    QCOMPARE(call("GET", url, {}, api(s.read)).body, QByteArray("{not json"));
    // QNetworkAccessManager repeats a GET once when the connection closes without an answer.
    QVERIFY(m_sim->addFault("/obligations", 0, 2, {}, 200, true));
    Http dropped = call("GET", url, {}, api(s.read));
    QCOMPARE(dropped.status, 0);
    QVERIFY(dropped.error != QNetworkReply::NoError);
    QVERIFY(m_sim->addFault("/obligations", 0, 1, {}, 300));
    QCOMPARE(call("GET", url, {}, api(s.read)).status, 200); // late, but the normal answer
  }

  // A round trip at HMRC's pace: every API answer waits the latency, the test hooks do not, and a
  // waiting answer holds up no other connection (a hook asked later is answered first).
  void latencyDelaysAnswersWithoutBlocking() {
    SimServer slow({"--latency", "600", "--latency-jitter", "50"});
    QVERIFY(slow.start());
    QNetworkAccessManager nam;
    QElapsedTimer clock;
    clock.start();
    QNetworkRequest delayed{QUrl(slow.baseUrl() + "organisations/vat/123456789/obligations")};
    delayed.setRawHeader("Accept", kAccept);
    std::unique_ptr<QNetworkReply> api(nam.get(delayed));
    std::unique_ptr<QNetworkReply> hook(nam.get(QNetworkRequest{QUrl(slow.baseUrl() + "__sim/held")}));
    QList<QByteArray> order;
    qint64 apiMs = -1;
    connect(hook.get(), &QNetworkReply::finished, this, [&] { order << "hook"; });
    connect(api.get(), &QNetworkReply::finished, this, [&] {
      order << "api";
      apiMs = clock.elapsed();
    });
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 15000);
    QCOMPARE(order, (QList<QByteArray>{"hook", "api"}));
    QCOMPARE(api->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401); // the normal answer, late
    QVERIFY2(apiMs >= 600, qPrintable(QString::number(apiMs)));

    for (const QStringList &args : {QStringList{"--latency", "-1"}, QStringList{"--latency-jitter", "x"}}) {
      QProcess bad;
      bad.start(qEnvironmentVariable("HMRC_SIM"), QStringList{"--port", "0"} + args);
      QVERIFY(bad.waitForFinished(10000));
      QCOMPARE(bad.exitCode(), 2);
      QVERIFY(bad.readAllStandardError().contains("milliseconds"));
    }
  }

  void logMasksSecrets() {
    SimServer sim({"--auto-grant"});
    QVERIFY(sim.start());
    const json user = sim.createTestUser();
    const auto tokens = sim.signIn(user, "read:vat");
    QVERIFY(!tokens.access.isEmpty());
    call("GET", sim.baseUrl() + "organisations/vat/" + vrnOf(user) + "/obligations?status=O", {}, api(tokens.access));
    const QString code = sim.lastAuthorizationCode();
    QTRY_VERIFY_WITH_TIMEOUT(sim.stderrLog().contains("/obligations?status=O 200"), 10000);
    const QByteArray log = sim.stderrLog();
    QVERIFY(log.contains("POST /oauth/token 200"));
    QVERIFY(log.contains("GET /oauth/authorize?"));
    for (const QString &secret : {tokens.access, tokens.refresh, code, SimServer::clientSecret(), SimServer::serverToken(),
                                  QString::fromStdString(user["password"])})
      QVERIFY2(!log.contains(secret.toLatin1()), qPrintable(secret));
  }

  void stateSurvivesRestart() {
    QTemporaryDir dir;
    const QString file = dir.filePath("state.json");
    json user;
    SimServer::Tokens tokens;
    {
      SimServer sim({"--auto-grant", "--state", file});
      QVERIFY(sim.start());
      user = sim.createTestUser();
      tokens = sim.signIn(user, "read:vat");
      QVERIFY(!sim.createTestAgent().empty()); // created last: the user auto-grant signs in as
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    QVERIFY(!saved.contains(tokens.access.toLatin1()));
    QVERIFY(!saved.contains(QByteArray::fromStdString(user["password"])));
    SimServer again({"--state", file});
    QVERIFY(again.start());
    Http h = call("GET", again.baseUrl() + "organisations/vat/" + vrnOf(user) + "/returns/%23001", {}, api(tokens.access));
    QCOMPARE(h.status, 200);
    // The stored user can still sign in through the forms.
    QVERIFY(!again.signIn(user, "read:vat").access.isEmpty());
    // Auto-grant still signs in as the agent created last (not authorised by the business).
    SimServer granting({"--auto-grant", "--state", file});
    QVERIFY(granting.start());
    const QString agentToken = granting.signIn(json::object(), "read:vat").access;
    QVERIFY(!agentToken.isEmpty());
    const Http refused = call("GET", granting.baseUrl() + "organisations/vat/" + vrnOf(user) + "/returns/%23001", {},
                              api(agentToken));
    QCOMPARE(refused.status, 403);
    JCOMPARE(refused.j()["code"], "CLIENT_OR_AGENT_NOT_AUTHORISED");
  }

  // A server token is taken only as the one this run was given: one kept in the state file from
  // an earlier run (of another application here) no longer counts.
  void serverTokenOfAnEarlierRunIsRefused() {
    QTemporaryDir dir;
    const QString file = dir.filePath("state.json");
    {
      SimServer earlier({"--state", file, "--client-id", "earlier-client", "--server-token", "earlier-server-token"});
      QVERIFY(earlier.start());
    }
    SimServer sim({"--state", file});
    QVERIFY(sim.start());
    auto testUser = [&](const QString &token) {
      return call("POST", sim.baseUrl() + "create-test-user/organisations", R"({"serviceNames":["mtd-vat"]})",
                  api(token, {{"Content-Type", "application/json"}}))
          .status;
    };
    QCOMPARE(testUser("earlier-server-token"), 401);
    QCOMPARE(testUser(SimServer::serverToken()), 201);
  }
};

QTEST_GUILESS_MAIN(TestHmrcSim)
#include "tst_hmrcsim.moc"
