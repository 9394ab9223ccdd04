#include "engine/VatSession.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "api/core/LiabilitiesModel.h"
#include "api/core/RedirectServer.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "engine/AnswerChecks.h"
#include "engine/TokenStore.h"
#include "utils/Network.h"
#include "utils/Settings.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

QString ScopeName(VatScope scope) {
  return scope == VatScope::Write ? QStringLiteral("write:vat") : QStringLiteral("read:vat");
}

QString AuthorityMessage(const QByteArray &body) {
  try {
    const ApiJson j = ParseApiJson(body);
    if (!j.is_object()) return {};
    if (j.contains("message") && j["message"].is_string()) return JsonText(j["message"]);
    if (j.contains("errors") && j["errors"].is_array() && !j["errors"].empty() && j["errors"][0].is_object() &&
        j["errors"][0].contains("message"))
      return JsonText(j["errors"][0]["message"]);
  } catch (const std::exception &) {
  }
  return {};
}

QString FailureReason(int status, const QByteArray &body, const QString &statusText) {
  if (status == kUnreadableAnswer) return QStringLiteral("unreadable answer");
  // Never sent: no sign-in (none kept, refused, or its service silent), or stopped before sending.
  if (status == 0 && statusText == QLatin1String("Not signed in")) return QStringLiteral("not signed in");
  if (status == 0 && statusText == QLatin1String("Not sent")) return QStringLiteral("not sent");
  if (status == 0) return QStringLiteral("no answer");
  try {
    const ApiJson j = ParseApiJson(body);
    if (j.is_object() && j.contains("code") && j["code"].is_string()) {
      const QString code = JsonText(j["code"]);
      if (code.startsWith(QLatin1String("INVALID_DATE"))) return QStringLiteral("date range");
    }
  } catch (const std::exception &) {
  }
  return statusText.isEmpty() ? QString::number(status) : statusText.toLower();
}

bool AgentFromSettings(const Settings &settings) {
  return settings.value(QStringLiteral("user"), QStringLiteral("type")).trimmed().compare(QLatin1String("agent"), Qt::CaseInsensitive) == 0;
}

QString UserTypeName(bool agent) { return agent ? QStringLiteral("agent") : QStringLiteral("business"); }

QString NotAuthorisedText(int status, const QByteArray &body, const QString &vrn, bool agent) {
  if (status != 403) return {};
  try {
    const ApiJson j = ParseApiJson(body);
    if (!j.is_object() || !j.contains("code") || JsonText(j["code"]) != QLatin1String("CLIENT_OR_AGENT_NOT_AUTHORISED"))
      return {};
  } catch (const std::exception &) {
    return {};
  }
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

// ---------------------------------------------------------------- configuration

namespace {
// A secret setting of a mode: the environment wins; a value found in the settings file is moved
// into the keyring (and out of the file); else the keyring's.
QString secretSetting(Settings &settings, TokenStore &store, const QString &group, const QString &key,
                      const std::function<void(const QString &)> &note) {
  if (settings.fromEnvironment(group, key)) return settings.value(group, key);
  const QString name = TokenStore::Key(group, QString(), key);
  const QString inFile = settings.fileValue(group, key).trimmed();
  if (!inFile.isEmpty()) {
    if (store.write(name, inFile)) {
      settings.setValue(group, key, QString());
      if (note)
        note(QStringLiteral("Settings: [%1] %2 was moved from %3 into %4.")
                 .arg(group, key, settings.filePath(),
                      store.usesFile() ? store.file() : QStringLiteral("the desktop keyring")));
    } else if (note) {
      note(QStringLiteral("Settings: [%1] %2 could not be moved into the keyring (%3); it stays in %4.")
               .arg(group, key, store.lastError(), settings.filePath()));
    }
    return inFile;
  }
  return store.read(name);
}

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

// The authority's description of an error: an object with a "code" (and usually a "message").
bool isAuthorityError(const Json &body) { return body.is_object() && body.contains("code") && body["code"].is_string(); }

// Why a 201 answer's receipt cannot be read; empty when it can. The authority's receipt always
// carries the processing date and the form bundle number.
QString unreadableReceipt(const Json &body, const QString &bodyRefused) {
  if (!bodyRefused.isEmpty()) return bodyRefused;
  if (!body.is_object()) return QStringLiteral("the body is not a JSON object");
  for (const char *name : {"processingDate", "formBundleNumber"})
    if (!body.contains(name) || !body[name].is_string() || body[name].get<std::string>().empty())
      return QStringLiteral("it has no %1").arg(QLatin1String(name));
  return {};
}

// Why an answer to a filing settles nothing, in the user's words.
QString unknownReason(int status, const QString &statusText, const QString &receiptProblem, const QString &bodyRefused) {
  const QString answered = QStringLiteral("HMRC answered %1 %2").arg(status).arg(statusText);
  if (status == 0) return QStringLiteral("no answer came from HMRC (%1)").arg(statusText);
  if (status >= 500) return answered + QStringLiteral(", a server error, which does not say whether the return was filed");
  if (status >= 300 && status <= 399) return answered + QStringLiteral(", a redirection, instead of a receipt");
  if (status == 201) return answered + QStringLiteral(", but its receipt cannot be read (") + receiptProblem + QLatin1Char(')');
  if (status >= 200 && status <= 299) return answered + QStringLiteral(" instead of 201 Created with a receipt");
  if (status >= 400 && status <= 499)
    return answered + (bodyRefused.isEmpty() ? QStringLiteral(" without HMRC's description of an error")
                                             : QStringLiteral(" (") + bodyRefused + QLatin1Char(')'));
  return answered + QStringLiteral(", an answer this program does not expect");
}

// The nine figures of a return body as pence; nullopt when one cannot be read.
std::optional<std::array<std::int64_t, 9>> boxesOf(const QByteArray &body) {
  try {
    const ApiJson j = ParseApiJson(body);
    if (!j.is_object()) return std::nullopt;
    std::array<std::int64_t, 9> pence{};
    for (int i = 0; i < 9; ++i) {
      if (!j.contains(kBoxMembers[i])) return std::nullopt;
      const money::Reading r = money::readAmount(JsonText(j[kBoxMembers[i]]), QLocale::c());
      if (!r.ok) return std::nullopt;
      pence[size_t(i)] = r.pence;
    }
    return pence;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}
} // namespace

SessionConfig SessionConfig::FromSettings(Settings &settings, TokenStore &tokens, bool sandbox,
                                          const std::function<void(const QString &)> &note) {
  SessionConfig c;
  c.sandbox = sandbox;
  const QString group = sandbox ? QStringLiteral("sandbox") : QStringLiteral("live");
  c.clientId = settings.value(group, QStringLiteral("client_id"));
  // The secrets live in the keyring; any found in the settings file (of either mode) move there.
  for (const char *g : {"live", "sandbox"})
    for (const char *k : {"client_secret", "server_token"}) secretSetting(settings, tokens, g, k, note);
  c.clientSecret = secretSetting(settings, tokens, group, QStringLiteral("client_secret"), note);
  c.serverToken = secretSetting(settings, tokens, group, QStringLiteral("server_token"), note);
  c.baseUrl = settings.value(group, QStringLiteral("base_url"));
  if (!c.baseUrl.isEmpty() && !c.baseUrl.endsWith(QLatin1Char('/'))) c.baseUrl += QLatin1Char('/');
  c.redirectUri = settings.value(QStringLiteral("oauth"), QStringLiteral("redirect_uri"));
  c.version = GetAppVersion();
  return c;
}

// ---------------------------------------------------------------- the session

VatSession::VatSession(Settings &settings, SessionConfig config) : settings_(settings), config_(std::move(config)) {
  for (SignInRow &r : rows_) r[0] = QStringLiteral("0");
  retryPolicy = RetryPolicy::FromSettings(settings_);
}

VatSession::~VatSession() = default;

bool VatSession::setIdentity(bool sandbox, const QString &vrn) {
  // The same business, or another client of the same agent: the sign-ins held still serve.
  if (sandbox == config_.sandbox && (config_.agent || SameVrn(vrn, config_.vrn))) {
    config_.vrn = vrn;
    return false;
  }
  // The sign-ins held were made for the business and mode before: none of them serves another.
  const bool held = rows_[0][0] != QLatin1String("0") || rows_[1][0] != QLatin1String("0");
  for (int r = 0; r < 2; ++r) {
    rows_[size_t(r)] = {QStringLiteral("0"), QString(), QString(), QString()};
  }
  if (frame_) frame_->auth.accessToken.clear();
  keepFilingSignIn = false; // kept only for the one it was asked for
  config_.sandbox = sandbox;
  config_.vrn = vrn;
  return held;
}

bool VatSession::setAgent(bool agent) {
  if (agent == config_.agent) return false;
  const bool held = rows_[0][0] != QLatin1String("0") || rows_[1][0] != QLatin1String("0");
  for (SignInRow &r : rows_) r = {QStringLiteral("0"), QString(), QString(), QString()};
  if (frame_) frame_->auth.accessToken.clear();
  keepFilingSignIn = false;
  config_.agent = agent;
  return held;
}

QString VatSession::keptKey(const QString &name) const {
  // A business's sign-in is kept per VAT number (the key of earlier versions); an agent's one
  // serves every client, so it is kept under the mode alone.
  if (config_.agent) return TokenStore::Key(modeName(), QStringLiteral("agent"), name);
  const QString vrn = config_.vrn.trimmed();
  return vrn.isEmpty() ? QString() : TokenStore::Key(modeName(), vrn, name);
}

RestFrame &VatSession::frame() {
  if (!frame_) {
    frame_ = std::make_unique<RestFrame>();
    frame_->userAgent = QStringLiteral("NELD/") + GetAppVersion();
    frame_->onProtocolError = [this] { if (hooks.protocolError) hooks.protocolError(); };
    frame_->onAfterExecute = [this] { if (hooks.afterExecute) hooks.afterExecute(); };
    frame_->onBusy = [this](bool on) { if (hooks.callRunning) hooks.callRunning(on); };
  }
  return *frame_;
}

TokenStore &VatSession::tokens() {
  if (!tokens_) {
    tokens_ = std::make_unique<TokenStore>(TokenStore::OptionsFrom(settings_));
    tokens_->onNotice = [this](const QString &text) { line(text); };
  }
  return *tokens_;
}

FilingJournal &VatSession::journal() {
  if (!journal_) {
    QString path = settings_.value(QStringLiteral("journal"), QStringLiteral("file"));
    if (path.isEmpty()) path = FilingJournal::defaultPath();
    journal_ = std::make_unique<FilingJournal>(path);
  }
  return *journal_;
}

void VatSession::resetFrame() {
  RestFrame &f = frame();
  f.resetRequest();
  f.resetClient();
  f.resetResponse();
  f.auth.tokenEndpoint = config_.baseUrl + QStringLiteral("oauth/token");
  f.auth.authorizationEndpoint = config_.baseUrl + QStringLiteral("oauth/authorize");
  f.auth.redirectionEndpoint = config_.redirectUri;
  f.auth.clientId = config_.clientId;
  f.auth.clientSecret = config_.clientSecret;
  SetProbeUrl(ProbeUrlFor(settings_.value(QStringLiteral("network"), QStringLiteral("probe_url")), config_.baseUrl));
}

bool VatSession::requireSetting(const QString &key, const QString &value) const {
  if (!value.trimmed().isEmpty()) return true;
  const QString group = modeName();
  const QString text =
      QStringLiteral("The setting [%1] %2 is empty, so nothing was sent to HMRC.\n\nEnter the value from your "
                     "application's registration with HMRC under [%1] %2 in %3 (or set the environment "
                     "variable %4) and start the program again.")
          .arg(group, key, settings_.filePath(), Settings::environmentName(group, key));
  if (hooks.problem) hooks.problem(text);
  return false;
}

// ---------------------------------------------------------------- sign-in

bool VatSession::startRedirectServer() {
  const QUrl uri = redirectUri();
  if (!server_) {
    server_ = std::make_unique<RedirectServer>();
    server_->onRedirect = [this](const QString &pathAndQuery) {
      RedirectServer::Outcome outcome;
      if (!signInOpen_ || state_.isEmpty()) return outcome;
      QUrl full = redirectUri();
      full.setPath(QString());
      if (!takeRedirect(full.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash) + pathAndQuery)) return outcome;
      outcome.kind = signInProblem_.isEmpty() ? RedirectServer::Outcome::Kind::Taken : RedirectServer::Outcome::Kind::Failed;
      outcome.problem = signInProblem_;
      if (seam) seam->close();
      return outcome;
    };
  }
  const QString path = uri.path();
  server_->redirectPath = path.isEmpty() ? QStringLiteral("/") : path;
  if (server_->isListening()) return true;
  const int port = RedirectPort(uri);
  if (port <= 0 || port > 65535) return false;
  return server_->start(quint16(port));
}

QString VatSession::redirectServerProblem() const {
  if (server_ && server_->isListening()) return {};
  const int port = RedirectPort(redirectUri());
  const QString why = server_ ? server_->lastError() : QString();
  return QStringLiteral("The sign-in return address %1 cannot be served: port %2 on 127.0.0.1 could not be "
                        "opened%3. Another program may be using it. Close that program, or choose a free port "
                        "in the setting [oauth] redirect_uri in %4 (the same address must be registered "
                        "with HMRC for this application).")
      .arg(config_.redirectUri)
      .arg(port)
      .arg(why.isEmpty() ? QString() : QStringLiteral(" (") + why + QStringLiteral(")"))
      .arg(settings_.filePath());
}

void VatSession::failSignIn(const QString &problem, bool unanswered) {
  signInProblem_ = problem;
  signInUnanswered_ = unanswered;
}

bool VatSession::takeRedirect(const QString &url) {
  line(MaskSecretsInUrl(url));
  if (state_.isEmpty()) return false;
  // Only the registered redirect address with our own state brings a code we take; any other
  // answer of a sign-in there ends the sign-in with the reason.
  const RedirectReading r = ReadRedirect(QUrl(url), redirectUri(), state_);
  switch (r.kind) {
  case RedirectReading::Kind::Elsewhere:
    return false;
  case RedirectReading::Kind::Code:
    rows_[size_t(signInRow_)][1] = r.code;
    failSignIn(QString());
    return true;
  case RedirectReading::Kind::WrongState:
    failSignIn(QStringLiteral("The answer that reached the sign-in return address %1 belongs to another sign-in "
                              "(its state does not match this one's), so it was not used. Nothing was signed in: "
                              "sign in again.")
                   .arg(config_.redirectUri));
    return true;
  case RedirectReading::Kind::Refused: {
    const QString said = DisplaySafe(r.error.isEmpty() ? QStringLiteral("no code") : r.error, 80) +
                         (r.description.isEmpty() ? QString() : QStringLiteral(": ") + DisplaySafe(r.description));
    failSignIn(r.error == QLatin1String("access_denied")
                   ? QStringLiteral("The sign-in was refused: access was not granted to this program (%1). Nothing "
                                    "was signed in; sign in again and grant authority to go on.")
                         .arg(said)
                   : QStringLiteral("HMRC refused the sign-in (%1). Nothing was signed in; check this program's "
                                    "settings for %2 mode and sign in again.")
                         .arg(said, modeName()));
    return true;
  }
  }
  return false;
}

bool VatSession::authorityAnswers() {
  // Any answer will do (the page itself refuses a request without the sign-in's parameters); only
  // none at all, or the service failing, means that the sign-in cannot come back.
  RestFrame probe;
  probe.userAgent = frame().userAgent;
  probe.baseUrl = config_.baseUrl + QStringLiteral("oauth/authorize");
  probe.timeoutMs = authorityProbeTimeoutMs;
  try {
    probe.execute();
  } catch (const std::exception &) {
  }
  if (probe.status == 0) {
    failSignIn(QStringLiteral("HMRC's sign-in page %1 did not answer (%2). Check the internet connection and "
                              "the setting [%3] base_url, or try again later: HMRC may be unavailable.")
                   .arg(probe.baseUrl, probe.statusText, modeName()),
               true);
    return false;
  }
  if (probe.status >= 500) {
    failSignIn(QStringLiteral("HMRC's sign-in page %1 answered %2 %3: HMRC's sign-in is not working at the "
                              "moment. Try again later.")
                   .arg(probe.baseUrl)
                   .arg(probe.status)
                   .arg(DisplaySafe(probe.statusText, 80)));
    return false;
  }
  return true;
}

bool VatSession::getCode(VatScope scope) {
  const int r = rowOf(scope);
  failSignIn(QString());
  const QString unavailable = hooks.signInUnavailable ? hooks.signInUnavailable(scope) : QString();
  if (!unavailable.isEmpty()) {
    failSignIn(unavailable);
  } else if (!requireSetting(QStringLiteral("base_url"), config_.baseUrl) ||
      !requireSetting(QStringLiteral("client_id"), config_.clientId)) {
    // told through hooks.problem already, with the setting to fill in
  } else if (!startRedirectServer() && !(seam && seam->catchesRedirect())) {
    // The sign-in can only come back through the loopback server: waiting would be in vain.
    failSignIn(redirectServerProblem());
  } else if (authorityAnswers()) {
    // A window that sees the redirect itself goes on without the server; a sign-in finished in
    // the system browser needs it, so the user hears why that one cannot end.
    if (!redirectServerProblem().isEmpty() && hooks.problem) hooks.problem(redirectServerProblem());
    state_ = RandomState();
    pkce_ = MakePkce();
    signInRow_ = r;
    // A code from an earlier sign-in belongs to an earlier verifier and cannot be exchanged.
    rows_[size_t(r)][1].clear();
    const QString url = AuthorizeUrl(config_.baseUrl, config_.clientId, ScopeName(scope),
                                     redirectUri().toString(QUrl::FullyEncoded), state_, pkce_.challenge);
    signInOpen_ = true;
    if (seam) seam->run(QUrl(url), [this](const QString &reached) { return takeRedirect(reached); });
    signInOpen_ = false;
    state_.clear();
  }
  const bool got = !rows_[size_t(r)][1].isEmpty();
  rows_[size_t(r)][0] = got ? QStringLiteral("1") : QStringLiteral("0");
  return got;
}

namespace {
// Names of the kept filing sign-in under the mode and VAT number.
const QString kFilingAccessToken = QStringLiteral("filing_access_token");
const QString kFilingRefreshToken = QStringLiteral("filing_refresh_token");

// HMRC's own words in a token answer: the OAuth error and its description, or an API error's code
// and message; for an answer that is not JSON its kind and first words.
QString tokenAnswerWords(const RestFrame &f) {
  if (!f.bodyRefused.isEmpty()) return f.bodyRefused;
  const Json j = Json::parse(f.body.constData(), f.body.constData() + f.body.size(), nullptr, false);
  if (j.is_object()) {
    QStringList said;
    for (const char *key : {"error", "code", "error_description", "message"})
      if (j.contains(key) && j[key].is_string()) said << DisplaySafe(QString::fromStdString(j[key].get<std::string>()));
    return said.isEmpty() ? QStringLiteral("a JSON answer without an access token") : said.join(QStringLiteral(": "));
  }
  if (f.body.trimmed().isEmpty()) return QStringLiteral("an empty answer");
  QString text = QString::fromUtf8(f.body.left(4000));
  static const QRegularExpression tags(QStringLiteral("<[^>]*>")), blanks(QStringLiteral("\\s+"));
  const QString type = f.header(QStringLiteral("Content-Type")).section(QLatin1Char(';'), 0, 0).trimmed();
  text = MaskSecretsInText(text.replace(tags, QStringLiteral(" ")).replace(blanks, QStringLiteral(" ")).trimmed());
  return QStringLiteral("a page that is not JSON (%1): \"%2\"")
      .arg(type.isEmpty() ? QStringLiteral("no content type") : DisplaySafe(type, 60), DisplaySafe(text, 160));
}
} // namespace

bool VatSession::postToken(VatScope scope, const QList<QPair<QString, QString>> &grant, const QString &note) {
  RestFrame &f = frame();
  f.auth.scope = ScopeName(scope);
  f.useAuthenticator = false;
  f.clearParams();
  f.addParameter(QStringLiteral("grant_type"), grant.first().second);
  f.addParameter(QStringLiteral("client_id"), config_.clientId);
  f.addParameter(QStringLiteral("client_secret"), config_.clientSecret);
  for (qsizetype i = 1; i < grant.size(); ++i) f.addParameter(grant[i].first, grant[i].second);
  f.baseUrl = f.auth.tokenEndpoint.isEmpty() ? config_.baseUrl + QStringLiteral("oauth/token") : f.auth.tokenEndpoint;
  f.accept = QStringLiteral("application/json");
  f.method = QStringLiteral("POST");
  step(note);
  f.stoppable = true; // a token request changes nothing at the authority
  bool answered = true;
  try {
    PauseFor(RequestPacer::shared().takeTurn());
    f.execute();
  } catch (const std::exception &) {
    answered = false;
  }
  // What the token service said, for the user: a token, or its status and words.
  QString token;
  ExtractTokenValue(QStringLiteral("access_token:"), QString::fromUtf8(f.body), token);
  if (f.status == 0)
    failSignIn(QStringLiteral("HMRC's token service %1 did not answer (%2). Check the internet connection, or "
                              "try again later.")
                   .arg(f.baseUrl, f.statusText),
               true);
  else if (token.isEmpty())
    failSignIn(QStringLiteral("HMRC's token service answered %1 %2 with %3.")
                   .arg(f.status)
                   .arg(DisplaySafe(f.statusText, 80), tokenAnswerWords(f)));
  else
    failSignIn(QString());
  return answered;
}

void VatSession::takeTokens(int r) {
  RestFrame &f = frame();
  const QString body = QString::fromUtf8(f.body);
  ExtractTokenValue(QStringLiteral("access_token:"), body, rows_[size_t(r)][2]);
  f.auth.accessToken = rows_[size_t(r)][2];
  ExtractTokenValue(QStringLiteral("refresh_token:"), body, rows_[size_t(r)][3]);
  f.auth.refreshToken = rows_[size_t(r)][3];
}

void VatSession::forgetTokens(int r) {
  RestFrame &f = frame();
  rows_[size_t(r)][2].clear();
  rows_[size_t(r)][3].clear();
  f.auth.accessToken.clear();
  f.auth.refreshToken.clear();
  rows_[size_t(r)][1].clear();
  rows_[size_t(r)][0] = QStringLiteral("0");
}

bool VatSession::getToken(VatScope scope) {
  const int r = rowOf(scope);
  RestFrame &f = frame();
  rows_[size_t(r)][2].clear();
  rows_[size_t(r)][3].clear();
  f.auth.accessToken.clear();
  f.auth.refreshToken.clear();
  f.resetResponse();
  failSignIn(QString()); // a missing setting is told through hooks.problem
  if (requireSetting(QStringLiteral("client_id"), config_.clientId) &&
      requireSetting(QStringLiteral("client_secret"), config_.clientSecret)) {
    QList<QPair<QString, QString>> grant{{"grant_type", "authorization_code"},
                                         {"redirect_uri", redirectUri().toString(QUrl::FullyEncoded)},
                                         {"code", rows_[size_t(r)][1]}};
    if (!pkce_.verifier.isEmpty()) grant.append({"code_verifier", pkce_.verifier});
    if (!postToken(scope, grant, QStringLiteral("Signing in…")))
      diag(QStringLiteral("Step2_GetToken - $401"), QStringLiteral("00 - failed RESTRequest1"));
    takeTokens(r);
  }
  pkce_ = Pkce(); // a verifier goes with one code only
  if (!rows_[size_t(r)][2].isEmpty()) {
    rows_[size_t(r)][0] = QStringLiteral("2");
    if (r == 0) keepSignIn();
    else if (keepFilingSignIn) keepFilingTokens();
    return true;
  }
  forgetTokens(r);
  return false;
}

bool VatSession::adoptKeptSignIn(int r, const QString &own) {
  // The filing sign-in is kept only while the user asked for it.
  if (r == 1 && !keepFilingSignIn) return false;
  const QString accessName = r == 0 ? QStringLiteral("access_token") : kFilingAccessToken;
  const QString refreshName = r == 0 ? QStringLiteral("refresh_token") : kFilingRefreshToken;
  if (keptKey(refreshName).isEmpty()) return false;
  TokenStore &store = tokens();
  const QString refresh = store.readAgain(keptKey(refreshName));
  if (refresh.isEmpty() || refresh == own) return false;
  const QString access = store.readAgain(keptKey(accessName));
  SignInRow &row = rows_[size_t(r)];
  row[2] = access.isEmpty() ? QStringLiteral("0") : access;
  row[3] = refresh;
  row[0] = QStringLiteral("2");
  frame().auth.accessToken = row[2];
  frame().auth.refreshToken = refresh;
  line(r == 0 ? QStringLiteral("The sign-in was renewed by another NELD program meanwhile; its renewal is used.")
              : QStringLiteral("The filing sign-in was renewed by another NELD program meanwhile; its renewal is used."));
  return true;
}

bool VatSession::refreshToken(bool *answered) {
  // One renewal at a time among all of the user's NELD programs: a refresh token serves one
  // renewal, so a program that waited takes what the other one kept instead of spending it again.
  SignInRenewalLock lock;
  step(QStringLiteral("Renewing the sign-in…"));
  if (!lock.acquire(40000)) line(QStringLiteral("Renewing the sign-in without the shared lock: ") + lock.problem());
  const QString own = rows_[0][3];
  if (lock.waited() && adoptKeptSignIn(0, own)) {
    if (answered) *answered = true;
    return true;
  }
  RestFrame &f = frame();
  f.resetResponse();
  bool completed = false, attempted = false;
  if (requireSetting(QStringLiteral("client_id"), config_.clientId) &&
      requireSetting(QStringLiteral("client_secret"), config_.clientSecret)) {
    attempted = true;
    completed = postToken(VatScope::Read, {{"grant_type", "refresh_token"}, {"refresh_token", rows_[0][3]}},
                          QStringLiteral("Renewing the sign-in…"));
    if (completed) takeTokens(0);
    else diag(QStringLiteral("Step2_RefreshToken - $402"), QStringLiteral("00 - failed RESTRequest1"));
  }
  // Unanswered only when the token service was asked and did not answer (a missing setting is told
  // by itself).
  if (answered) *answered = completed || !attempted;
  if (completed && !rows_[0][2].isEmpty()) {
    rows_[0][0] = QStringLiteral("2");
    keepSignIn();
    return true;
  }
  // Refused: a program that renews without the lock (an older copy) may have spent the token and
  // kept its own renewal; that one is used rather than the sign-in dropped.
  if (completed && adoptKeptSignIn(0, own)) return true;
  forgetTokens(0);
  // Refused by the authority: the kept refresh token is spent or revoked. Without an answer it
  // may still be good at the next start.
  if (completed) keepSignIn();
  return false;
}

bool VatSession::signIn(VatScope scope) {
  SignInRow &r = row(scope);
  if (r[0] != QLatin1String("2") && stopRequested()) return false; // no sign-in window for a stopped run
  if (r[0] == QLatin1String("0")) {
    step(QStringLiteral("Signing in to HMRC…"));
    if (!getCode(scope)) return false;
  }
  if (r[0] == QLatin1String("1")) {
    step(QStringLiteral("Getting an access token…"));
    if (!getToken(scope)) return false;
  }
  return r[0] == QLatin1String("2");
}

void VatSession::signOut(VatScope scope) { forgetTokens(rowOf(scope)); }

void VatSession::keepSignIn() {
  if (keptKey(QStringLiteral("refresh_token")).isEmpty()) return;
  TokenStore &store = tokens();
  auto token = [](const QString &t) { return t == QStringLiteral("0") ? QString() : t; };
  bool ok = store.write(keptKey(QStringLiteral("access_token")), token(rows_[0][2]));
  ok = store.write(keptKey(QStringLiteral("refresh_token")), token(rows_[0][3])) && ok;
  if (!ok) line(QStringLiteral("The sign-in could not be kept for the next start: ") + store.lastError());
}

void VatSession::forgetKeptSignIn() {
  if (keptKey(QStringLiteral("refresh_token")).isEmpty()) return;
  for (const QString &name : {QStringLiteral("access_token"), QStringLiteral("refresh_token"), kFilingAccessToken, kFilingRefreshToken})
    tokens().remove(keptKey(name));
}

void VatSession::keepFilingTokens() {
  if (keptKey(kFilingAccessToken).isEmpty()) return;
  TokenStore &store = tokens();
  const QString access = rows_[1][2] == QStringLiteral("0") ? QString() : rows_[1][2];
  bool ok = store.write(keptKey(kFilingAccessToken), access);
  ok = store.write(keptKey(kFilingRefreshToken), rows_[1][3]) && ok;
  if (!ok) line(QStringLiteral("The filing sign-in could not be kept: ") + store.lastError());
}

bool VatSession::restoreFilingSignIn() {
  if (keptKey(kFilingRefreshToken).isEmpty() || rows_[1][0] != QStringLiteral("0")) return false;
  TokenStore &store = tokens();
  const QString refresh = store.read(keptKey(kFilingRefreshToken));
  if (refresh.isEmpty()) return false;
  const QString access = store.read(keptKey(kFilingAccessToken));
  rows_[1] = {QStringLiteral("2"), QString(), access.isEmpty() ? QStringLiteral("0") : access, refresh};
  keepFilingSignIn = true; // its renewals are kept in its place
  line(store.usesFile() ? QStringLiteral("Signed in for filing as before (kept in the private file %1).").arg(store.file())
                        : QStringLiteral("Signed in for filing as before (kept in this computer's keyring)."));
  return true;
}

bool VatSession::refreshFilingToken(bool *answered) {
  if (answered) *answered = true;
  if (rows_[1][3].isEmpty()) return false;
  // A kept filing sign-in is shared by scheduled runs: one renewal at a time, as for the other.
  SignInRenewalLock lock;
  if (!lock.acquire(40000)) line(QStringLiteral("Renewing the filing sign-in without the shared lock: ") + lock.problem());
  const QString own = rows_[1][3];
  if (lock.waited() && adoptKeptSignIn(1, own)) return true;
  RestFrame &f = frame();
  f.resetResponse();
  bool completed = false, attempted = false;
  if (requireSetting(QStringLiteral("client_id"), config_.clientId) &&
      requireSetting(QStringLiteral("client_secret"), config_.clientSecret)) {
    attempted = true;
    completed = postToken(VatScope::Write, {{"grant_type", "refresh_token"}, {"refresh_token", rows_[1][3]}},
                          QStringLiteral("Renewing the filing sign-in…"));
  }
  if (answered) *answered = completed || !attempted;
  if (completed) takeTokens(1);
  if (completed && !rows_[1][2].isEmpty()) {
    rows_[1][0] = QStringLiteral("2");
    if (keepFilingSignIn) keepFilingTokens();
    return true;
  }
  // Refused: another program may have spent the token and kept its own renewal, which is used
  // rather than the kept filing sign-in wiped.
  if (completed && adoptKeptSignIn(1, own)) return true;
  forgetTokens(1);
  // Refused: the kept refresh token is spent or revoked; without an answer it may still serve.
  if (completed && keepFilingSignIn) keepFilingTokens();
  return false;
}

bool VatSession::restoreSignIn() {
  if (keptKey(QStringLiteral("refresh_token")).isEmpty() || rows_[0][0] != QStringLiteral("0")) return false;
  TokenStore &store = tokens();
  const QString refresh = store.read(keptKey(QStringLiteral("refresh_token")));
  if (refresh.isEmpty()) return false;
  // An expired access token is answered with 401, and the run renews it with the refresh token.
  QString access = store.read(keptKey(QStringLiteral("access_token")));
  if (access.isEmpty()) access = QStringLiteral("0");
  rows_[0][2] = access;
  rows_[0][3] = refresh;
  rows_[0][0] = QStringLiteral("2");
  line(store.usesFile() ? QStringLiteral("Signed in as before (kept in the private file %1).").arg(store.file())
                        : QStringLiteral("Signed in as before (kept in this computer's keyring)."));
  return true;
}

// ---------------------------------------------------------------- calls

QList<QPair<QString, QString>> VatSession::fraudHeaders() {
  DeviceFacts f;
  f.deviceId = deviceId(settings_);
  f.version = config_.version.isEmpty() ? GetAppVersion() : config_.version;
  f.licenceId = licenceId(settings_);
  // Read anew for every call: an address can come or go between two calls.
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  f.localIps = LocalIpAddresses(interfaces);
  f.ipsCollected = QDateTime::currentDateTimeUtc();
  f.macAddresses = MacAddresses(interfaces);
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
    f.accept = QStringLiteral("application/vnd.hmrc.1.0+json");
    f.method = request.method;
    f.clearParams();
    if (request.fraudHeaders)
      for (const auto &h : fraudHeaders()) f.addHeader(h.first, h.second, true);
    if (config_.sandbox && !request.scenario.isEmpty())
      f.addHeader(QStringLiteral("Gov-Test-Scenario"), request.scenario, false);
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

FilingResult VatSession::fileReturn(const FilingRequest &request) {
  FilingResult out;
  // A filing is bound to the business and mode it was made for: it never goes out under the
  // session's VAT number when that is another one.
  auto refuse = [&out](const QString &why) {
    out.notSent = why;
    out.statusText = QStringLiteral("Not sent");
    out.outcome = FilingResult::Outcome::NotSent;
    return out;
  };
  if (!SameVrn(request.vrn, config_.vrn) || request.vrn.trimmed().isEmpty())
    return refuse(QStringLiteral("this return was prepared for VAT number %1, not for %2").arg(request.vrn, config_.vrn));
  if (request.sandbox != config_.sandbox)
    return refuse(QStringLiteral("this return was prepared in %1 mode, not in %2 mode").arg(request.modeName(), modeName()));
  if (const QString mismatch = WorkbookVrnMismatch(request.source, config_.vrn); !mismatch.isEmpty())
    return refuse(mismatch);
  Request r;
  r.path = QStringLiteral("organisations/vat/{vrn}/returns");
  r.method = QStringLiteral("POST");
  r.scope = ScopeName(VatScope::Write);
  r.scenario = request.scenario;
  r.jsonBody = submission::composeReturnBody(request.periodKey, request.figures, kBoxMembers);
  r.diagPrefix = QStringLiteral("oStep3_VAT_Return - $405");

  // Nothing is sent that the journal has not recorded first: the exact bytes about to go out.
  FilingAttempt a;
  a.mode = modeName();
  a.vrn = config_.vrn;
  a.periodKey = request.periodKey;
  a.periodStart = request.periodStart;
  a.periodEnd = request.periodEnd;
  a.body = r.jsonBody;
  a.declaration = request.declaration;
  a.filing = request.toJson();
  try {
    out.attemptId = journal().recordAttempt(a);
  } catch (const std::exception &e) {
    out.journalError = QString::fromUtf8(e.what());
    out.statusText = QStringLiteral("Not sent");
    return out;
  }

  static_cast<CallResult &>(out) = call(r);
  FilingOutcome o;
  o.attemptId = out.attemptId;
  o.status = out.status;
  o.statusText = out.statusText;
  for (const auto &h : frame().headers) o.headers.append({QString::fromLatin1(h.first), QString::fromUtf8(h.second)});
  if (!out.body.isEmpty()) {
    Json j = Json::parse(out.body.constData(), out.body.constData() + out.body.size(), nullptr, false);
    if (j.is_discarded()) o.bodyText = QString::fromUtf8(out.body);
    else o.body = std::move(j);
  }
  const bool notSent = out.status == 0 && out.statusText == QLatin1String("Not sent");
  const QString receiptProblem = out.status == 201 ? unreadableReceipt(o.body, frame().bodyRefused) : QString();
  if (notSent) {
    o.result = FilingOutcome::Result::Refused; // nothing went out
  } else if (out.status == 201 && receiptProblem.isEmpty()) {
    o.result = FilingOutcome::Result::Accepted;
  } else if (out.status >= 400 && out.status <= 499 && isAuthorityError(o.body)) {
    o.result = FilingOutcome::Result::Refused;
  } else {
    o.result = FilingOutcome::Result::Unknown;
    o.reason = unknownReason(out.status, out.statusText, receiptProblem, frame().bodyRefused);
  }
  auto code = [&](const Json &obj) {
    if (obj.is_object() && obj.contains("code") && obj["code"].is_string())
      o.errorCodes << QString::fromStdString(obj["code"].get<std::string>());
  };
  if (o.result != FilingOutcome::Result::Accepted && o.body.is_object()) {
    code(o.body);
    if (o.body.contains("errors") && o.body["errors"].is_array())
      for (const Json &e : o.body["errors"]) code(e);
  }
  try {
    journal().recordOutcome(o);
  } catch (const std::exception &e) {
    out.journalError = QString::fromUtf8(e.what());
    line(QStringLiteral("Filing journal: the answer could not be recorded: ") + out.journalError);
  }
  out.headers = o.headers;
  out.chargeReference = o.member("chargeRefNumber");
  switch (o.result) {
  case FilingOutcome::Result::Accepted:
    out.outcome = FilingResult::Outcome::Accepted;
    out.receipt = submission::readReceipt(out.body, [this](const QString &name) { return frame().header(name); });
    break;
  case FilingOutcome::Result::Refused:
    out.outcome = out.status == 0 ? FilingResult::Outcome::NotSent : FilingResult::Outcome::Refused;
    out.errors = submission::readErrorTexts(out.body);
    break;
  case FilingOutcome::Result::Unknown:
    out.outcome = FilingResult::Outcome::Unknown;
    out.unknownReason = o.reason;
    break;
  }
  return out;
}

QString FilingResult::answerText() const {
  if (status == 0) return QStringLiteral("(no answer: %1)").arg(statusText);
  QString text = QStringLiteral("HTTP %1 %2\n").arg(status).arg(statusText);
  for (const auto &h : headers) text += h.first + QStringLiteral(": ") + h.second + QLatin1Char('\n');
  text += QLatin1Char('\n') + QString::fromUtf8(body);
  return text;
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

// ---------------------------------------------------------------- journal

QString DescribeSettlement(const Settlement &s) {
  const QString received = s.received.isEmpty() ? QStringLiteral("an unknown date") : IsoDateToDisplay(s.received);
  const QString period = QStringLiteral("The return for %1 to %2").arg(s.attempt.periodStart, s.attempt.periodEnd);
  if (!s.recorded)
    return period + QStringLiteral(" shows as received by HMRC on %1, but the return HMRC holds could not be fetched "
                                   "(%2); the next retrieval tries again.")
                        .arg(received, s.problem);
  const QString told = period + QStringLiteral(" was received by HMRC on %1; no receipt reached this program. ").arg(received);
  if (!s.proofKept)
    return told + QStringLiteral("The return HMRC holds could not be fetched (%1).").arg(s.problem);
  if (s.matches)
    return told + QStringLiteral("The return HMRC holds for the period is kept in the filing journal as the proof of "
                                 "this filing: its figures are the ones sent.");
  return told + QStringLiteral("The return HMRC holds for the period is kept in the filing journal, but its figures "
                               "differ from the ones sent: view the return to see what HMRC holds.");
}

std::vector<Settlement> VatSession::settleFilings(const std::vector<Obligation> &obligations, QStringList *warnings) {
  const std::vector<FilingEntry> all = journal().entries(warnings);
  // The unsettled attempts of each period, in the order written; an accepted or settled attempt
  // answers every one before it.
  std::map<QString, std::vector<const FilingEntry *>> waiting;
  for (const FilingEntry &e : all) {
    if (e.attempt.vrn != config_.vrn || e.attempt.mode != modeName() || e.attempt.periodKey.isEmpty()) continue;
    auto &list = waiting[e.attempt.periodKey];
    if (e.settled || (e.outcome && e.outcome->result == FilingOutcome::Result::Accepted)) list.clear();
    else if (e.unresolved()) list.push_back(&e);
  }
  std::vector<Settlement> settled;
  for (const auto &[periodKey, list] : waiting) {
    if (list.empty()) continue;
    const auto fulfilled = std::find_if(obligations.begin(), obligations.end(), [&](const Obligation &o) {
      return o.periodKey == periodKey && o.status.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0;
    });
    if (fulfilled == obligations.end()) continue;
    Settlement s;
    s.attempt = list.back()->attempt;
    s.received = fulfilled->received;
    // The return HMRC holds for the period is the proof of what was filed.
    const ViewResult filed = viewReturn(periodKey);
    Json proof;
    if (filed.ok()) {
      proof = Json::parse(filed.body.constData(), filed.body.constData() + filed.body.size(), nullptr, false);
      s.proofKept = !proof.is_discarded();
      if (!s.proofKept) proof = nullptr;
    }
    if (!s.proofKept) {
      s.problem = !filed.unreadable.isEmpty() ? QStringLiteral("HMRC's answer cannot be read: ") + filed.unreadable
                  : filed.status == 0       ? QStringLiteral("no answer from HMRC (%1)").arg(filed.statusText)
                                            : QStringLiteral("HMRC answered %1 %2").arg(filed.status).arg(filed.statusText);
      // Without an answer, a server error or a lapsed sign-in, the next retrieval tries again.
      const bool passing = filed.status == 0 || filed.status >= 500 || filed.status == 401 || filed.status == 429;
      if (passing) {
        settled.push_back(std::move(s));
        continue;
      }
    }
    const auto heldBoxes = s.proofKept ? boxesOf(filed.body) : std::nullopt;
    for (const FilingEntry *e : list) {
      const auto sentBoxes = boxesOf(e->attempt.body);
      const bool matches = heldBoxes && sentBoxes && *heldBoxes == *sentBoxes;
      journal().recordSettled(e->attempt.id, fulfilled->received, proof, matches);
      if (e == list.back()) s.matches = matches;
    }
    s.recorded = true;
    settled.push_back(std::move(s));
  }
  return settled;
}

std::optional<FilingOutcome> VatSession::receiptFor(const QString &vrn, const QString &periodKey,
                                                   QStringList *warnings) {
  if (vrn.isEmpty() || periodKey.isEmpty()) return std::nullopt;
  const auto all = journal().entries(warnings);
  // the last accepted filing of this period in the current mode (sandbox receipts never print on
  // a live copy)
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->attempt.vrn == vrn && it->attempt.periodKey == periodKey && it->attempt.mode == modeName() &&
        it->outcome && it->outcome->result == FilingOutcome::Result::Accepted)
      return it->outcome;
  return std::nullopt;
}
