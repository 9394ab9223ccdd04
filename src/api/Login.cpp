// OAuth 2.0 login: the code step with its window and loopback server, the token exchanges,
// the manual refresh and the token listing.
#include "api/ApiSupport.h"
#include "api/LoginService.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "app/MTD.h"

namespace {

LoginService &service(TForm2 &form, const std::shared_ptr<LoginWindow> &window) {
  if (!form.login) form.login = std::make_shared<LoginService>();
  if (!form.login->window) form.login->window = window ? window : std::make_shared<WebLoginWindow>();
  return *form.login;
}

// The row of Token_Array a sign-in belongs to follows the work, not the tab on screen: filing
// ("write:vat") is the Submit tab's (row 1); retrieving and viewing are the Retrieval tab's (row 0).
int loginRow(const QString &scope) { return scope.contains(QLatin1String("write")) ? 1 : 0; }

struct BusyScope {
  TForm2 &form;
  BusyScope(TForm2 &f, const QString &note) : form(f) { form.beginBusy(note); }
  ~BusyScope() { form.endBusy(); }
};

// POSTs a token request (the grant's own fields after the client's) to the token endpoint.
// Throws when no answer arrives.
void postTokenRequest(TForm2 &form, RestFrame &f, const QString &scope,
                      const QList<QPair<QString, QString>> &grant, const QString &note) {
  f.auth.scope = scope;
  f.useAuthenticator = false;
  f.clearParams();
  f.addParameter(QStringLiteral("grant_type"), grant.first().second);
  f.addParameter(QStringLiteral("client_id"), form.Client_ID);
  f.addParameter(QStringLiteral("client_secret"), form.Client_Secret);
  for (qsizetype i = 1; i < grant.size(); ++i) f.addParameter(grant[i].first, grant[i].second);
  f.baseUrl = f.auth.tokenEndpoint;
  f.accept = QStringLiteral("application/json");
  f.method = QStringLiteral("POST");
  BusyScope busy(form, note);
  f.stoppable = true; // a token request changes nothing at the authority
  f.execute();
}

// Reads both tokens of the answer into the row and onto the authenticator.
void takeTokens(TForm2 &form, RestFrame &f, int row) {
  const QString body = QString::fromUtf8(f.body);
  ExtractTokenValue(QStringLiteral("access_token:"), body, form.Token_Array[row][2]);
  f.auth.accessToken = form.Token_Array[row][2];
  ExtractTokenValue(QStringLiteral("refresh_token:"), body, form.Token_Array[row][3]);
  f.auth.refreshToken = form.Token_Array[row][3];
}

// A failed exchange: the row forgets its code and tokens and is logged off.
void forgetTokens(TForm2 &form, RestFrame &f, int row) {
  form.Token_Array[row][2].clear();
  form.Token_Array[row][3].clear();
  f.auth.accessToken.clear();
  f.auth.refreshToken.clear();
  form.Token_Array[row][1].clear();
  form.Token_Array[row][0] = QStringLiteral("0");
}

} // namespace

bool TForm2::startRedirectServer() {
  LoginService &s = service(*this, env_.loginWindow);
  s.redirectUri = QUrl(settings().value(QStringLiteral("oauth"), QStringLiteral("redirect_uri")));
  if (!s.server) {
    s.server = std::make_unique<RedirectServer>();
    s.server->onRedirect = [this](const QString &pathAndQuery) {
      LoginService &ls = *login;
      if (!ls.windowOpen || ls.state.isEmpty()) return false;
      QUrl full = ls.redirectUri;
      full.setPath(QString());
      const QString url = full.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash) + pathAndQuery;
      bool close = false;
      Get_AccessCode(url, close);
      if (close && ls.window) ls.window->closeWindow();
      return close;
    };
  }
  const QString path = s.redirectUri.path();
  s.server->redirectPath = path.isEmpty() ? QStringLiteral("/") : path;
  const int port = RedirectPort(s.redirectUri);
  if (port <= 0 || port > 65535) return false;
  return s.server->start(quint16(port));
}

namespace api {
QString redirectServerProblem(TForm2 &form) {
  if (form.login && form.login->server && form.login->server->isListening()) return {};
  const QString uri = form.settings().value(QStringLiteral("oauth"), QStringLiteral("redirect_uri"));
  const int port = RedirectPort(QUrl(uri));
  const QString why = form.login && form.login->server ? form.login->server->lastError() : QString();
  return QStringLiteral("The sign-in return address %1 cannot be served: port %2 on 127.0.0.1 could not be "
                        "opened%3. Another program may be using it. Close that program, or choose a free port "
                        "in the setting [oauth] redirect_uri in %4 (the same address must be registered "
                        "with HMRC for this application).")
      .arg(uri)
      .arg(port)
      .arg(why.isEmpty() ? QString() : QStringLiteral(" (") + why + QStringLiteral(")"))
      .arg(form.settings().filePath());
}
} // namespace api

int TForm2::Step1_GetCode(const QString &scope) {
  const int row = loginRow(scope);
  LoginService &s = service(*this, env_.loginWindow);
  const bool ready = api::requireSetting(*this, QStringLiteral("base_url"), URL_Base) &&
                     api::requireSetting(*this, QStringLiteral("client_id"), Client_ID);
  if (ready) {
    // Again, in case the port was taken at start-up. The sign-in window catches the redirect
    // itself, but a sign-in finished in another browser needs the server.
    if (!startRedirectServer()) prompter().message(api::redirectServerProblem(*this));
    s.state = RandomState();
    s.pkce = MakePkce();
    s.row = row;
    // A code from an earlier sign-in belongs to an earlier verifier and cannot be exchanged.
    Token_Array[row][1].clear();
    const QString url = AuthorizeUrl(URL_Base, Client_ID, scope, s.redirectUri.toString(QUrl::FullyEncoded),
                                     s.state, s.pkce.challenge);
    s.windowOpen = true;
    s.window->run(*this, QUrl(url));
    s.windowOpen = false;
    s.state.clear();
  }
  if (!Token_Array[row][1].isEmpty()) {
    Token_Array[row][0] = QStringLiteral("1");
    addLine(QStringLiteral(" Step1 Request Authorisation Success"));
    return 0;
  }
  Token_Array[row][0] = QStringLiteral("0");
  setMessagePanel(QStringLiteral(" Step1 Request Authorisation Failed"));
  diag(QStringLiteral("Step1_GetCode - $409"), QStringLiteral("00 - Request Authorisation Failed"));
  saveStatus();
  return 1;
}

void TForm2::Get_AccessCode(const QString &url, bool &closeWindow) {
  addLine(MaskSecretsInUrl(url));
  if (!login || login->state.isEmpty()) return;
  // Only the registered redirect address with our own state brings a code we take.
  const QString code = AuthorizationCodeFrom(QUrl(url), login->redirectUri, login->state);
  if (code.isEmpty()) return;
  Token_Array[login->row][1] = code;
  closeWindow = true;
}

int TForm2::Step2_GetToken(const QString &scope) {
  const QString prefix = QStringLiteral("Step2_GetToken - $401");
  const int row = loginRow(scope);
  RestFrame &f = api::frame(*this);
  LoginService &s = service(*this, env_.loginWindow);
  Token_Array[row][2].clear();
  Token_Array[row][3].clear();
  f.auth.accessToken.clear();
  f.auth.refreshToken.clear();
  f.resetResponse();
  if (api::requireSetting(*this, QStringLiteral("client_id"), Client_ID) &&
      api::requireSetting(*this, QStringLiteral("client_secret"), Client_Secret)) {
    try {
      QList<QPair<QString, QString>> grant{{"grant_type", "authorization_code"},
                                           {"redirect_uri", s.redirectUri.toString(QUrl::FullyEncoded)},
                                           {"code", Token_Array[row][1]}};
      if (!s.pkce.verifier.isEmpty()) grant.append({"code_verifier", s.pkce.verifier});
      postTokenRequest(*this, f, scope, grant, QStringLiteral("Signing in…"));
    } catch (const std::exception &) {
      diag(prefix, QStringLiteral("00 - failed RESTRequest1"));
    }
    takeTokens(*this, f, row);
  }
  s.pkce = Pkce(); // a verifier goes with one code only
  if (!Token_Array[row][2].isEmpty()) {
    Token_Array[row][0] = QStringLiteral("2");
    // The panel shows the tab on screen; another row's sign-in does not log that tab on.
    if (qBound(0, currentTab(), 5) == row) setLoginPanel(QStringLiteral("Logged On"));
    addLine(QStringLiteral(" Step 2 Exchange Authorisation Code For Access Token Success"));
    diag(prefix, QStringLiteral("01 - Exchange Authorisation Code For Access Token Success"));
    AToken->setText(Token_Array[0][2]);
    RToken->setText(Token_Array[0][3]);
    if (row == 0) api::keepSignIn(*this);
    return 0;
  }
  forgetTokens(*this, f, row);
  setMessagePanel(QStringLiteral(" Step 2 Exchange Authorisation Code For Access Token Failed"));
  diag(prefix, QStringLiteral("02 - Exchange Authorisation Code For Access Token Failed"));
  saveStatus();
  return 1;
}

int TForm2::Step2_RefreshToken(const QString &scope) {
  const QString prefix = QStringLiteral("Step2_RefreshToken - $402");
  RestFrame &f = api::frame(*this);
  f.resetResponse();
  bool completed = false;
  if (api::requireSetting(*this, QStringLiteral("client_id"), Client_ID) &&
      api::requireSetting(*this, QStringLiteral("client_secret"), Client_Secret)) {
    try {
      postTokenRequest(*this, f, scope, {{"grant_type", "refresh_token"}, {"refresh_token", Token_Array[0][3]}},
                       QStringLiteral("Renewing the sign-in…"));
      takeTokens(*this, f, 0);
      completed = true;
    } catch (const std::exception &) {
      diag(prefix, QStringLiteral("00 - failed RESTRequest1"));
    }
  }
  if (completed && !Token_Array[0][2].isEmpty()) {
    Token_Array[0][0] = QStringLiteral("2");
    setLoginPanel(QStringLiteral("Logged On"));
    setMessagePanel(QStringLiteral(" Step 2 Refresh Authorisation Code For Access Token Success"));
    diag(prefix, QStringLiteral("01 - Refresh Authorisation Code For Access Token Success"));
    addLine(QStringLiteral(" Step 2 Refresh Authorisation Code For Access Token Success"));
    AToken->setText(Token_Array[0][2]);
    RToken->setText(Token_Array[0][3]);
    api::keepSignIn(*this);
    return 0;
  }
  forgetTokens(*this, f, 0);
  // Refused by the authority: the kept refresh token is spent or revoked. Without an answer it
  // may still be good at the next start.
  if (completed) api::keepSignIn(*this);
  setMessagePanel(QStringLiteral(" Step 2 Refresh Authorisation Code For Access Token Failed"));
  diag(prefix, QStringLiteral("02 - Refresh Authorisation Code For Access Token Failed"));
  Status_Array[0] = messagePanel();
  AToken->clear();
  RToken->clear();
  return 1;
}

void TForm2::Refresh_sbClick() {
  if (Token_Array[0][2].isEmpty() || Token_Array[0][3].isEmpty()) return;
  diag(QStringLiteral("Button Press - $005"), QStringLiteral("00 - refresh button"));
  addLine(QString());
  addLine(QStringLiteral("Token and Flow Control Set Manually;"));
  addLine(MaskSecret(Token_Array[0][2]));
  addLine(MaskSecret(Token_Array[0][3]));
  addLine(QString());
  Token_Array[0][0] = QStringLiteral("2");
  if (Step2_RefreshToken(QStringLiteral("read:vat")) != 0) {
    addLine(QStringLiteral("Step2 refrsh token failed"));
    addLine(QStringLiteral("Operation Aborted"));
  }
}

void TForm2::ShowTokens1Click() {
  addLine(QString());
  addLine(QStringLiteral("********************** Access Tokens **********************"));
  addLine(QStringLiteral("Access Token: ") + MaskSecret(Token_Array[0][2]));
  addLine(QStringLiteral("Refresh Token: ") + MaskSecret(Token_Array[0][3]));
  addLine(QStringLiteral("***********************************************************"));
  addLine(QString());
}
