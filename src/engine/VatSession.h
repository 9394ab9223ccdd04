// The conversation with HMRC for one mode and one VAT number, without any window: credentials,
// the sign-ins of both scopes, the request frame with the fraud-prevention headers, the calls as
// typed results, and the filing with its journal records. The main window and the command-line
// tool are two faces of it; each supplies its own sign-in seam and hooks.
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
#include "engine/Filing.h"
#include "engine/FilingJournal.h"
#include "engine/RequestPacing.h"
#include "submission/core/Money.h"
#include "submission/core/ReturnCore.h"

class RestFrame;
class RedirectServer;
class Settings;
class TokenStore;

// How the authority's sign-in page is shown: a window of the program, or the system browser while
// the loopback server waits for the redirect.
class SignInSeam {
public:
  virtual ~SignInSeam() = default;
  // Shows the sign-in at authorizeUrl and returns once it is over. Every address the sign-in
  // reaches is handed to `reached`; when that returns true the code is in and the seam closes.
  virtual void run(const QUrl &authorizeUrl, const std::function<bool(const QString &)> &reached) = 0;
  // The loopback server brought the code, or the sign-in failed: the sign-in in progress ends.
  virtual void close() = 0;
  // True when the seam sees the redirect itself (a window of the program), so that a sign-in can
  // go on when the loopback server's port cannot be opened.
  virtual bool catchesRedirect() const { return false; }
};

enum class VatScope { Read, Write };
QString ScopeName(VatScope scope); // "read:vat", "write:vat"

// One scope's sign-in: flow state ("0" signed out, "1" code in hand, "2" signed in), the
// authorisation code, the access token and the refresh token.
using SignInRow = std::array<QString, 4>;

// Status of a call whose answer arrived but could not be read.
constexpr int kUnreadableAnswer = 2;
// The authority's own words from an error answer ("message", or the first of "errors"); empty
// when the body carries none.
QString AuthorityMessage(const QByteArray &body);
// The short reason a call failed, for run summaries: "date range", "not signed in", "not sent",
// "no answer", "unreadable answer", or the status text in lower case.
QString FailureReason(int status, const QByteArray &body, const QString &statusText);

// Who files: a business its own returns, or an agent for the clients who authorised it. "[user]
// type" in the settings ("agent", else a business).
bool AgentFromSettings(const Settings &settings);
QString UserTypeName(bool agent); // "business", "agent"

// What an answer 403 CLIENT_OR_AGENT_NOT_AUTHORISED means for VAT number vrn and who asked, and
// what to do about it: an agent has not been authorised by that client; a business's sign-in
// belongs to another business. Empty for any other answer.
QString NotAuthorisedText(int status, const QByteArray &body, const QString &vrn, bool agent);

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

// What every call gives back.
struct CallResult {
  int status = 0;           // HTTP status; 0 when no answer arrived or nothing was sent
  QString statusText;       // the reason phrase, or why no answer came ("Not sent" when a setting is missing)
  QByteArray body;
  QString unreadable;       // why an answer that arrived could not be read; empty when it could
  // For statusText "Not signed in": why the sign-in before the call failed (empty when the user
  // ended it), and whether that was because the authority did not answer.
  QString signInProblem;
  bool signInUnanswered = false;
  // An answer 403 CLIENT_OR_AGENT_NOT_AUTHORISED, told as what it means and what to do (naming the
  // VAT number); empty for any other answer.
  QString notAuthorised;
  bool ok() const { return status >= 200 && status <= 299 && unreadable.isEmpty(); }
  // 0 for success, kUnreadableAnswer, 1 for no answer, else the status.
  int code() const { return ok() ? 0 : !unreadable.isEmpty() ? kUnreadableAnswer : status == 0 ? 1 : status; }
  QString authorityMessage() const { return AuthorityMessage(body); }
  QString reason() const { return FailureReason(unreadable.isEmpty() ? status : kUnreadableAnswer, body, statusText); }
};

struct Obligation {
  QString periodKey, start, end, status, received, due; // dates as sent (yyyy-mm-dd)
  bool open() const { return status.compare(QLatin1String("O"), Qt::CaseInsensitive) == 0; }
};
struct ObligationsResult : CallResult {
  std::vector<Obligation> obligations;
  ObligationsView view; // the tree and table rows
};

struct Liability {
  QString from, to, type, originalAmount, outstandingAmount, due; // amounts as sent, exactly
};
struct Payment {
  QString amount, received;
};
struct LiabilitiesResult : CallResult {
  std::vector<Liability> liabilities;
  std::vector<ResultNode> nodes;
};
struct PaymentsResult : CallResult {
  std::vector<Payment> payments;
  std::vector<ResultNode> nodes;
};

struct ViewResult : CallResult {
  QString periodKey;
  std::array<QString, 9> amounts; // exactly as sent, box 1 to 9
};

// The filing (whose, which period, the declared figures and their source, the declaration) and
// how it is sent.
struct FilingRequest : Filing {
  QString scenario; // sandbox test scenario; empty for none
};
// What a filing's answer means: 201 with a readable receipt is Accepted; 400-499 with the
// authority's error body is Refused; anything else that came back (5xx, 3xx, another 2xx, an answer
// that cannot be read) or no answer at all is Unknown: the return may have been filed, and the next
// retrieval settles it. NotSent: nothing went out (a setting is missing, or the journal's attempt
// record could not be written).
struct FilingResult : CallResult {
  enum class Outcome { Accepted, Refused, Unknown, NotSent };
  Outcome outcome = Outcome::NotSent;
  QString attemptId;         // the journal's attempt record
  // Why the journal could not be written: without an attemptId nothing was sent; with one, the
  // answer arrived but its outcome record is not in the journal (see outcomeUnsaved()).
  QString journalError;
  QString notSent; // why the filing was not sent, when it was stopped before the journal
  submission::Receipt receipt;
  QString chargeReference;
  submission::ErrorTexts errors;
  QString unknownReason;                       // Unknown: why the answer settles nothing
  QList<QPair<QString, QString>> headers;      // every header of the answer, in the order received

  // The answer arrived, but the journal does not hold it: the face must keep it before the user.
  bool outcomeUnsaved() const { return !attemptId.isEmpty() && !journalError.isEmpty(); }
  // The whole answer as it came: status line, every header, then the body.
  QString answerText() const;
};

// A filing whose outcome was unknown, settled by a retrieval that shows its period fulfilled.
struct Settlement {
  FilingAttempt attempt;   // the last unsettled attempt for the period
  QString received;        // the date the authority received the return (yyyy-mm-dd), as the obligations say
  bool proofKept = false;  // the return the authority holds was fetched and kept in the journal
  bool matches = false;    // ... and its nine figures are those the attempt sent
  QString problem;         // why the return could not be fetched, when it was not
  // The settled records are written; false when the fetch found no answer and the next retrieval
  // tries again (the attempts stay unsettled).
  bool recorded = false;
};
// What a settlement means, in one paragraph for the terminal or standard error.
QString DescribeSettlement(const Settlement &s);

struct TestUserResult : CallResult {
  bool created() const { return status == 201 && unreadable.isEmpty(); } // only a 201 made one
  QString userId, password, vrn, email, name, line1, line2, postcode;
};

struct HeaderCheckResult : CallResult {
  bool passed = false;
  QString verdict;      // the validator's code
  QStringList findings; // "Warning: CODE - message (headers)" / "Error: ..."
  QString connectionMethod; // the method whose header set was sent and judged
};

// HMRC's feedback on the headers of the latest request to each endpoint of an API.
struct HeaderFeedbackResult : CallResult {
  struct Request {
    QString method, path, code; // code: the verdict on that request's headers
    QStringList problems;       // "header: message", errors first
  };
  std::vector<Request> requests;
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
  // port cannot be opened.
  bool startRedirectServer();
  QString redirectServerProblem() const;
  QUrl redirectUri() const { return QUrl(config_.redirectUri); }
  // Step 1: the authorisation code through the seam. True when a code came.
  bool getCode(VatScope scope);
  // A redirect address reached during the sign-in: true when it carried our code (taken).
  bool takeRedirect(const QString &url);
  bool signInOpen() const { return signInOpen_; }
  // Step 2: the code exchanged for tokens. True when an access token came.
  bool getToken(VatScope scope);
  // The read row's tokens renewed with its refresh token. True when an access token came;
  // *answered tells whether the authority answered at all.
  bool refreshToken(bool *answered = nullptr);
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
  // from there when the row is signed out. restoreSignIn is true when it brought them back.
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
  // The write row's tokens renewed with its refresh token; true when an access token came.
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
  // Row r (0 the read sign-in, 1 the filing one) takes the kept sign-in when another program
  // renewed it (its refresh token is not `own`, the one this row held); false when the kept one is
  // that or none is kept.
  bool adoptKeptSignIn(int r, const QString &own);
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
    if (scope == VatScope::Read ? refreshToken(&answered) : refreshFilingToken(&answered)) {
      r = call();
      if (r.status != 401) return r;
    } else if (!answered) {
      // HMRC's token service did not answer (or could not serve): the kept sign-in may still be
      // good, so no new sign-in is asked for; the run ends as one without an answer.
      if (signInProblem_.isEmpty())
        signInProblem_ = QStringLiteral("HMRC's token service did not answer the renewal of the sign-in; try again later");
      signInUnanswered_ = true;
      return failed(QStringLiteral("Not signed in"));
    }
  }
  if (stopRequested()) return r;
  row(scope)[0] = QStringLiteral("0");
  if (!signIn(scope)) return failed(QStringLiteral("Not signed in"));
  return call();
}
