// Sign-in pages, the token endpoint, test users and the fraud-prevention header tools.
#include "Simulator.h"

#include <QCryptographicHash>
#include <QUrl>
#include <optional>

namespace sim {

using json = nlohmann::ordered_json;

namespace {

const QStringList kScopes = {"read:vat", "write:vat", "read:sent-invitations", "write:sent-invitations",
                             "write:cancel-invitations", "read:check-relationship", "write:relationships"};
const int kCodeLifetimeSecs = 600;

bool validScope(const QString &scope) {
  const QStringList parts = scope.split(' ', Qt::SkipEmptyParts);
  if (parts.isEmpty())
    return false;
  for (const auto &p : parts)
    if (!kScopes.contains(p))
      return false;
  return true;
}

// What a scope lets the software do, as the grant page says it.
QString scopeText(const QString &scope) {
  static const QHash<QString, QString> texts = {
      {"read:vat", "View your VAT information"},
      {"write:vat", "Change your VAT information"},
      {"read:sent-invitations", "View the authorisation requests you sent to clients"},
      {"write:sent-invitations", "Ask clients to authorise you"},
      {"write:cancel-invitations", "Cancel the authorisation requests you sent"},
      {"read:check-relationship", "Check whether a client has authorised you"},
      {"write:relationships", "End your authorisation by a client"}};
  return texts.value(scope, "Use " + scope.toHtmlEscaped());
}

QUrlQuery formFields(const QByteArray &body) {
  QByteArray b = body;
  b.replace('+', "%20");
  return QUrlQuery(QString::fromLatin1(b));
}

QString field(const QUrlQuery &q, const QString &key) { return q.queryItemValue(key, QUrl::FullyDecoded); }

QString withParams(const QString &uri, const QList<QPair<QString, QString>> &params) {
  QString out = uri;
  bool first = !uri.contains('?');
  for (const auto &p : params) {
    out += (first ? '?' : '&') + p.first + '=' + QString::fromLatin1(QUrl::toPercentEncoding(p.second));
    first = false;
  }
  return out;
}

Response oauthError(int status, const char *error, const char *description) {
  return Response::json(status, {{"error", error}, {"error_description", description}});
}

QString page(const QString &title, const QString &content) {
  return QString("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title>"
                 "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto}label{display:block;margin-top:1em}"
                 ".error{color:#d4351c}</style></head><body><h1>%1</h1>%2</body></html>")
      .arg(title.toHtmlEscaped(), content);
}

QString hidden(const QString &name, const QString &value) {
  return QString("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(name, value.toHtmlEscaped());
}

const QStringList kAuthorizeFields = {"response_type", "client_id", "scope", "redirect_uri",
                                      "state", "code_challenge", "code_challenge_method"};

} // namespace

QString Simulator::signInPage(const QUrlQuery &fields, const QString &problem) const {
  QString form = "<form method=\"post\" action=\"/oauth/authorize/signin\">";
  for (const auto &name : kAuthorizeFields)
    if (fields.hasQueryItem(name))
      form += hidden(name, field(fields, name));
  if (!problem.isEmpty())
    form += "<p class=\"error\" role=\"alert\">" + problem.toHtmlEscaped() + "</p>";
  form += "<label for=\"userId\">User ID</label><input id=\"userId\" name=\"userId\" type=\"text\" autocomplete=\"username\">"
          "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\">"
          "<p><button type=\"submit\" id=\"signin\">Sign in</button></p></form>";
  return page("Sign in to the HMRC sandbox", form);
}

Response Simulator::redirectWithError(const QString &redirectUri, const QString &error, const QString &state) {
  QList<QPair<QString, QString>> params{{"error", error}};
  if (!state.isNull())
    params.append({"state", state});
  return Response::redirect(withParams(redirectUri, params));
}

QString Simulator::issueCode(const QString &clientId, const QString &redirectUri, const QString &scope,
                             const QString &userId, const QString &challenge) {
  const QString code = randomHex(32);
  m_state.codes.insert(hashSecret(code), {clientId, redirectUri, scope, userId, challenge,
                                          QDateTime::currentDateTimeUtc().addSecs(kCodeLifetimeSecs)});
  return code;
}

json Simulator::issueTokens(const QString &clientId, const QString &userId, const QString &scope) {
  const QString access = randomHex(32), refresh = randomHex(32);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  m_state.accessTokens.insert(hashSecret(access), {clientId, userId, scope, now.addSecs(m_options.tokenTtl)});
  m_state.refreshTokens.insert(hashSecret(refresh), {clientId, userId, scope, now.addMonths(18)});
  save();
  return {{"access_token", access.toStdString()},
          {"refresh_token", refresh.toStdString()},
          {"expires_in", m_options.tokenTtl},
          {"scope", scope.toStdString()},
          {"token_type", "bearer"}};
}

Response Simulator::authorize(const Request &req) {
  const QUrlQuery &q = req.query;
  const Application *app = m_state.application(req.param("client_id"));
  if (!app)
    return Response::html(400, page("Sign in problem", "<p>The software you are using is not registered "
                                                       "(unknown client_id). Contact the software provider.</p>"));
  const QString redirectUri = req.param("redirect_uri");
  if (!app->redirectUris.contains(redirectUri))
    return Response::html(400, page("Sign in problem", "<p>The redirect_uri does not match one registered "
                                                       "for this software. Contact the software provider.</p>"));
  const QString state = q.hasQueryItem("state") ? req.param("state") : QString();
  if (req.param("response_type") != "code")
    return redirectWithError(redirectUri, "unsupported_response_type", state);
  if (!validScope(req.param("scope")))
    return redirectWithError(redirectUri, "invalid_scope", state);
  const QString challenge = req.param("code_challenge");
  if (!challenge.isEmpty() && req.param("code_challenge_method") != "S256")
    return redirectWithError(redirectUri, "invalid_request", state);

  if (m_options.autoGrant) {
    if (m_state.organisations.isEmpty() && m_state.agents.isEmpty())
      m_state.createOrganisation(today());
    // The test user created last (the demo agent, with --demo-agent), else the last organisation.
    QString userId = m_state.lastUserId;
    if (!m_state.byUserId(userId) && !m_state.agentByUserId(userId))
      userId = m_state.organisations.isEmpty() ? m_state.agents.last().userId : m_state.organisations.last().userId;
    save();
    const QString code = issueCode(app->clientId, redirectUri, req.param("scope"), userId, challenge);
    QList<QPair<QString, QString>> params{{"code", code}};
    if (!state.isNull())
      params.append({"state", state});
    return Response::redirect(withParams(redirectUri, params));
  }
  return Response::html(200, signInPage(q, {}));
}

Response Simulator::signIn(const Request &req) {
  const QUrlQuery f = formFields(req.body);
  const Application *app = m_state.application(field(f, "client_id"));
  const QString redirectUri = field(f, "redirect_uri");
  if (!app || !app->redirectUris.contains(redirectUri) || !validScope(field(f, "scope")))
    return Response::html(400, page("Sign in problem", "<p>This sign-in request is not valid. Start again from your software.</p>"));
  Organisation *org = m_state.byUserId(field(f, "userId").trimmed());
  Agent *agent = org ? nullptr : m_state.agentByUserId(field(f, "userId").trimmed());
  const QString hash = org ? org->passwordHash : agent ? agent->passwordHash : QString();
  if (hash.isEmpty() || hash != hashSecret(field(f, "password")))
    return Response::html(401, signInPage(f, "Enter a valid user ID and password"));
  const QString userId = org ? org->userId : agent->userId;
  const QString who = org ? org->userFullName.toHtmlEscaped() + " (" + org->name.toHtmlEscaped() + ")"
                          : agent->userFullName.toHtmlEscaped() + " (agent services account " + agent->arn.toHtmlEscaped() + ")";

  const QString ticket = randomHex(32);
  m_pendingGrants.insert(hashSecret(ticket),
                         {app->clientId, redirectUri, field(f, "scope"),
                          f.hasQueryItem("state") ? field(f, "state") : QString(), field(f, "code_challenge"),
                          userId, QDateTime::currentDateTimeUtc().addSecs(kCodeLifetimeSecs)});
  QString scopes;
  for (const auto &s : field(f, "scope").split(' ', Qt::SkipEmptyParts))
    scopes += "<li>" + scopeText(s) + " (" + s.toHtmlEscaped() + ")</li>";
  const QString content =
      "<p>Signed in as " + who + ".</p>"
      "<p>The software will be able to:</p><ul>" + scopes + "</ul>"
      "<form method=\"post\" action=\"/oauth/authorize/grant\">" + hidden("ticket", ticket) +
      "<button type=\"submit\" name=\"decision\" value=\"grant\" id=\"grant\">Grant authority</button> "
      "<button type=\"submit\" name=\"decision\" value=\"deny\" id=\"deny\">Do not grant authority</button></form>";
  return Response::html(200, page("Grant authority", content));
}

Response Simulator::grant(const Request &req) {
  const QUrlQuery f = formFields(req.body);
  const auto pending = m_pendingGrants.take(hashSecret(field(f, "ticket")));
  if (pending.clientId.isEmpty() || pending.expires <= QDateTime::currentDateTimeUtc())
    return Response::html(400, page("Sign in problem", "<p>This sign-in has expired. Start again from your software.</p>"));
  if (field(f, "decision") != "grant")
    return redirectWithError(pending.redirectUri, "access_denied", pending.state);
  const QString code = issueCode(pending.clientId, pending.redirectUri, pending.scope, pending.userId, pending.challenge);
  QList<QPair<QString, QString>> params{{"code", code}};
  if (!pending.state.isNull())
    params.append({"state", pending.state});
  return Response::redirect(withParams(pending.redirectUri, params));
}

Response Simulator::token(const Request &req) {
  const QUrlQuery f = formFields(req.body);
  QString clientId = field(f, "client_id"), secret = field(f, "client_secret");
  const QByteArray auth = req.header("Authorization").trimmed();
  if (clientId.isEmpty() && auth.toLower().startsWith("basic ")) {
    const QString pair = QString::fromUtf8(QByteArray::fromBase64(auth.mid(6).trimmed()));
    clientId = QUrl::fromPercentEncoding(pair.section(':', 0, 0).toUtf8());
    secret = QUrl::fromPercentEncoding(pair.section(':', 1).toUtf8());
  }
  const Application *app = m_state.application(clientId);
  if (!app || app->secretHash != hashSecret(secret))
    return oauthError(401, "invalid_client", "invalid client id or secret");

  const QString grantType = field(f, "grant_type");
  if (grantType == "authorization_code") {
    const QString code = field(f, "code");
    if (code.isEmpty())
      return oauthError(400, "invalid_request", "code is required");
    // A code is spent by its first use, whatever the outcome.
    const AuthCode c = m_state.codes.take(hashSecret(code));
    if (c.clientId.isEmpty() || c.expires <= QDateTime::currentDateTimeUtc() || c.clientId != app->clientId)
      return oauthError(400, "invalid_grant", "code is invalid");
    if (field(f, "redirect_uri") != c.redirectUri)
      return oauthError(400, "invalid_grant", "redirect_uri is invalid");
    if (!c.challenge.isEmpty()) {
      const QByteArray digest = QCryptographicHash::hash(field(f, "code_verifier").toLatin1(), QCryptographicHash::Sha256);
      const QString expected = QString::fromLatin1(
          digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
      if (field(f, "code_verifier").isEmpty() || expected != c.challenge)
        return oauthError(400, "invalid_grant", "code_verifier is invalid");
    }
    return Response::json(200, issueTokens(c.clientId, c.userId, c.scope));
  }
  if (grantType == "refresh_token") {
    const QString refresh = field(f, "refresh_token");
    if (refresh.isEmpty())
      return oauthError(400, "invalid_request", "refresh_token is required");
    const TokenGrant g = m_state.refreshTokens.take(hashSecret(refresh));
    if (g.clientId.isEmpty() || g.expires <= QDateTime::currentDateTimeUtc() || g.clientId != app->clientId) {
      save();
      return oauthError(400, "invalid_grant", "refresh_token is invalid");
    }
    return Response::json(200, issueTokens(g.clientId, g.userId, g.scope));
  }
  if (grantType == "client_credentials") {
    const QString access = randomHex(32);
    m_state.accessTokens.insert(hashSecret(access), {app->clientId, QString(), QString(),
                                                     QDateTime::currentDateTimeUtc().addSecs(m_options.tokenTtl)});
    save();
    return Response::json(200, {{"access_token", access.toStdString()}, {"expires_in", m_options.tokenTtl},
                                {"scope", ""}, {"token_type", "bearer"}});
  }
  return oauthError(400, "unsupported_grant_type", "grant_type is not supported");
}

namespace {
// A test user request's "serviceNames": a list of strings; `named` tells whether `service` is one.
std::optional<Response> readServiceNames(const Request &req, const char *service, bool &named) {
  const auto body = json::parse(req.body.toStdString(), nullptr, false);
  if (!body.is_object() || !body.contains("serviceNames") || !body["serviceNames"].is_array())
    return Response::error(400, "INVALID_REQUEST", "serviceNames is required");
  named = false;
  for (const auto &s : body["serviceNames"]) {
    if (!s.is_string())
      return Response::error(400, "INVALID_REQUEST", "serviceNames must be strings");
    named = named || s.get<std::string>() == service;
  }
  return std::nullopt;
}
} // namespace

Response Simulator::createTestUser(const Request &req) {
  if (auto r = checkAccept(req))
    return *r;
  if (auto r = checkApplicationToken(req))
    return *r;
  bool vat = false;
  if (auto r = readServiceNames(req, "mtd-vat", vat))
    return *r;
  auto [org, password] = m_state.createOrganisation(today());
  json out = {{"userId", org->userId.toStdString()},
              {"password", password.toStdString()},
              {"userFullName", org->userFullName.toStdString()},
              {"emailAddress", org->emailAddress.toStdString()},
              {"organisationDetails",
               {{"name", org->name.toStdString()},
                {"address", {{"line1", org->line1.toStdString()}, {"line2", org->line2.toStdString()},
                             {"postcode", org->postcode.toStdString()}}}}}};
  if (vat) {
    out["vrn"] = org->vrn.toStdString();
    out["vatRegistrationDate"] = org->registrationDate.toString(Qt::ISODate).toStdString();
  }
  save();
  return Response::json(201, out);
}

// A test agent, as HMRC's sandbox makes one: serviceNames must name "agent-services"; the answer
// carries the agent services account number (ARN) that clients authorise.
Response Simulator::createTestAgent(const Request &req) {
  if (auto r = checkAccept(req))
    return *r;
  if (auto r = checkApplicationToken(req))
    return *r;
  bool agentServices = false;
  if (auto r = readServiceNames(req, "agent-services", agentServices))
    return *r;
  if (!agentServices)
    return Response::error(400, "INVALID_REQUEST", "serviceNames must include agent-services");
  auto [agent, password] = m_state.createAgent();
  save();
  return Response::json(201, {{"userId", agent->userId.toStdString()},
                              {"password", password.toStdString()},
                              {"userFullName", agent->userFullName.toStdString()},
                              {"emailAddress", agent->emailAddress.toStdString()},
                              {"agentServicesAccountNumber", agent->arn.toStdString()}});
}

Response Simulator::fraudValidate(const Request &req) {
  if (auto r = checkAccept(req))
    return *r;
  if (auto r = checkApplicationToken(req))
    return *r;
  return Response::json(200, judgeFraudHeaders(req.headers).validateBody());
}

void Simulator::recordFraudFeedback(const Request &req) {
  // One record per endpoint: the most recent request to it.
  QString endpoint = req.segments.value(3);
  if (endpoint == "returns" && req.segments.size() > 4)
    endpoint = "returns/{periodKey}";
  const QString key = QString::fromLatin1(req.method) + ' ' + endpoint;
  m_feedback.insert(key, {req.path, QString::fromLatin1(req.method),
                          QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ss.zzzZ"),
                          judgeFraudHeaders(req.headers)});
}

Response Simulator::fraudFeedback(const Request &req, const QString &api) {
  if (auto r = checkAccept(req))
    return *r;
  if (auto r = checkApplicationToken(req))
    return *r;
  static const QStringList known = {"vat-mtd", "self-assessment-mtd", "obligations-mtd", "business-details-mtd"};
  if (!known.contains(api))
    return Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "A resource with the name in the request can not be found in the API");
  const QString method = req.param("connectionMethod");
  json requests = json::array();
  if (api == "vat-mtd") {
    for (const auto &rec : m_feedback) {
      if (!method.isEmpty() && method != rec.verdict.method)
        continue;
      requests.push_back({{"path", rec.path.toStdString()},
                          {"method", rec.method.toStdString()},
                          {"requestTimestamp", rec.timestamp.toStdString()},
                          {"code", rec.verdict.code.toStdString()},
                          {"headers", rec.verdict.feedbackHeaders()},
                          // HMRC checks the forwarded and public-IP headers against each other; the
                          // direct connections judged here send none of them, so no check applies.
                          {"crossValidation", json::array()}});
    }
  }
  return Response::json(200, {{"requests", requests}});
}

} // namespace sim
