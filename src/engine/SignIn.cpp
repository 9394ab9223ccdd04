// VatSession's sign-in: the loopback server while a sign-in waits, the code through the seam, the
// token exchange, the renewal under the lock every NELD program takes, and the kept store.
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
#include "engine/AgentAuthorisation.h"
#include "engine/AnswerChecks.h"
#include "engine/TokenStore.h"
#include "utils/Network.h"
#include "utils/Settings.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

QString ScopeName(VatScope scope) {
  return scope == VatScope::Write ? QStringLiteral("write:vat") : QStringLiteral("read:vat");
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

void VatSession::stopRedirectServer() {
  if (server_) server_->stop();
}

bool VatSession::getCode(VatScope scope) {
  const int r = rowOf(scope);
  failSignIn(QString());
  // A sign-in made meanwhile by another NELD program (neld-cli's login, of either scope) serves
  // at once, without a page.
  if (adoptKeptSignIn(r, rows_[size_t(r)][3], true)) {
    line(r == 0 ? QStringLiteral("Signed in: the sign-in kept by another NELD program is used.")
                : QStringLiteral("Signed in for filing: the filing sign-in kept by another NELD program is used."));
    return true;
  }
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
    // An agent's one sign-in also serves its requests to clients for authorisation.
    const QString scopes = config_.agent && scope == VatScope::Read ? AgentSignInScope() : ScopeName(scope);
    const QString url = AuthorizeUrl(config_.baseUrl, config_.clientId, scopes,
                                     redirectUri().toString(QUrl::FullyEncoded), state_, pkce_.challenge);
    signInOpen_ = true;
    if (seam) seam->run(QUrl(url), [this](const QString &reached) { return takeRedirect(reached); });
    signInOpen_ = false;
    state_.clear();
  }
  // The loopback server listens only while a sign-in waits for its redirect.
  stopRedirectServer();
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

QString VatSession::keptName(int r, bool refresh) {
  if (r == 0) return refresh ? QStringLiteral("refresh_token") : QStringLiteral("access_token");
  return refresh ? kFilingRefreshToken : kFilingAccessToken;
}

bool VatSession::adoptKeptSignIn(int r, const QString &own, bool filingWanted) {
  // The filing sign-in is kept only while the user asked for it (or a kept one is brought back).
  if (r == 1 && !keepFilingSignIn && !filingWanted) return false;
  if (keptKey(keptName(r, true)).isEmpty()) return false;
  // Read from the store itself, never from this program's memory of it: another NELD program may
  // have signed in or renewed since.
  TokenStore &store = tokens();
  const QString refresh = store.readAgain(keptKey(keptName(r, true)));
  if (refresh.isEmpty() || refresh == own) return false;
  const QString access = store.readAgain(keptKey(keptName(r, false)));
  SignInRow &row = rows_[size_t(r)];
  // An expired access token is answered with 401, and the call renews it with the refresh token.
  row = {QStringLiteral("2"), QString(), access.isEmpty() ? QStringLiteral("0") : access, refresh};
  if (r == 1) keepFilingSignIn = true; // its renewals are kept in its place
  frame().auth.accessToken = row[2];
  frame().auth.refreshToken = refresh;
  return true;
}

bool VatSession::renew(VatScope scope, bool *answered) {
  const int r = rowOf(scope);
  SignInRow &row = rows_[size_t(r)];
  if (answered) *answered = true;
  const QString what = r == 0 ? QStringLiteral("sign-in") : QStringLiteral("filing sign-in");
  // One renewal at a time among all of the user's NELD programs (the window and neld-cli, either
  // scope): a refresh token serves one renewal only.
  SignInRenewalLock lock;
  step(QStringLiteral("Renewing the %1…").arg(what));
  if (!lock.acquire(40000)) line(QStringLiteral("Renewing the %1 without the shared lock: ").arg(what) + lock.problem());
  // Under the lock the kept store is the truth: a renewal another program made since this one
  // read it is used, and its refresh token is the one to spend when it is not fresh.
  QString own = row[3];
  if (adoptKeptSignIn(r, own)) {
    line(QStringLiteral("The %1 was renewed by another NELD program meanwhile; its renewal is used.").arg(what));
    if (lock.waited()) return true; // renewed just now: its access token is fresh
    own = row[3];
  }
  if (own.isEmpty()) return false; // nothing to renew with: a fresh sign-in is needed
  RestFrame &f = frame();
  f.resetResponse();
  bool completed = false, attempted = false;
  if (requireSetting(QStringLiteral("client_id"), config_.clientId) &&
      requireSetting(QStringLiteral("client_secret"), config_.clientSecret)) {
    attempted = true;
    completed = postToken(scope, {{"grant_type", "refresh_token"}, {"refresh_token", own}},
                          QStringLiteral("Renewing the %1…").arg(what));
    if (!completed) diag(QStringLiteral("Step2_RefreshToken - $402"), QStringLiteral("00 - failed RESTRequest1"));
  }
  // Unanswered only when the token service was asked and did not answer (a missing setting is told
  // by itself).
  if (answered) *answered = completed || !attempted;
  if (attempted && !completed) {
    // No answer: the sign-in may still be good, so it stays, here and in the store; the call
    // ends as one without an answer.
    if (signInProblem_.isEmpty())
      failSignIn(QStringLiteral("HMRC's token service did not answer the renewal of the %1; try again later").arg(what), true);
    signInUnanswered_ = true;
    return false;
  }
  if (completed) takeTokens(r);
  if (completed && !row[2].isEmpty()) {
    row[0] = QStringLiteral("2");
    if (r == 0) keepSignIn();
    else if (keepFilingSignIn) keepFilingTokens();
    return true;
  }
  // Refused (invalid_grant): another program may have spent the token and kept its own renewal
  // (one that renews without the lock, an older copy); that one is used rather than the sign-in
  // dropped.
  if (completed && adoptKeptSignIn(r, own)) {
    line(QStringLiteral("The %1 was renewed by another NELD program meanwhile; its renewal is used.").arg(what));
    return true;
  }
  forgetTokens(r);
  // Refused by the authority: the kept refresh token (still this one) is spent or revoked.
  if (completed) {
    if (r == 0) keepSignIn();
    else if (keepFilingSignIn) keepFilingTokens();
  }
  return false;
}

bool VatSession::refreshToken(bool *answered) { return renew(VatScope::Read, answered); }

bool VatSession::refreshFilingToken(bool *answered) {
  if (rows_[1][3].isEmpty() && !keepFilingSignIn) {
    if (answered) *answered = true;
    return false;
  }
  return renew(VatScope::Write, answered);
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

bool VatSession::restoreKept(int r) {
  if (rows_[size_t(r)][0] != QStringLiteral("0")) return false;
  if (!adoptKeptSignIn(r, QString(), true)) return false;
  TokenStore &store = tokens();
  const QString as = r == 0 ? QStringLiteral("Signed in as before") : QStringLiteral("Signed in for filing as before");
  line(store.usesFile() ? QStringLiteral("%1 (kept in the private file %2).").arg(as, store.file())
                        : QStringLiteral("%1 (kept in this computer's keyring).").arg(as));
  return true;
}

bool VatSession::restoreSignIn() { return restoreKept(0); }
bool VatSession::restoreFilingSignIn() { return restoreKept(1); }
