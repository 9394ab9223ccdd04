// What the login keeps between its steps: the sign-in window, the loopback server, and the state
// and PKCE values of the sign-in in progress.
#pragma once
#include <QUrl>
#include <memory>

#include "api/LoginWindow.h"
#include "api/core/OAuthFlow.h"
#include "api/core/RedirectServer.h"
#include "engine/TokenStore.h"

class LoginService {
public:
  std::shared_ptr<LoginWindow> window;
  std::unique_ptr<RedirectServer> server; // IdHTTPServer1
  QUrl redirectUri;
  QString state;    // non-empty while a sign-in window is open
  Pkce pkce;        // the verifier goes with the code to the token endpoint
  int row = 0;      // Token_Array row of the sign-in in progress
  bool windowOpen = false;
  std::unique_ptr<TokenStore> tokens; // the keyring of tokens and secrets
  bool holdNotes = false;             // during start-up, which ends by clearing the terminal
  QStringList heldNotes;
};
