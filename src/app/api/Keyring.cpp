// The window's side of the keyring: the session keeps the secrets and sign-ins; the window shows
// what was brought back and holds the keyring's lines while it starts.
#include "app/api/ApiSupport.h"
#include "app/api/LoginService.h"
#include "app/MTD.h"
#include "engine/TokenStore.h"

#include <utility>

namespace api {

namespace {
LoginService &service(TForm2 &form) {
  if (!form.login) form.login = std::make_shared<LoginService>();
  return *form.login;
}
} // namespace

void keyringNote(TForm2 &form, const QString &line) {
  LoginService &s = service(form);
  if (s.holdNotes) s.heldNotes << line;
  else form.addLine(line);
}

void holdKeyringNotes(TForm2 &form, bool hold) {
  LoginService &s = service(form);
  s.holdNotes = hold;
  if (hold) return;
  for (const QString &line : std::exchange(s.heldNotes, {})) form.addLine(line);
}

TokenStore &tokenStore(TForm2 &form) { return form.session().tokens(); }

void keepSignIn(TForm2 &form) { form.session().keepSignIn(); }

bool restoreSignIn(TForm2 &form) {
  if (!form.session().restoreSignIn()) return false;
  form.AToken->setText(form.Token_Array[0][2]);
  form.RToken->setText(form.Token_Array[0][3]);
  if (form.currentTab() == 0) form.setLoginPanel(QStringLiteral("Logged On"));
  return true;
}

} // namespace api
