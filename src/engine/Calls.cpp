// VatSession's calls: the request path every call takes (pace, token, headers, retries), the
// application token, and each call with its typed result.
#include "engine/VatSession.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "api/core/AuthorityError.h"
#include "api/core/LiabilitiesModel.h"
#include "api/core/NetworkFacts.h"
#include "api/core/RedirectServer.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "engine/AnswerChecks.h"
#include "engine/TokenStore.h"
#include "utils/Network.h"
#include "utils/Settings.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

QString AuthorityMessage(const QByteArray &body) { return ReadAuthorityError(body).firstMessage(); }

QString FailureReason(int status, const QByteArray &body, const QString &statusText) {
  if (status == kUnreadableAnswer) return QStringLiteral("unreadable answer");
  // Never sent: no sign-in (none kept, refused, or its service silent), or stopped before sending.
  if (status == 0 && statusText == QLatin1String("Not signed in")) return QStringLiteral("not signed in");
  if (status == 0 && statusText == QLatin1String("Not sent")) return QStringLiteral("not sent");
  if (status == 0) return QStringLiteral("no answer");
  if (ReadAuthorityError(body).code.startsWith(QLatin1String("INVALID_DATE"))) return QStringLiteral("date range");
  return statusText.isEmpty() ? QString::number(status) : statusText.toLower();
}

QString NotAuthorisedText(int status, const QByteArray &body, const QString &vrn, bool agent) {
  if (status != 403 || ReadAuthorityError(body).code != QLatin1String("CLIENT_OR_AGENT_NOT_AUTHORISED")) return {};
  const QString number = vrn.trimmed();
  if (agent)
    return QStringLiteral("HMRC will not let you act for VAT number %1: this client has not authorised you as their "
                          "agent for VAT (or is not signed up for Making Tax Digital for VAT). Ask the client to "
                          "authorise your agent services account for VAT, or link them as an existing client in your "
                          "agent services account at HMRC; then retrieve again. The other clients are not affected.")
        .arg(number);
  return QStringLiteral("HMRC will not let this sign-in act for VAT number %1: the sign-in belongs to another "
                        "business. Sign out (neld-cli --vrn %1 logout; in the window, \"Reset All\") and sign in again "
                        "with the Government Gateway user ID of the business with VAT number %1.")
      .arg(number);
}

namespace {
// A UUID made once per device and kept in the settings.
QString deviceId(Settings &s) {
  QString id = s.value(QStringLiteral("device"), QStringLiteral("id")).trimmed();
  if (QUuid::fromString(id).isNull()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.setValue(QStringLiteral("device"), QStringLiteral("id"), id);
  }
  return id;
}

// The licence identifier of this installation; one is made (32 hex digits) when none is set.
QString licenceId(Settings &s) {
  QString id = s.value(QStringLiteral("vendor"), QStringLiteral("licence_id")).trimmed();
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::Id128);
    s.setValue(QStringLiteral("vendor"), QStringLiteral("licence_id"), id);
  }
  return id;
}

QString text(const Json &j, const char *key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>())
                                                                 : QString();
}

// A member of an answer's object as text; a missing one makes the answer unreadable.
QString member(const ApiJson &object, const char *name, const char *what) {
  if (!object.is_object() || !object.contains(name))
    throw std::runtime_error(std::string("The ") + what + " lacks \"" + name + "\"");
  return JsonText(object[name]);
}
QString optionalMember(const ApiJson &object, const char *name) {
  return object.is_object() && object.contains(name) ? JsonText(object[name]) : QString();
}

const ApiJson &arrayOf(const ApiJson &response, const char *name) {
  if (!response.is_object() || !response.contains(name) || !response[name].is_array())
    throw std::runtime_error(std::string("The answer has no array \"") + name + "\"");
  return response[name];
}

} // namespace

// ---------------------------------------------------------------- calls

QList<QPair<QString, QString>> VatSession::fraudHeaders() {
  DeviceFacts f;
  f.deviceId = deviceId(settings_);
  f.version = config_.version.isEmpty() ? GetAppVersion() : config_.version;
  f.licenceId = licenceId(settings_);
  // Current for every call (an address can come or go between two), read only after a change.
  const InterfaceFacts interfaces = CurrentInterfaceFacts();
  f.localIps = interfaces.localIps;
  f.ipsCollected = QDateTime::currentDateTimeUtc();
  f.macAddresses = interfaces.macAddresses;
  f.utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
  f.osFamily = OsFamily();
  f.osVersion = OsVersion();
  f.manufacturer = DeviceManufacturer();
  f.model = DeviceModel();
  f.userName = LoginUserName();
  if (hooks.deviceFacts) hooks.deviceFacts(f); // screens and window: the face knows them
  QList<QPair<QString, QString>> headers = ComposeFraudHeaders(f);
  // Facts a face without a screen or window cannot know are left out rather than made up.
  headers.removeIf([&f](const QPair<QString, QString> &h) {
    return (h.first == QLatin1String("Gov-Client-Screens") && f.screens.isEmpty()) ||
           (h.first == QLatin1String("Gov-Client-Window-Size") && (f.windowWidth <= 0 || f.windowHeight <= 0));
  });
  return headers;
}

namespace {
// A filing: the one request never sent twice by the program.
bool isFiling(const VatSession::Request &r) {
  return r.method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0 && r.path.endsWith(QLatin1String("/returns"));
}

// Application tokens from the client-credentials grant, per API address and client id, with the
// time (ms since the epoch) after which a new one is fetched.
struct KeptApplicationToken {
  QString token;
  qint64 renewAfterMs = 0;
};
std::map<QString, KeptApplicationToken> &keptApplicationTokens() {
  static std::map<QString, KeptApplicationToken> kept;
  return kept;
}
} // namespace

QString VatSession::applicationToken(bool renew) {
  failSignIn(QString());
  if (!config_.serverToken.trimmed().isEmpty()) return config_.serverToken;
  const QString key = config_.baseUrl + QLatin1Char('\n') + config_.clientId;
  auto &kept = keptApplicationTokens();
  if (renew) kept.erase(key);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (const auto it = kept.find(key); it != kept.end() && it->second.renewAfterMs > now) return it->second.token;
  if (!requireSetting(QStringLiteral("client_id"), config_.clientId) ||
      !requireSetting(QStringLiteral("client_secret"), config_.clientSecret))
    return {};
  RestFrame &f = frame();
  f.resetResponse();
  postToken(VatScope::Read, {{"grant_type", "client_credentials"}}, QStringLiteral("Getting the application's token…"));
  const Json j = Json::parse(f.body.constData(), f.body.constData() + f.body.size(), nullptr, false);
  const QString token = f.status == 200 ? text(j, "access_token") : QString();
  if (token.isEmpty()) {
    if (signInProblem_.isEmpty() && f.status != 0)
      failSignIn(QStringLiteral("HMRC's token service answered %1 %2 without an access token.")
                     .arg(f.status)
                     .arg(DisplaySafe(f.statusText, 80)));
    return {};
  }
  // HMRC's client-credentials tokens last four hours; one is renewed a minute before it ends.
  const qint64 lifetime = j.contains("expires_in") && j["expires_in"].is_number_integer() ? j["expires_in"].get<qint64>() : 14400;
  kept[key] = {token, now + std::max<qint64>(0, lifetime - 60) * 1000};
  return token;
}

CallResult VatSession::call(const Request &request) {
  const bool filing = isFiling(request);
  const bool read = request.method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0;
  bool renewedApplicationToken = false;
  for (int attempt = 0;;) {
    bool keptToken = false;
    CallResult r = sendOnce(request, &keptToken);
    const RestFrame &f = frame();
    const bool answered = r.status != 0;
    if (r.statusText == QLatin1String("Not sent") || r.statusText == QLatin1String("Not signed in") || f.stopped)
      return r;
    // An application token kept from before may have been revoked: one fresh token is asked for.
    if (r.status == 401 && keptToken && !renewedApplicationToken) {
      renewedApplicationToken = true;
      applicationToken(true);
      continue;
    }
    const RetryKind kind = RetryKindOf(filing, read, r.status, answered);
    if (kind == RetryKind::None || attempt >= retryPolicy.retries || stopRequested()) return r;
    const int waitMs = RetryDelayMs(retryPolicy, attempt, kind == RetryKind::Throttled ? f.header(QStringLiteral("Retry-After")) : QString());
    const QString what = answered ? QStringLiteral("HMRC answered %1 %2").arg(r.status).arg(r.statusText)
                                  : QStringLiteral("No answer from HMRC (%1)").arg(r.statusText);
    if (waitMs < 0) {
      line(what + QStringLiteral(" and asks to wait %1 s before trying again; not tried again now.")
                      .arg(f.header(QStringLiteral("Retry-After")).trimmed()));
      return r;
    }
    ++attempt;
    line(what + QStringLiteral("; trying again in %1 s (%2 of %3).")
                    .arg(QString::number(waitMs / 1000.0, 'f', 1))
                    .arg(attempt)
                    .arg(retryPolicy.retries));
    step(QStringLiteral("Waiting to try again…"));
    if (!PauseFor(waitMs, [this] { return stopRequested(); })) return r;
  }
}

CallResult VatSession::sendOnce(const Request &request, bool *usedKeptApplicationToken) {
  if (request.applicationRestricted) resetFrame();
  RestFrame &f = frame();
  f.resetResponse();
  CallResult result;
  QString token = request.token.isEmpty() ? rows_[request.scope.contains(QLatin1String("write")) ? 1 : 0][2] : request.token;
  if (request.applicationRestricted && !stopRequested() && requireSetting(QStringLiteral("base_url"), config_.baseUrl)) {
    token = applicationToken();
    if (token.isEmpty()) {
      f.resetResponse();
      result.statusText = signInProblem_.isEmpty() ? QStringLiteral("Not sent") : QStringLiteral("Not signed in");
      f.statusText = result.statusText;
      result.signInProblem = signInProblem_;
      result.signInUnanswered = signInUnanswered_;
      return result;
    }
    *usedKeptApplicationToken = config_.serverToken.trimmed().isEmpty();
    resetFrame();
  }
  // A stopped run (the Stop button, the program closing) makes no further call; a call already in
  // flight is the frame's to end.
  if (stopRequested()) {
    line(QStringLiteral("Not sent: the run was stopped"));
    f.statusText = result.statusText = QStringLiteral("Not sent");
    return result;
  }
  if (!requireSetting(QStringLiteral("base_url"), config_.baseUrl)) {
    f.statusText = result.statusText = QStringLiteral("Not sent");
    return result;
  }
  static const QRegularExpression vrn(QStringLiteral("\\{vrn\\}"), QRegularExpression::CaseInsensitiveOption);
  QString path = request.path;
  path.replace(vrn, PathSegment(config_.vrn));
  try {
    f.auth.scope = request.scope;
    f.baseUrl = config_.baseUrl + path;
    f.useAuthenticator = true;
    f.auth.accessToken = token;
    f.auth.accessTokenParamName = QStringLiteral("access_token");
    f.accept = request.accept.isEmpty() ? QStringLiteral("application/vnd.hmrc.1.0+json") : request.accept;
    f.method = request.method;
    f.clearParams();
    if (request.fraudHeaders)
      for (const auto &h : fraudHeaders()) f.addHeader(h.first, h.second, true);
    if (config_.sandbox && !request.scenario.isEmpty())
      f.addHeader(QStringLiteral("Gov-Test-Scenario"), request.scenario, false);
    for (const auto &h : request.headers) f.addHeader(h.first, h.second, true);
    for (const auto &q : request.query) f.addParameter(q.first, q.second);
    if (!request.jsonBody.isEmpty()) f.addBody(request.jsonBody);
    step(QStringLiteral("Contacting HMRC…"));
    // Every call but the filing may be abandoned; a filing once sent must get its answer.
    f.stoppable = !isFiling(request);
    // The run's pace: the turn is waited for after the headers are composed, so that their
    // timestamp is no older than it must be.
    if (!PauseFor(RequestPacer::shared().takeTurn(), [this, &request] { return !isFiling(request) && stopRequested(); })) {
      line(QStringLiteral("Not sent: the run was stopped"));
      f.statusText = result.statusText = QStringLiteral("Not sent");
      return result;
    }
    f.execute();
  } catch (const std::exception &) {
    if (f.stopped) line(QStringLiteral("Stopped by the user"));
    diag(request.diagPrefix, QStringLiteral("00 - failed RESTRequest1"));
  }
  result.status = f.status;
  result.statusText = f.statusText;
  result.body = f.body;
  result.notAuthorised = NotAuthorisedText(result.status, result.body, config_.vrn, config_.agent);
  // An answer over the frame's limit was not kept: it is too large, not malformed.
  if (!f.bodyRefused.isEmpty()) result.unreadable = QStringLiteral("HMRC's answer was not read: ") + f.bodyRefused;
  return result;
}

namespace {
// A read of the VAT number's records over a date range.
VatSession::Request rangeRequest(const char *resource, const char *diagPrefix, const QDate &from, const QDate &to,
                                 const QString &scenario) {
  VatSession::Request r;
  r.path = QStringLiteral("organisations/vat/{vrn}/") + QLatin1String(resource);
  r.scope = ScopeName(VatScope::Read);
  r.scenario = scenario;
  r.query = {{QStringLiteral("from"), from.toString(QStringLiteral("yyyy-MM-dd"))},
             {QStringLiteral("to"), to.toString(QStringLiteral("yyyy-MM-dd"))}};
  r.diagPrefix = QLatin1String(diagPrefix);
  return r;
}

// The answer of a read: a 200 answer's body is held against HMRC's definition (`check`, which
// names what does not match), then goes through `fill`; one that cannot be read is marked
// unreadable with the reason.
template <typename Result, typename Fill>
Result readAnswer(CallResult answer, QString (*check)(const QByteArray &), Fill fill) {
  Result out;
  static_cast<CallResult &>(out) = std::move(answer);
  if (out.status != 200 || !out.unreadable.isEmpty()) return out;
  if (const QString problem = check(out.body); !problem.isEmpty()) {
    QString sentence = problem;
    sentence[0] = sentence[0].toUpper();
    out.unreadable = sentence;
    return out;
  }
  try {
    fill(ParseApiJson(out.body), out);
  } catch (const std::exception &e) {
    out.unreadable = QString::fromUtf8(e.what());
  }
  return out;
}
} // namespace

ObligationsResult VatSession::obligations(const QDate &from, const QDate &to, const QString &scenario, int maxRows) {
  return readAnswer<ObligationsResult>(
      call(rangeRequest("obligations", "Step3_VAT_Obligations - $404", from, to, scenario)), ObligationsAnswerProblem,
      [maxRows](const ApiJson &body, ObligationsResult &out) {
        out.view = BuildObligations(body, maxRows);
        for (const ApiJson &o : arrayOf(body, "obligations"))
          out.obligations.push_back({optionalMember(o, "periodKey"), optionalMember(o, "start"),
                                     optionalMember(o, "end"), optionalMember(o, "status"),
                                     optionalMember(o, "received"), optionalMember(o, "due")});
      });
}

LiabilitiesResult VatSession::liabilities(const QDate &from, const QDate &to, const QString &scenario) {
  return readAnswer<LiabilitiesResult>(
      call(rangeRequest("liabilities", "Step3_VAT_Liabilitites - $407", from, to, scenario)), LiabilitiesAnswerProblem,
      [](const ApiJson &body, LiabilitiesResult &out) {
        out.nodes = BuildLiabilities(body);
        for (const ApiJson &l : arrayOf(body, "liabilities")) {
          const ApiJson period = l.is_object() && l.contains("taxPeriod") ? l["taxPeriod"] : ApiJson();
          out.liabilities.push_back({optionalMember(period, "from"), optionalMember(period, "to"),
                                     optionalMember(l, "type"), optionalMember(l, "originalAmount"),
                                     optionalMember(l, "outstandingAmount"), optionalMember(l, "due")});
        }
      });
}

PaymentsResult VatSession::payments(const QDate &from, const QDate &to, const QString &scenario) {
  return readAnswer<PaymentsResult>(
      call(rangeRequest("payments", "Step3_VAT_Payments - $408", from, to, scenario)), PaymentsAnswerProblem,
      [](const ApiJson &body, PaymentsResult &out) {
        out.nodes = BuildPayments(body);
        for (const ApiJson &p : arrayOf(body, "payments"))
          out.payments.push_back({optionalMember(p, "amount"), optionalMember(p, "received")});
      });
}

ViewResult VatSession::viewReturn(const QString &periodKey) {
  Request r;
  // The period key is one path segment: characters such as '#' are percent-encoded.
  r.path = QStringLiteral("organisations/vat/{vrn}/returns/") + QString::fromLatin1(QUrl::toPercentEncoding(periodKey));
  r.scope = ScopeName(VatScope::Read);
  r.diagPrefix = QStringLiteral("Step3_VAT_View - $406");
  return readAnswer<ViewResult>(call(r), ReturnAnswerProblem, [](const ApiJson &body, ViewResult &out) {
    if (!body.is_object()) throw std::runtime_error("The return is not a JSON object");
    for (int i = 0; i < 9; ++i) {
      if (!body.contains(kBoxMembers[i]))
        throw std::runtime_error(std::string("The return has no member ") + kBoxMembers[i]);
      out.amounts[size_t(i)] = JsonText(body.at(kBoxMembers[i]));
    }
    if (!body.contains("periodKey")) throw std::runtime_error("The return has no member periodKey");
    out.periodKey = JsonText(body.at("periodKey"));
  });
}

TestUserResult VatSession::createTestUser() {
  Request r;
  r.path = QStringLiteral("create-test-user/organisations");
  r.method = QStringLiteral("POST");
  r.applicationRestricted = true;
  r.fraudHeaders = false;
  r.jsonBody = QByteArrayLiteral(R"({"serviceNames":["mtd-vat"]})");
  r.diagPrefix = QStringLiteral("Step3_CreateUser - $403");
  TestUserResult out;
  static_cast<CallResult &>(out) = call(r);
  if (out.status != 201 || !out.unreadable.isEmpty()) return out;
  try {
    const ApiJson body = ParseApiJson(out.body);
    const char *what = "test user response";
    out.userId = member(body, "userId", what);
    out.password = member(body, "password", what);
    out.email = member(body, "emailAddress", what);
    out.vrn = member(body, "vrn", what);
    const ApiJson details = body.is_object() && body.contains("organisationDetails") ? body["organisationDetails"] : ApiJson();
    out.name = member(details, "name", what);
    const ApiJson address = details.is_object() && details.contains("address") ? details["address"] : ApiJson();
    out.line1 = member(address, "line1", what);
    out.line2 = member(address, "line2", what);
    out.postcode = member(address, "postcode", what);
  } catch (const std::exception &e) {
    out.unreadable = QString::fromUtf8(e.what());
  }
  return out;
}

HeaderCheckResult VatSession::checkFraudHeaders() {
  Request r;
  r.path = QStringLiteral("test/fraud-prevention-headers/validate");
  r.applicationRestricted = true;
  r.diagPrefix = QStringLiteral("Step3_Fraud - $410");
  HeaderCheckResult out;
  static_cast<CallResult &>(out) = call(r);
  out.connectionMethod = connectionMethod();
  if (out.status != 200 || !out.unreadable.isEmpty()) return out;
  // The validator answers 200 for every verdict; the verdict is the body's code.
  const Json j = Json::parse(out.body.constData(), out.body.constData() + out.body.size(), nullptr, false);
  out.verdict = text(j, "code");
  if (out.verdict.isEmpty()) {
    out.unreadable = j.is_discarded() ? QStringLiteral("The validator's answer is not valid JSON")
                     : j.is_object()  ? QStringLiteral("The validator answered without a verdict (its answer has no \"code\"), so "
                                                       "whether the headers pass is not known")
                                      : QStringLiteral("The validator's answer is not a JSON object");
    return out;
  }
  const bool hasErrors = j.is_object() && j.contains("errors") && j["errors"].is_array() && !j["errors"].empty();
  out.passed = out.verdict == QLatin1String("VALID_HEADERS") || out.verdict == QLatin1String("POTENTIALLY_INVALID_HEADERS") ||
               (!out.verdict.isEmpty() && out.verdict != QLatin1String("INVALID_HEADERS") && !hasErrors);
  const char *listKey = out.passed ? "warnings" : "errors";
  if (j.is_object() && j.contains(listKey) && j[listKey].is_array())
    for (const auto &item : j[listKey]) {
      QStringList names;
      if (item.contains("headers") && item["headers"].is_array())
        for (const auto &h : item["headers"])
          if (h.is_string()) names << QString::fromStdString(h.get<std::string>());
      out.findings << QStringLiteral("%1: %2 - %3 (%4)")
                          .arg(out.passed ? QStringLiteral("Warning") : QStringLiteral("Error"), text(item, "code"),
                               text(item, "message"), names.join(QStringLiteral(", ")));
    }
  return out;
}

QString VatSession::connectionMethod() {
  for (const auto &h : fraudHeaders())
    if (h.first == QLatin1String("Gov-Client-Connection-Method")) return h.second;
  return {};
}

HeaderFeedbackResult VatSession::headerFeedback(const QString &api) {
  Request r;
  r.path = QStringLiteral("test/fraud-prevention-headers/%1/validation-feedback").arg(PathSegment(api));
  r.applicationRestricted = true;
  r.fraudHeaders = false;
  r.query = {{QStringLiteral("connectionMethod"), connectionMethod()}};
  r.diagPrefix = QStringLiteral("Step3_Fraud - $410");
  HeaderFeedbackResult out;
  static_cast<CallResult &>(out) = call(r);
  if (out.status != 200 || !out.unreadable.isEmpty()) return out;
  const Json j = Json::parse(out.body.constData(), out.body.constData() + out.body.size(), nullptr, false);
  if (!j.is_object() || !j.contains("requests") || !j["requests"].is_array()) {
    out.unreadable = QStringLiteral("The feedback has no list \"requests\"");
    return out;
  }
  for (const Json &item : j["requests"]) {
    if (!item.is_object()) continue;
    HeaderFeedbackResult::Request q{text(item, "method"), text(item, "path"), text(item, "code"), {}};
    if (item.contains("headers") && item["headers"].is_array())
      for (const char *list : {"errors", "warnings"})
        for (const Json &h : item["headers"])
          if (h.is_object() && h.contains(list) && h[list].is_array())
            for (const Json &m : h[list])
              if (m.is_string())
                q.problems << QStringLiteral("%1: %2").arg(text(h, "header"), QString::fromStdString(m.get<std::string>()));
    out.requests.push_back(std::move(q));
  }
  return out;
}
