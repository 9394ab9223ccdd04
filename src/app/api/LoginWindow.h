// The sign-in window "OAuth Web-Login": shows the authority's sign-in page modally and hands every
// address it reaches to TForm2::Get_AccessCode, closing when that says the code is in.
#pragma once
#include <QUrl>

class TForm2;

class LoginWindow {
public:
  virtual ~LoginWindow() = default;
  // Shows the window on authorizeUrl and returns when it has closed.
  virtual void run(TForm2 &form, const QUrl &authorizeUrl) = 0;
  // Closes the open window from outside (the system browser brought the code to the loopback server).
  virtual void closeWindow() = 0;
};

// The real window: Qt WebEngine with an off-the-record profile, in a module loaded on first use.
class WebLoginWindow : public LoginWindow {
public:
  void run(TForm2 &form, const QUrl &authorizeUrl) override;
  void closeWindow() override;

private:
  class WebLoginModule *module(class QString &error);
  class WebLoginModule *module_ = nullptr;
};

// Why the sign-in window cannot open for this user (root, whose web engine has no sandbox);
// empty when it can.
QString RootSignInProblem();
// The sentence the sign-in window shows on why HMRC is asked, from the scope asked for.
QString SignInPurpose(const QUrl &authorizeUrl);
