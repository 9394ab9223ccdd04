// The window's side of the keyring: which secrets go there under which names, and when.
#include "api/ApiSupport.h"
#include "api/LoginService.h"
#include "app/MTD.h"
#include "engine/TokenStore.h"

#include <utility>

namespace api {

namespace {
LoginService &service(TForm2 &form) {
  if (!form.login) form.login = std::make_shared<LoginService>();
  return *form.login;
}

void note(TForm2 &form, const QString &line) {
  LoginService &s = service(form);
  if (s.holdNotes) s.heldNotes << line;
  else form.addLine(line);
}
} // namespace

void holdKeyringNotes(TForm2 &form, bool hold) {
  LoginService &s = service(form);
  s.holdNotes = hold;
  if (hold) return;
  for (const QString &line : std::exchange(s.heldNotes, {})) form.addLine(line);
}

TokenStore &tokenStore(TForm2 &form) {
  LoginService &s = service(form);
  if (!s.tokens) {
    s.tokens = std::make_unique<TokenStore>(TokenStore::OptionsFrom(form.settings()));
    s.tokens->onNotice = [&form](const QString &line) { note(form, line); };
  }
  return *s.tokens;
}

QString secretSetting(TForm2 &form, const QString &group, const QString &key) {
  Settings &settings = form.settings();
  if (settings.fromEnvironment(group, key)) return settings.value(group, key);
  TokenStore &store = tokenStore(form);
  const QString name = TokenStore::Key(group, QString(), key);
  const QString inFile = settings.fileValue(group, key).trimmed();
  if (!inFile.isEmpty()) {
    if (store.write(name, inFile)) {
      settings.setValue(group, key, QString());
      note(form, QStringLiteral("Settings: [%1] %2 was moved from %3 into %4.")
                       .arg(group, key, settings.filePath(),
                            store.usesFile() ? store.file() : QStringLiteral("the desktop keyring")));
    } else {
      note(form, QStringLiteral("Settings: [%1] %2 could not be moved into the keyring (%3); it stays in %4.")
                       .arg(group, key, store.lastError(), settings.filePath()));
    }
    return inFile;
  }
  return store.read(name);
}

namespace {
QString vrnOf(TForm2 &form) { return form.Settings_VAT->text().trimmed(); }
} // namespace

void keepSignIn(TForm2 &form) {
  const QString vrn = vrnOf(form);
  if (vrn.isEmpty()) return;
  TokenStore &store = tokenStore(form);
  const QString mode = modeGroup(form);
  auto token = [](const QString &t) { return t == QStringLiteral("0") ? QString() : t; };
  bool ok = store.write(TokenStore::Key(mode, vrn, QStringLiteral("access_token")), token(form.Token_Array[0][2]));
  ok = store.write(TokenStore::Key(mode, vrn, QStringLiteral("refresh_token")), token(form.Token_Array[0][3])) && ok;
  if (!ok)
    note(form, QStringLiteral("The sign-in could not be kept for the next start: ") + store.lastError());
}

bool restoreSignIn(TForm2 &form) {
  const QString vrn = vrnOf(form);
  if (vrn.isEmpty() || form.Token_Array[0][0] != QStringLiteral("0")) return false;
  TokenStore &store = tokenStore(form);
  const QString mode = modeGroup(form);
  const QString refresh = store.read(TokenStore::Key(mode, vrn, QStringLiteral("refresh_token")));
  if (refresh.isEmpty()) return false;
  // An expired access token is answered with 401, and the run renews it with the refresh token.
  QString access = store.read(TokenStore::Key(mode, vrn, QStringLiteral("access_token")));
  if (access.isEmpty()) access = QStringLiteral("0");
  form.Token_Array[0][2] = access;
  form.Token_Array[0][3] = refresh;
  form.Token_Array[0][0] = QStringLiteral("2");
  form.AToken->setText(access);
  form.RToken->setText(refresh);
  if (form.currentTab() == 0) form.setLoginPanel(QStringLiteral("Logged On"));
  form.addLine(QStringLiteral("Signed in as before (kept in this computer's keyring)."));
  return true;
}

} // namespace api
