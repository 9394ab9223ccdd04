// Signing in to HMRC: how the authority's page is shown, the two scopes and what one scope's
// sign-in holds. The sign-in itself (code, tokens, renewal, the kept store) is VatSession's, in
// engine/SignIn.cpp.
#pragma once

#include <QString>
#include <QUrl>
#include <array>
#include <functional>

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
