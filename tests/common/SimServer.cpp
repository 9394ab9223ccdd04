#include "SimServer.h"

#include <QTcpServer>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <csignal>
#include <sys/prctl.h>

namespace {

struct Answer {
  int status = 0;
  QByteArray body;
  QByteArray location;
};

// One synchronous request with a bound of 15 s; redirects are not followed.
Answer exchange(const QString &method, const QUrl &url, const QByteArray &body,
                const QList<QPair<QByteArray, QByteArray>> &headers) {
  QNetworkAccessManager nam;
  QNetworkRequest req(url);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto &h : headers)
    req.setRawHeader(h.first, h.second);
  QNetworkReply *reply = nam.sendCustomRequest(req, method.toLatin1(), body);
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  timer.start(15000);
  if (!reply->isFinished())
    loop.exec();
  Answer a;
  if (reply->isFinished()) {
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.location = reply->rawHeader("Location");
  } else {
    reply->abort();
  }
  reply->deleteLater();
  return a;
}

QByteArray formBody(const QList<QPair<QString, QString>> &fields) {
  QUrlQuery q;
  for (const auto &f : fields)
    q.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(f.first)),
                   QString::fromLatin1(QUrl::toPercentEncoding(f.second)));
  return q.query(QUrl::FullyEncoded).toLatin1();
}

// The hidden inputs of an HTML form, in document order.
QList<QPair<QString, QString>> hiddenFields(const QString &html) {
  QList<QPair<QString, QString>> out;
  static const QRegularExpression re(
      R"re(<input type="hidden" name="([^"]*)" value="([^"]*)")re");
  auto it = re.globalMatch(html);
  while (it.hasNext()) {
    auto m = it.next();
    QString v = m.captured(2);
    v.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&#39;", "'").replace("&amp;", "&");
    out.append({m.captured(1), v});
  }
  return out;
}

QString formAction(const QString &html) {
  static const QRegularExpression re(R"re(<form[^>]*action="([^"]*)")re");
  auto m = re.match(html);
  return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

SimServer::SimServer(QStringList extraArgs, bool withServerToken) {
  m_args = {"--port", "0", "--test-hooks", "--client-id", clientId(), "--client-secret", clientSecret()};
  if (withServerToken) m_args << "--server-token" << serverToken();
  m_args += extraArgs;
  m_process.setProcessChannelMode(QProcess::SeparateChannels);
  // The simulator ends with the test program even when that program is killed (a sanitizer's
  // abort, a crash, ctest's time-out) and never runs its destructor.
  m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  QObject::connect(&m_process, &QProcess::readyReadStandardError,
                   [this] { m_stderr += m_process.readAllStandardError(); });
}

SimServer::~SimServer() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
}

QString SimServer::clientId() { return "neld-test-client"; }
QString SimServer::clientSecret() { return "neld-test-secret"; }
QString SimServer::serverToken() { return "neld-test-server-token"; }
QString SimServer::baseUrl() const { return m_baseUrl; }

QByteArray SimServer::stderrLog() const {
  auto &p = const_cast<QProcess &>(m_process);
  m_stderr += p.readAllStandardError();
  return m_stderr;
}

bool SimServer::start() {
  const QString program = qEnvironmentVariable("HMRC_SIM");
  if (program.isEmpty())
    return false;
  m_process.start(program, m_args);
  if (!m_process.waitForStarted(10000))
    return false;
  static const QRegularExpression re(R"(hmrc-sim listening on (http://127\.0\.0\.1:\d+/))");
  QByteArray out;
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
    m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    out += m_process.readAllStandardOutput();
    auto m = re.match(QString::fromUtf8(out));
    if (m.hasMatch()) {
      m_baseUrl = m.captured(1);
      m_startOutput = out;
      return true;
    }
  }
  return false;
}

nlohmann::ordered_json SimServer::createTestUser() {
  Answer a = exchange("POST", QUrl(m_baseUrl + "create-test-user/organisations"),
                      R"({"serviceNames":["mtd-vat"]})",
                      {{"Accept", "application/vnd.hmrc.1.0+json"},
                       {"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + serverToken().toUtf8()}});
  if (a.status != 201)
    return nlohmann::ordered_json::object();
  return nlohmann::ordered_json::parse(a.body.toStdString(), nullptr, false);
}

nlohmann::ordered_json SimServer::createTestAgent() {
  Answer a = exchange("POST", QUrl(m_baseUrl + "create-test-user/agents"), R"({"serviceNames":["agent-services"]})",
                      {{"Accept", "application/vnd.hmrc.1.0+json"},
                       {"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + serverToken().toUtf8()}});
  if (a.status != 201)
    return nlohmann::ordered_json::object();
  return nlohmann::ordered_json::parse(a.body.toStdString(), nullptr, false);
}

bool SimServer::authoriseAgent(const nlohmann::ordered_json &agent, const QStringList &vrns) {
  nlohmann::ordered_json body{{"vrns", nlohmann::ordered_json::array()}};
  for (const QString &v : vrns)
    body["vrns"].push_back(v.toStdString());
  const QString userId = QString::fromStdString(agent.value("userId", std::string()));
  return exchange("POST", QUrl(m_baseUrl + "__sim/agents/" + userId + "/clients"), QByteArray::fromStdString(body.dump()),
                  {{"Content-Type", "application/json"}})
             .status == 200;
}

bool SimServer::respondToInvitation(const QString &invitationId, bool accept) {
  return request("POST", "__sim/invitations/" + invitationId + "/respond", accept ? R"({"accept":true})" : R"({"accept":false})",
                 {{"Content-Type", "application/json"}})
             .status == 200;
}

bool SimServer::advanceClock(int days) {
  return request("POST", "__sim/clock", QByteArray::fromStdString(nlohmann::ordered_json{{"advanceDays", days}}.dump()),
                 {{"Content-Type", "application/json"}})
             .status == 200;
}

SimServer::Reply SimServer::request(const QString &method, const QString &path, const QByteArray &body,
                                    const QList<QPair<QByteArray, QByteArray>> &headers) {
  const Answer a = exchange(method, QUrl(m_baseUrl + path), body, headers);
  return {a.status, a.body, a.location};
}

SimServer::Tokens SimServer::signIn(const nlohmann::ordered_json &user, const QString &scope,
                                    const QString &redirectUri) {
  m_lastCode.clear();
  QUrl url(m_baseUrl + "oauth/authorize");
  QUrlQuery q;
  q.addQueryItem("response_type", "code");
  q.addQueryItem("client_id", clientId());
  q.addQueryItem("scope", scope);
  q.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirectUri)));
  url.setQuery(q);
  Answer a = exchange("GET", url, {}, {});
  // Without auto-grant: the sign-in form, then the grant form.
  for (int step = 0; step < 2 && a.status == 200; ++step) {
    const QString html = QString::fromUtf8(a.body);
    auto fields = hiddenFields(html);
    if (step == 0) {
      fields.append(qMakePair(QString("userId"), QString::fromStdString(user.value("userId", std::string()))));
      fields.append(qMakePair(QString("password"), QString::fromStdString(user.value("password", std::string()))));
    } else {
      fields.append(qMakePair(QString("decision"), QString("grant")));
    }
    a = exchange("POST", QUrl(m_baseUrl).resolved(QUrl(formAction(html))), formBody(fields),
                 {{"Content-Type", "application/x-www-form-urlencoded"}});
  }
  if (a.status != 303 && a.status != 302)
    return {};
  const QUrlQuery back(QUrl(QString::fromUtf8(a.location)));
  m_lastCode = back.queryItemValue("code", QUrl::FullyDecoded);
  if (m_lastCode.isEmpty())
    return {};
  Answer t = exchange("POST", QUrl(m_baseUrl + "oauth/token"),
                      formBody({{"grant_type", "authorization_code"},
                                {"client_id", clientId()},
                                {"client_secret", clientSecret()},
                                {"redirect_uri", redirectUri},
                                {"code", m_lastCode}}),
                      {{"Content-Type", "application/x-www-form-urlencoded"}});
  if (t.status != 200)
    return {};
  auto j = nlohmann::ordered_json::parse(t.body.toStdString(), nullptr, false);
  if (!j.is_object())
    return {};
  return {QString::fromStdString(j.value("access_token", std::string())),
          QString::fromStdString(j.value("refresh_token", std::string()))};
}

bool SimServer::addFault(const QString &pathSuffix, int status, int count, const QString &body,
                         int delayMs, bool drop) {
  nlohmann::ordered_json j = {{"pathSuffix", pathSuffix.toStdString()},
                              {"status", status},
                              {"count", count},
                              {"body", body.toStdString()},
                              {"delayMs", delayMs},
                              {"drop", drop}};
  Answer a = exchange("POST", QUrl(m_baseUrl + "__sim/faults"), QByteArray::fromStdString(j.dump()),
                      {{"Content-Type", "application/json"}});
  return a.status == 200 || a.status == 201;
}

bool SimServer::addFault(const nlohmann::ordered_json &fault) {
  Answer a = exchange("POST", QUrl(m_baseUrl + "__sim/faults"), QByteArray::fromStdString(fault.dump()),
                      {{"Content-Type", "application/json"}});
  return a.status == 200 || a.status == 201;
}

int SimServer::heldAnswers() {
  const Answer a = exchange("GET", QUrl(m_baseUrl + "__sim/held"), {}, {});
  const auto j = nlohmann::ordered_json::parse(a.body.toStdString(), nullptr, false);
  return j.is_object() && j.contains("held") && j["held"].is_number() ? j["held"].get<int>() : -1;
}

bool SimServer::releaseHeld() {
  return exchange("POST", QUrl(m_baseUrl + "__sim/held"), "{}", {{"Content-Type", "application/json"}}).status == 200;
}

QByteArray SimServer::lastReturnBody() {
  return exchange("GET", QUrl(m_baseUrl + "__sim/last-return"), {}, {}).body;
}

QString SimServer::freeRedirect() {
  QTcpServer port;
  port.listen(QHostAddress::LocalHost, 0);
  return QStringLiteral("http://localhost:%1").arg(port.serverPort());
}
