// The conversation with HMRC for one mode and one VAT number, without any window: credentials,
// the sign-ins of both scopes, the request frame with the fraud-prevention headers, the calls as
// typed results, and the filing with its journal records. The main window and the command-line
// tool are two faces of it; each supplies its own sign-in seam and hooks.
// The types it works with are in engine/SignIn.h, engine/Calls.h and engine/FilingCall.h; its
// work is split the same way: engine/SignIn.cpp, engine/Calls.cpp, engine/FilingCall.cpp.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/core/FraudHeaderSet.h"
#include "api/core/ObligationsModel.h"
#include "api/core/OAuthFlow.h"
#include "engine/Calls.h"
#include "engine/Filing.h"
#include "engine/FilingCall.h"
#include "engine/FilingJournal.h"
#include "engine/RequestPacing.h"
#include "engine/SignIn.h"
#include "submission/core/Money.h"
#include "submission/core/ReturnCore.h"

class RestFrame;
class RedirectServer;
class Settings;
class TokenStore;
// Who files: a business its own returns, or an agent for the clients who authorised it. "[user]
// type" in the settings ("agent", else a business).
bool AgentFromSettings(const Settings &settings);
QString UserTypeName(bool agent); // "business", "agent"

struct SessionConfig {
  bool sandbox = false;
  bool agent = false; // an agent's session: one sign-in serves every client's VAT number
  QString vrn;
  QString baseUrl;      // ends with '/'
  QString clientId, clientSecret, serverToken;
  QString redirectUri;  // [oauth] redirect_uri
  QString version;      // the program version the vendor headers name
  // The mode's settings: addresses from the settings file, secrets from the environment or the
  // keyring (a secret still in the settings file is moved into the keyring).
  static SessionConfig FromSettings(Settings &settings, TokenStore &tokens, bool sandbox,
                                    const std::function<void(const QString &)> &note = {});
};

// What the face of the session is told and asked while the session works.
struct SessionHooks {
  std::function<void(const QString &)> line;                       // a terminal line
  std::function<void(const QString &, const QString &)> diag;      // diagnostic log (prefix, message)
  std::function<void(const QString &)> problem;                    // a message the user must read
  std::function<void(const QString &)> step;                       // note of the step in progress
  std::function<void(bool)> callRunning;                           // a request goes out / is over
  std::function<void()> afterExecute;                              // an answer below 500 arrived
  std::function<void()> protocolError;                             // an answer of 300-499 arrived
  std::function<bool()> stopRequested;                             // the user asked the run to stop
  std::function<void(DeviceFacts &)> deviceFacts;                  // screens and window of the face
  // When set and it gives a text, no sign-in is started for the scope (nobody is there to give
  // one): the sign-in fails at once with that text as its problem.
  std::function<QString(VatScope)> signInUnavailable;
};
class VatSession {
public:
  VatSession(Settings &settings, SessionConfig config);
  ~VatSession();
  VatSession(const VatSession &) = delete;
  VatSession &operator=(const VatSession &) = delete;

  SessionConfig &config() { return config_; }
  // The business and mode the session works for. A change forgets the sign-ins held in memory,
  // which were made for the one before; true when there were any.
  // An agent's sign-ins serve every client: changing the client keeps them.
  bool setIdentity(bool sandbox, const QString &vrn);
  // Who files. A change forgets the sign-ins held in memory (a business's never serves an agent,
  // nor the other way round); true when there were any.
  bool setAgent(bool agent);
  bool agent() const { return config_.agent; }
  const SessionConfig &config() const { return config_; }
  QString modeName() const { return config_.sandbox ? QStringLiteral("sandbox") : QStringLiteral("live"); }
  Settings &settings() const { return settings_; }
  SessionHooks hooks;
  std::shared_ptr<SignInSeam> seam;

  RestFrame &frame();
  TokenStore &tokens();
  FilingJournal &journal();
  // The frame's endpoints and credentials as the configuration says (a mode change, start-up).
  void resetFrame();

  // ---------------------------------------------------------------- sign-in
  // Rows: read:vat (retrieving and viewing) is row 0, write:vat (filing) row 1.
  static int rowOf(VatScope scope) { return scope == VatScope::Write ? 1 : 0; }
  SignInRow &row(int index) { return rows_[size_t(index & 1)]; }
  SignInRow &row(VatScope scope) { return rows_[size_t(rowOf(scope))]; }
  bool signedIn(VatScope scope) { return row(scope)[0] == QLatin1String("2"); }

  // The loopback server of the redirect; false (the reason in redirectServerProblem()) when its
  // port cannot be opened. getCode starts it and stops it when the sign-in ends, however it ends:
  // the port is held only while a sign-in waits for its redirect.
  bool startRedirectServer();
  void stopRedirectServer();
  QString redirectServerProblem() const;
  QUrl redirectUri() const { return QUrl(config_.redirectUri); }
  // Step 1: the authorisation code through the seam. True when a code came, or when another NELD
  // program kept a sign-in of the scope meanwhile (the row is then signed in, state "2").
  bool getCode(VatScope scope);
  // A redirect address reached during the sign-in: true when it carried our code (taken).
  bool takeRedirect(const QString &url);
  bool signInOpen() const { return signInOpen_; }
  // Step 2: the code exchanged for tokens. True when an access token came.
  bool getToken(VatScope scope);
  // The scope's tokens renewed with its refresh token, under the lock every NELD program takes
  // (SignInRenewalLock): a renewal another program kept meanwhile is used, and one HMRC refuses as
  // spent is looked for again in the store before the sign-in is dropped. True when an access
  // token is in hand; *answered tells whether the authority answered at all. Unanswered, the
  // sign-in stays (here and in the store) and signInUnanswered() is true.
  bool renew(VatScope scope, bool *answered = nullptr);
  bool refreshToken(bool *answered = nullptr); // renew(VatScope::Read)
  // Signs in as far as the row's flow state requires (code, then token).
  bool signIn(VatScope scope);
  // Why the last sign-in step (code, token or renewal) failed, as a sentence; empty when it
  // succeeded or the user ended it. signInUnanswered: the authority gave no answer at all.
  QString signInProblem() const { return signInProblem_; }
  bool signInUnanswered() const { return signInUnanswered_; }
  // How long the authority's sign-in page is given to answer before a sign-in starts.
  int authorityProbeTimeoutMs = 10000;
  // Forgets the row's code and tokens.
  void signOut(VatScope scope);
  // The read row's tokens kept in the keyring under this mode and VAT number (an agent's: under
  // this mode and "agent", serving every client); and brought back
  // from there when the row is signed out (read from the store itself, so that a sign-in another
  // NELD program kept serves at once). restoreSignIn is true when it brought them back.
  void keepSignIn();
  bool restoreSignIn();
  // Forgets the kept sign-ins of this mode and VAT number, or of this mode's agent (the filing one
  // too).
  void forgetKeptSignIn();
  // The filing sign-in (write row) kept the same way, for filings with nobody there: kept only
  // while keepFilingSignIn is true (the user asked for it, or it was kept before and is brought
  // back); renewed with its refresh token when HMRC answers 401.
  bool keepFilingSignIn = false;
  bool restoreFilingSignIn();
  // renew(VatScope::Write), when there is a filing sign-in to renew.
  bool refreshFilingToken(bool *answered = nullptr);
  // The keyring key of the kept sign-in's item ("access_token", "refresh_token"): under the mode
  // and VAT number for a business, under the mode and "agent" for an agent; empty when there is
  // nothing to key it by (a business without a VAT number).
  QString keptKey(const QString &name) const;

  // Runs `call` signed in with `scope`: signs in first when needed; an answer 401 renews the
  // tokens with the refresh token (the read scope's, or the filing one's where it has one) and tries
  // once more, and when HMRC refuses that renewal signs in afresh and tries a last time; a renewal
  // HMRC did not answer ends the call as not signed in, unanswered. The result is the last call's.
  template <typename Result> Result signedIn(VatScope scope, const std::function<Result()> &call);

  // ---------------------------------------------------------------- calls
  struct Request {
    QString path;                                // "{vrn}" is replaced by the VAT number
    QString method = QStringLiteral("GET");
    QString scope;
    QString token;                               // empty: the row's access token of the scope
    bool applicationRestricted = false;          // the server token instead of a user's
    QList<QPair<QString, QString>> query;
    QByteArray jsonBody;
    bool fraudHeaders = true;
    QString scenario;                            // Gov-Test-Scenario, sent in sandbox mode only
    QString diagPrefix;
    QString accept;                              // empty: the VAT API's, application/vnd.hmrc.1.0+json
    QList<QPair<QString, QString>> headers;      // further headers, sent as given (after the others)
  };
  // The shared request path of every call: the pace of the run, the token, the headers, and the
  // retries a call may have (a 429 after its Retry-After, a read that got a server error or no
  // answer after a back-off; a filing never). See RequestPacing.h.
  CallResult call(const Request &request);
  RetryPolicy retryPolicy;

  // The token of the application-restricted calls: the server token where one is set, else a
  // client-credentials token from HMRC's token service, kept (for every session of the program)
  // until shortly before it expires. Empty when none could be had: a missing setting is told
  // through hooks.problem, a refusal or silence of the token service in signInProblem().
  QString applicationToken(bool renew = false);

  ObligationsResult obligations(const QDate &from, const QDate &to, const QString &scenario = {},
                                int maxRows = 10001);
  LiabilitiesResult liabilities(const QDate &from, const QDate &to, const QString &scenario = {});
  PaymentsResult payments(const QDate &from, const QDate &to, const QString &scenario = {});
  ViewResult viewReturn(const QString &periodKey);
  // The journal's attempt record first (nothing is sent when it cannot be written), the POST,
  // then the outcome record. An answer that never came is Outcome::Unknown. A filing made for
  // another VAT number or mode than the session's, or from a workbook of another business, is
  // not sent (Outcome::NotSent, the reason in notSent).
  FilingResult fileReturn(const FilingRequest &request);
  TestUserResult createTestUser();
  HeaderCheckResult checkFraudHeaders();
  // HMRC's feedback on the fraud-prevention headers of the latest requests to each endpoint of
  // `api` ("vat-mtd"), for the connection method in use.
  HeaderFeedbackResult headerFeedback(const QString &api = QStringLiteral("vat-mtd"));
  // The connection method the fraud-prevention headers name (the face decides it).
  QString connectionMethod();
  // The fraud-prevention headers as they would go with the next call.
  QList<QPair<QString, QString>> fraudHeaders();

  // The journal's unresolved filings of this VAT number and mode whose period the obligations
  // show fulfilled (an attempt followed by an accepted one of the same period is not one of them):
  // the return the authority holds for the period is fetched (read scope) and recorded with each
  // as the proof of that filing; one Settlement per period is returned, to be told once. When the
  // fetch finds no answer (or a server error, or the sign-in has lapsed) nothing is recorded and the
  // next retrieval tries again; any other refusal settles them without the proof.
  std::vector<Settlement> settleFilings(const std::vector<Obligation> &obligations, QStringList *warnings = nullptr);
  // The last accepted outcome the journal holds for the VAT number and period key in this mode.
  std::optional<FilingOutcome> receiptFor(const QString &vrn, const QString &periodKey,
                                          QStringList *warnings = nullptr);

private:
  void line(const QString &text) const { if (hooks.line) hooks.line(text); }
  void diag(const QString &prefix, const QString &message) const { if (hooks.diag) hooks.diag(prefix, message); }
  void step(const QString &note) const { if (hooks.step) hooks.step(note); }
  bool stopRequested() const { return hooks.stopRequested && hooks.stopRequested(); }
  bool requireSetting(const QString &key, const QString &value) const;
  CallResult sendOnce(const Request &request, bool *usedKeptApplicationToken);
  bool postToken(VatScope scope, const QList<QPair<QString, QString>> &grant, const QString &note);
  void failSignIn(const QString &problem, bool unanswered = false);
  bool authorityAnswers();
  void takeTokens(int row);
  void keepFilingTokens();
  // Row r (0 the read sign-in, 1 the filing one) takes the kept sign-in, read from the store
  // itself, when it is not `own` (the refresh token this row held); false when the kept one is that
  // or none is kept. A kept filing sign-in is taken only while it is kept or filingWanted.
  bool adoptKeptSignIn(int r, const QString &own, bool filingWanted = false);
  bool restoreKept(int r);
  static QString keptName(int r, bool refresh);
  void forgetTokens(int row);

  Settings &settings_;
  SessionConfig config_;
  std::unique_ptr<RestFrame> frame_;
  std::unique_ptr<TokenStore> tokens_;
  std::unique_ptr<FilingJournal> journal_;
  std::unique_ptr<RedirectServer> server_;
  std::array<SignInRow, 2> rows_;
  QString state_;
  Pkce pkce_;
  int signInRow_ = 0;
  bool signInOpen_ = false;
  QString signInProblem_;
  bool signInUnanswered_ = false;
};

template <typename Result> Result VatSession::signedIn(VatScope scope, const std::function<Result()> &call) {
  auto failed = [this](const QString &why) {
    Result r;
    r.statusText = why;
    r.signInProblem = signInProblem_;
    r.signInUnanswered = signInUnanswered_;
    return r;
  };
  if (scope == VatScope::Read) restoreSignIn();
  else restoreFilingSignIn();
  if (!signIn(scope)) return failed(QStringLiteral("Not signed in"));
  Result r = call();
  if (r.status != 401 || stopRequested()) return r;
  if (scope == VatScope::Read || !row(scope)[3].isEmpty()) {
    line(QStringLiteral("Trying to Refresh Token"));
    step(QStringLiteral("Refreshing the access token…"));
    bool answered = true;
    if (renew(scope, &answered)) {
      r = call();
      if (r.status != 401) return r;
    } else if (!answered) {
      // HMRC's token service did not answer (or could not serve): the kept sign-in may still be
      // good, so no new sign-in is asked for; the run ends as one without an answer.
      return failed(QStringLiteral("Not signed in"));
    }
  }
  if (stopRequested()) return r;
  row(scope)[0] = QStringLiteral("0");
  if (!signIn(scope)) return failed(QStringLiteral("Not signed in"));
  return call();
}
