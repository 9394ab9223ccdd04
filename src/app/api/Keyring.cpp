// The window's side of the keyring: the session keeps the secrets and sign-ins; the window shows
// what was brought back and holds the keyring's lines while it starts.
#include "app/api/ApiSupport.h"
#include "app/api/LoginService.h"
#include "app/MTD.h"
#include "engine/TokenStore.h"

#include <QLabel>
#include <utility>

namespace api {

namespace {
LoginService &service(TForm2 &form) {
  if (!form.login) form.login = std::make_shared<LoginService>();
  return *form.login;
}
} // namespace

void sessionLine(TForm2 &form, const QString &line) {
  LoginService &s = service(form);
  if (line.startsWith(TokenStore::LockedNotice())) showKeyringState(form, line);
  if (s.holdNotes) s.heldNotes << line;
  else form.addLine(line);
}

void keyringNote(TForm2 &form, const QString &line) {
  LoginService &s = service(form);
  // The settings are read again at every mode switch and reset: a notice of the keyring already
  // told (a secret that could not be moved, the keyring's state) is not told again.
  if (s.toldNotes.contains(line)) return;
  s.toldNotes << line;
  sessionLine(form, line);
}

void showKeyringState(TForm2 &form, const QString &line) {
  // A line of the status bar of its own, kept until the keyring's state changes (a mode switch or
  // another operation does not clear it), and the message panel until the next outcome.
  auto *label = form.findChild<QLabel *>(QStringLiteral("KeyringState"));
  if (!label) return;
  label->setText(line.isEmpty() ? QString() : QStringLiteral("Keyring locked: sign-ins kept in a private file"));
  label->setToolTip(line);
  label->setAccessibleDescription(line);
  label->setVisible(!line.isEmpty());
  if (!line.isEmpty()) form.setMessagePanel(line);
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
