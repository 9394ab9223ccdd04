// OAuth 2.0 login: the code step with its window and loopback server, the token exchanges,
// the manual refresh and the token listing.
#include "app/api/ApiSupport.h"
#include "app/api/LoginService.h"
#include "api/core/Secrets.h"
#include "app/MTD.h"

namespace {

VatScope scopeOf(const QString &scope) { return scope.contains(QLatin1String("write")) ? VatScope::Write : VatScope::Read; }

// Why a sign-in step failed, where the user reads it: the terminal and a message. A sign-in the
// user ended has no reason to tell.
void tellSignInProblem(TForm2 &form) {
  const QString problem = form.session().signInProblem();
  if (problem.isEmpty()) return;
  form.addLine(problem);
  form.prompter().message(problem);
}

} // namespace

void WindowSignIn::run(const QUrl &authorizeUrl, const std::function<bool(const QString &)> &) {
  // The window reports what it reaches through TForm2::Get_AccessCode.
  window_->run(form_, authorizeUrl);
}

void WindowSignIn::close() { window_->closeWindow(); }

namespace api {
QString redirectServerProblem(TForm2 &form) { return form.session().redirectServerProblem(); }
} // namespace api

int TForm2::Step1_GetCode(const QString &scope) {
  // The row of a sign-in follows the work, not the tab on screen: filing ("write:vat") is the
  // Submit tab's; retrieving and viewing are the Retrieval tab's.
  if (session().getCode(scopeOf(scope))) {
    addLine(QStringLiteral(" Step1 Request Authorisation Success"));
    return 0;
  }
  setMessagePanel(QStringLiteral(" Step1 Request Authorisation Failed"));
  diag(QStringLiteral("Step1_GetCode - $409"), QStringLiteral("00 - Request Authorisation Failed"));
  tellSignInProblem(*this);
  saveStatus();
  return 1;
}

void TForm2::Get_AccessCode(const QString &url, bool &closeWindow) {
  if (session().takeRedirect(url)) closeWindow = true;
}

int TForm2::Step2_GetToken(const QString &scope) {
  const QString prefix = QStringLiteral("Step2_GetToken - $401");
  const VatScope s = scopeOf(scope);
  bool ok = false;
  {
    api::BusyScope busy(*this, QStringLiteral("Signing in…"));
    ok = session().getToken(s);
  }
  if (ok) {
    // The panel shows the tab on screen; another row's sign-in does not log that tab on.
    if (qBound(0, currentTab(), 5) == VatSession::rowOf(s)) setLoginPanel(QStringLiteral("Logged On"));
    addLine(QStringLiteral(" Step 2 Exchange Authorisation Code For Access Token Success"));
    diag(prefix, QStringLiteral("01 - Exchange Authorisation Code For Access Token Success"));
    AToken->setText(Token_Array[0][2]);
    RToken->setText(Token_Array[0][3]);
    return 0;
  }
  setMessagePanel(QStringLiteral(" Step 2 Exchange Authorisation Code For Access Token Failed"));
  diag(prefix, QStringLiteral("02 - Exchange Authorisation Code For Access Token Failed"));
  tellSignInProblem(*this);
  saveStatus();
  return 1;
}

int TForm2::Step2_RefreshToken(const QString &) {
  const QString prefix = QStringLiteral("Step2_RefreshToken - $402");
  bool ok = false;
  {
    api::BusyScope busy(*this, QStringLiteral("Renewing the sign-in…"));
    ok = session().refreshToken();
  }
  if (ok) {
    setLoginPanel(QStringLiteral("Logged On"));
    setMessagePanel(QStringLiteral(" Step 2 Refresh Authorisation Code For Access Token Success"));
    diag(prefix, QStringLiteral("01 - Refresh Authorisation Code For Access Token Success"));
    addLine(QStringLiteral(" Step 2 Refresh Authorisation Code For Access Token Success"));
    AToken->setText(Token_Array[0][2]);
    RToken->setText(Token_Array[0][3]);
    return 0;
  }
  setMessagePanel(QStringLiteral(" Step 2 Refresh Authorisation Code For Access Token Failed"));
  diag(prefix, QStringLiteral("02 - Refresh Authorisation Code For Access Token Failed"));
  const QString problem = session().signInProblem();
  if (session().signInUnanswered()) {
    // HMRC's token service did not answer: the sign-in may still be good and stays, as in
    // neld-cli; the run ends as one without an answer and no fresh sign-in is asked for.
    addLine(problem);
    reportStatus(QStringLiteral(" No answer: ") + problem);
    return 1;
  }
  // Said in the terminal only: a run goes on to a fresh sign-in, which tells its own failure.
  if (!problem.isEmpty()) addLine(problem);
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
