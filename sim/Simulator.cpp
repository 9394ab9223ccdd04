#include "Simulator.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QDeadlineTimer>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace sim {

using json = nlohmann::ordered_json;

QByteArray Request::header(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0)
      return h.second;
  return {};
}

bool Request::hasHeader(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

QString Request::param(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }

Response Response::json(int status, const nlohmann::ordered_json &j) {
  Response r;
  r.status = status;
  r.body = QByteArray::fromStdString(j.dump());
  return r;
}

Response Response::error(int status, const char *code, const char *message) {
  return json(status, {{"code", code}, {"message", message}});
}

Response Response::html(int status, const QString &html) {
  Response r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = html.toUtf8();
  return r;
}

Response Response::redirect(const QString &location) {
  Response r;
  r.status = 303;
  r.contentType = "text/plain";
  r.headers.append({"Location", location.toUtf8()});
  return r;
}

Simulator::Simulator(Options options, QObject *parent)
    : QAbstractHttpServer(parent), m_options(std::move(options)) {
  if (m_options.redirectUris.isEmpty())
    m_options.redirectUris << "http://localhost:8080";
}

bool Simulator::start(QString *error) {
  if (!m_options.stateFile.isEmpty() && QFile::exists(m_options.stateFile)) {
    QFile f(m_options.stateFile);
    if (!f.open(QIODevice::ReadOnly)) {
      *error = QString("cannot read state file %1: %2").arg(m_options.stateFile, f.errorString());
      return false;
    }
    const auto j = json::parse(f.readAll().toStdString(), nullptr, false);
    if (j.is_discarded() || !m_state.fromJson(j)) {
      *error = QString("state file %1 is not valid JSON state").arg(m_options.stateFile);
      return false;
    }
  }
  // The command line (or, with nothing given and nothing stored, the defaults) registers the application.
  if (m_options.clientGiven || m_state.applications.isEmpty()) {
    Application app{m_options.clientId, hashSecret(m_options.clientSecret),
                    m_options.serverToken.isEmpty() ? QString() : hashSecret(m_options.serverToken),
                    m_options.redirectUris};
    bool replaced = false;
    for (auto &a : m_state.applications)
      if (a.clientId == app.clientId) {
        a = app;
        replaced = true;
      }
    if (!replaced)
      m_state.applications.append(app);
  }
  if (m_options.demoUser || m_options.demoAgent)
    createDemoUser();
  if (m_options.demoAgent)
    createDemoAgent();
  m_port = listen(QHostAddress::LocalHost, m_options.port);
  if (m_port == 0) {
    *error = QString("cannot listen on 127.0.0.1 port %1").arg(m_options.port);
    return false;
  }
  save();
  return true;
}

void Simulator::save() {
  if (m_options.stateFile.isEmpty())
    return;
  QSaveFile f(m_options.stateFile);
  if (f.open(QIODevice::WriteOnly)) {
    f.write(QByteArray::fromStdString(m_state.toJson().dump(2)));
    if (!f.commit())
      std::fprintf(stderr, "hmrc-sim: cannot write state file %s\n", qPrintable(m_options.stateFile));
  }
}

// ---- transport ----

bool Simulator::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
  Request req;
  switch (request.method()) {
  case QHttpServerRequest::Method::Get: req.method = "GET"; break;
  case QHttpServerRequest::Method::Post: req.method = "POST"; break;
  case QHttpServerRequest::Method::Put: req.method = "PUT"; break;
  case QHttpServerRequest::Method::Delete: req.method = "DELETE"; break;
  case QHttpServerRequest::Method::Head: req.method = "HEAD"; break;
  case QHttpServerRequest::Method::Options: req.method = "OPTIONS"; break;
  case QHttpServerRequest::Method::Patch: req.method = "PATCH"; break;
  default: req.method = "OTHER"; break;
  }
  const QUrl url = request.url();
  req.path = url.path(QUrl::FullyEncoded);
  for (const QString &seg : req.path.split('/', Qt::SkipEmptyParts))
    req.segments << QUrl::fromPercentEncoding(seg.toUtf8());
  req.query = QUrlQuery(url.query(QUrl::FullyEncoded).replace('+', "%20"));
  req.headers = request.headers();
  req.body = request.body();
  req.peer = request.remoteAddress();
  if (req.method == "POST" && req.path.endsWith("/returns"))
    m_lastReturnBody = req.body;
  const bool close = req.header("Connection").toLower() == "close";

  // Faults set by tests take the place of the normal answer (the hooks themselves are exempt).
  if (!req.path.startsWith("/__sim/")) {
    for (int i = 0; i < m_faults.size(); ++i) {
      Fault &f = m_faults[i];
      if (f.remaining <= 0 || !req.path.endsWith(f.pathSuffix))
        continue;
      const Fault fault = f;
      if (--f.remaining <= 0)
        m_faults.removeAt(i);
      Response resp;
      if (fault.status != 0) {
        if (fault.serve)
          dispatch(req); // the work is done; only its answer is lost on the way back
        resp.status = fault.status;
        resp.body = fault.body.isEmpty()
                        ? QByteArray(R"({"code":"INTERNAL_SERVER_ERROR","message":"Internal server error"})")
                        : fault.body;
        resp.headers = fault.headers;
      } else {
        resp = dispatch(req);
      }
      QPointer<QTcpSocket> target(socket);
      auto finish = [this, target, resp, fault, req, close] {
        if (!target)
          return;
        if (fault.drop) {
          log(req, 0);
          target->abort();
          return;
        }
        log(req, resp.status);
        record(req, resp);
        answer(target, resp, close, req);
      };
      if (fault.hold) {
        m_held.append(finish);
      } else if (fault.delayMs > 0) {
        // Said when the hold begins, so that a test knows the request is in flight.
        std::fprintf(stderr, "%s %s held %d ms\n", req.method.constData(), qPrintable(req.path), fault.delayMs);
        std::fflush(stderr);
        QTimer::singleShot(fault.delayMs, this, finish);
      } else {
        finish();
      }
      return true;
    }
  }
  const Response resp = dispatch(req);
  log(req, resp.status);
  record(req, resp);
  answer(socket, resp, close, req);
  return true;
}

void Simulator::answer(QTcpSocket *socket, const Response &resp, bool close, const Request &req) {
  const int jitter = m_options.latencyJitterMs > 0 ? QRandomGenerator::global()->bounded(m_options.latencyJitterMs + 1) : 0;
  const int delay = m_options.latencyMs + jitter;
  if (delay <= 0 || req.path.startsWith("/__sim/")) {
    send(socket, resp, close);
    return;
  }
  // A timer per answer, so that one connection's wait never holds up another's; a later answer
  // on the same connection never overtakes an earlier one.
  const qint64 now = QDeadlineTimer::current().deadline();
  qint64 due = now + delay;
  if (const auto it = m_answerDue.constFind(socket); it != m_answerDue.cend())
    due = std::max(due, *it);
  else
    connect(socket, &QObject::destroyed, this, [this, socket] { m_answerDue.remove(socket); });
  m_answerDue.insert(socket, due);
  QPointer<QTcpSocket> target(socket);
  QTimer::singleShot(int(due - now), Qt::PreciseTimer, this, [this, target, resp, close] {
    if (target)
      send(target, resp, close);
  });
}

void Simulator::missingHandler(const QHttpServerRequest &, QTcpSocket *socket) {
  send(socket, Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "A resource with the name in the request can not be found in the API"), false);
}

void Simulator::send(QTcpSocket *socket, const Response &resp, bool close) {
  static const QHash<int, QByteArray> reasons = {
      {200, "OK"}, {201, "Created"}, {204, "No Content"}, {302, "Found"}, {303, "See Other"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {409, "Conflict"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' +
                   reasons.value(resp.status, "Status") + "\r\n";
  if (!resp.body.isEmpty() || resp.status != 204)
    out += "Content-Type: " + resp.contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
  for (const auto &h : resp.headers)
    out += h.first + ": " + h.second + "\r\n";
  if (close)
    out += "Connection: close\r\n";
  out += "\r\n" + resp.body;
  socket->write(out);
  if (close)
    socket->disconnectFromHost();
}

void Simulator::log(const Request &req, int status) const {
  // Codes, tokens and secrets never reach the log.
  static const QStringList secret = {"code", "refresh_token", "access_token", "client_secret",
                                     "password", "code_verifier", "server_token", "ticket"};
  QUrlQuery shown;
  for (const auto &item : req.query.queryItems(QUrl::FullyEncoded))
    shown.addQueryItem(item.first, secret.contains(item.first) ? "****" : item.second);
  QString line = QString::fromLatin1(req.method) + ' ' + req.path;
  if (!shown.isEmpty())
    line += '?' + shown.query(QUrl::FullyEncoded);
  line += ' ' + (status == 0 ? QString("dropped") : QString::number(status));
  std::fprintf(stderr, "%s\n", qPrintable(line));
  std::fflush(stderr);
}

void Simulator::record(const Request &req, const Response &resp) const {
  if (m_options.recordFile.isEmpty() || req.segments.isEmpty()) return;
  // HMRC's APIs only: the sign-in pages, token service and test hooks carry secrets and are no
  // part of the definitions.
  static const QStringList apis = {"organisations", "test", "agents"};
  if (!apis.contains(req.segments.first())) return;
  nlohmann::ordered_json line = {{"method", req.method.toStdString()},
                                 {"path", req.path.toStdString()},
                                 {"query", req.query.query(QUrl::FullyEncoded).toStdString()},
                                 {"accept", req.header("Accept").toStdString()},
                                 {"scenario", req.header("Gov-Test-Scenario").toStdString()},
                                 {"requestType", req.header("Content-Type").toStdString()},
                                 {"request", req.body.toStdString()},
                                 {"status", resp.status},
                                 {"answerType", resp.contentType.toStdString()},
                                 {"answer", resp.body.toStdString()}};
  QFile f(m_options.recordFile);
  if (!f.open(QIODevice::Append) ||
      f.write(QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n') < 0)
    std::fprintf(stderr, "hmrc-sim: cannot write the record file %s\n", qPrintable(m_options.recordFile));
}

// ---- routing ----

Response Simulator::dispatch(const Request &req) {
  const QStringList &s = req.segments;
  const QByteArray &m = req.method;
  if (s.size() >= 2 && s[0] == "oauth") {
    if (s.size() == 2 && s[1] == "authorize" && m == "GET")
      return authorize(req);
    if (s.size() == 3 && s[1] == "authorize" && s[2] == "signin" && m == "POST")
      return signIn(req);
    if (s.size() == 3 && s[1] == "authorize" && s[2] == "grant" && m == "POST")
      return grant(req);
    if (s.size() == 2 && s[1] == "token" && m == "POST")
      return token(req);
  }
  if (s == QStringList{"create-test-user", "organisations"} && m == "POST")
    return createTestUser(req);
  if (s == QStringList{"create-test-user", "agents"} && m == "POST")
    return createTestAgent(req);
  if (s == QStringList{"test", "fraud-prevention-headers", "validate"} && m == "GET")
    return fraudValidate(req);
  if (s.size() == 4 && s[0] == "test" && s[1] == "fraud-prevention-headers" && s[3] == "validation-feedback" && m == "GET")
    return fraudFeedback(req, s[2]);
  if (s.size() >= 3 && s[0] == "organisations" && s[1] == "vat")
    return vat(req);
  if (s.size() >= 3 && s[0] == "agents")
    return agentAuthorisation(req);
  if (s.size() == 5 && s[0] == "agent-authorisation-test-support" && s[1] == "known-facts" && s[2] == "mtd-vat" &&
      s[3] == "vrn" && m == "GET")
    return knownFacts(req, s[4]);
  if (s.size() == 2 && s[0] == "update" && !m_options.updateVersion.isEmpty() && m == "GET")
    return updateFiles(req);
  if (s.size() == 2 && s[0] == "__sim" && s[1] == "faults" && m_options.testHooks)
    return faults(req);
  if (s.size() == 2 && s[0] == "__sim" && s[1] == "held" && m_options.testHooks)
    return held(req);
  if (s.size() == 4 && s[0] == "__sim" && s[1] == "invitations" && s[3] == "respond" && m == "POST" && m_options.testHooks)
    return respondToInvitation(req, s[2]);
  if (s.size() == 2 && s[0] == "__sim" && s[1] == "clock" && m_options.testHooks)
    return clock(req);
  if (s.size() == 4 && s[0] == "__sim" && s[1] == "agents" && s[3] == "clients" && m_options.testHooks)
    return agentClients(req, s[2]);
  if (s == QStringList{"__sim", "last-return"} && m == "GET" && m_options.testHooks) {
    // The bytes of the last return POSTed, exactly as received, for tests that compare them.
    Response r;
    r.status = 200;
    r.contentType = "application/json";
    r.body = m_lastReturnBody;
    return r;
  }
  return Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "A resource with the name in the request can not be found in the API");
}

std::optional<Response> Simulator::checkAccept(const Request &req) const {
  if (req.header("Accept").trimmed() != "application/vnd.hmrc.1.0+json")
    return Response::error(406, "ACCEPT_HEADER_INVALID", "The accept header is missing or invalid");
  return std::nullopt;
}

static QString bearer(const Request &req) {
  const QByteArray auth = req.header("Authorization").trimmed();
  if (auth.size() > 7 && auth.left(7).toLower() == "bearer ")
    return QString::fromLatin1(auth.mid(7).trimmed());
  return {};
}

std::optional<Response> Simulator::checkUserToken(const Request &req, const QString &scope, TokenGrant &grant) {
  if (!req.hasHeader("Authorization") || req.header("Authorization").trimmed().isEmpty())
    return Response::error(401, "MISSING_CREDENTIALS", "Authentication information is not provided");
  const QString token = bearer(req);
  auto it = m_state.accessTokens.find(hashSecret(token));
  if (token.isEmpty() || it == m_state.accessTokens.end() || it->expires <= QDateTime::currentDateTimeUtc())
    return Response::error(401, "INVALID_CREDENTIALS", "Invalid Authentication information provided");
  if (it->userId.isEmpty() || !it->scope.split(' ', Qt::SkipEmptyParts).contains(scope))
    return Response::error(403, "INVALID_SCOPE", "Cannot access the required resource. Ensure this token has the relevant scope");
  grant = *it;
  return std::nullopt;
}

std::optional<Response> Simulator::checkApplicationToken(const Request &req) {
  if (!req.hasHeader("Authorization") || req.header("Authorization").trimmed().isEmpty())
    return Response::error(401, "MISSING_CREDENTIALS", "Authentication information is not provided");
  const QString token = bearer(req);
  const QString hash = hashSecret(token);
  if (!token.isEmpty()) {
    // A server token counts only as the one given with --server-token in this run: hashes kept in
    // the state file from earlier runs are stale.
    if (!m_options.serverToken.isEmpty() && hash == hashSecret(m_options.serverToken))
      return std::nullopt;
    // A client-credentials token (no user behind it); a user's token is for user-restricted routes.
    auto it = m_state.accessTokens.find(hash);
    if (it != m_state.accessTokens.end() && it->expires > QDateTime::currentDateTimeUtc() && it->userId.isEmpty())
      return std::nullopt;
  }
  return Response::error(401, "INVALID_CREDENTIALS", "Invalid Authentication information provided");
}

// ---- test hooks ----

Response Simulator::faults(const Request &req) {
  if (!req.peer.isLoopback())
    return Response::error(403, "FORBIDDEN", "Test hooks answer loopback callers only");
  if (req.method == "DELETE") {
    m_faults.clear();
    return Response::json(200, {{"faults", 0}});
  }
  if (req.method != "POST")
    return Response::error(405, "METHOD_NOT_ALLOWED", "Use POST or DELETE");
  const auto j = json::parse(req.body.toStdString(), nullptr, false);
  if (!j.is_object() || !j.contains("pathSuffix") || !j["pathSuffix"].is_string())
    return Response::error(400, "INVALID_REQUEST", "Expected {pathSuffix, status, count, body, delayMs, drop, serve, hold, headers}");
  Fault f;
  f.pathSuffix = QString::fromStdString(j["pathSuffix"].get<std::string>());
  f.status = j.value("status", 500);
  f.remaining = j.value("count", 1);
  f.body = QByteArray::fromStdString(j.value("body", std::string()));
  f.delayMs = j.value("delayMs", 0);
  f.drop = j.value("drop", false);
  f.serve = j.value("serve", false);
  f.hold = j.value("hold", false);
  if (j.contains("headers") && j["headers"].is_object())
    for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it)
      if (it.value().is_string())
        f.headers.append({QByteArray::fromStdString(it.key()), QByteArray::fromStdString(it.value().get<std::string>())});
  if (f.remaining <= 0 || f.delayMs < 0 || (f.status != 0 && (f.status < 100 || f.status > 599)))
    return Response::error(400, "INVALID_REQUEST", "count must be positive, status 0 or 100-599, delayMs not negative");
  m_faults.append(f);
  return Response::json(201, {{"faults", m_faults.size()}});
}

// An agent's clients: POST {"vrns": [...]} records that those clients authorised the agent (as a
// client does at HMRC, or an agent linking an existing client); DELETE {"vrns": [...]} withdraws
// it. Both answer {"agentServicesAccountNumber", "clients"}.
Response Simulator::agentClients(const Request &req, const QString &userId) {
  if (!req.peer.isLoopback())
    return Response::error(403, "FORBIDDEN", "Test hooks answer loopback callers only");
  Agent *agent = m_state.agentByUserId(userId);
  if (!agent)
    return Response::error(404, "NOT_FOUND", "No test agent has this user id");
  if (req.method != "POST" && req.method != "DELETE")
    return Response::error(405, "METHOD_NOT_ALLOWED", "Use POST or DELETE");
  const auto j = json::parse(req.body.toStdString(), nullptr, false);
  if (!j.is_object() || !j.contains("vrns") || !j["vrns"].is_array())
    return Response::error(400, "INVALID_REQUEST", "Expected {\"vrns\": [VAT numbers]}");
  // Every number is checked before any is applied: a refused request changes nothing.
  QStringList vrns;
  for (const auto &v : j["vrns"]) {
    if (!v.is_string())
      return Response::error(400, "INVALID_REQUEST", "vrns must be strings");
    vrns << QString::fromStdString(v.get<std::string>());
    if (req.method == "POST" && !m_state.byVrn(vrns.last()))
      return Response::error(404, "NOT_FOUND", "No test organisation has this VAT number");
  }
  for (const QString &vrn : vrns)
    if (req.method == "DELETE")
      agent->clients.removeAll(vrn);
    else if (!agent->clients.contains(vrn))
      agent->clients << vrn;
  save();
  json clients = json::array();
  for (const auto &c : agent->clients)
    clients.push_back(c.toStdString());
  return Response::json(200, {{"agentServicesAccountNumber", agent->arn.toStdString()}, {"clients", clients}});
}

// GET: how many answers are held back; POST: sends them all.
Response Simulator::held(const Request &req) {
  if (!req.peer.isLoopback())
    return Response::error(403, "FORBIDDEN", "Test hooks answer loopback callers only");
  if (req.method == "POST") {
    const QList<std::function<void()>> release = std::exchange(m_held, {});
    for (const auto &finish : release)
      QTimer::singleShot(0, this, finish);
    return Response::json(200, {{"released", release.size()}});
  }
  return Response::json(200, {{"held", m_held.size()}});
}

} // namespace sim
