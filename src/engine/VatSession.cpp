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

bool AgentFromSettings(const Settings &settings) {
  return settings.value(QStringLiteral("user"), QStringLiteral("type")).trimmed().compare(QLatin1String("agent"), Qt::CaseInsensitive) == 0;
}

QString UserTypeName(bool agent) { return agent ? QStringLiteral("agent") : QStringLiteral("business"); }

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
