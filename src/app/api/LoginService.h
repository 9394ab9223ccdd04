// What the window keeps for the sign-in: the sign-in window, and the keyring's terminal lines held
// back during start-up. The sign-in itself (state, PKCE, the loopback server, the tokens) is the
// session's (engine/VatSession.h).
#pragma once
#include <QStringList>
#include <memory>

#include "app/api/LoginWindow.h"
#include "engine/VatSession.h"

class TForm2;

class LoginService {
public:
  std::shared_ptr<LoginWindow> window;
  bool holdNotes = false;             // during start-up, which ends by clearing the terminal
  QStringList heldNotes;
  QStringList toldNotes;              // each keyring line is told once a run, however often it recurs
};

// The session's sign-in seam on the window: the sign-in window shows the authority's pages and
// hands every address it reaches to TForm2::Get_AccessCode.
class WindowSignIn : public SignInSeam {
public:
  WindowSignIn(TForm2 &form, std::shared_ptr<LoginWindow> window) : form_(form), window_(std::move(window)) {}
  void run(const QUrl &authorizeUrl, const std::function<bool(const QString &)> &reached) override;
  void close() override;
  bool catchesRedirect() const override { return true; } // the window sees the redirect itself

private:
  TForm2 &form_;
  std::shared_ptr<LoginWindow> window_;
};
