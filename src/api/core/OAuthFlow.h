// The pieces of the authorisation-code grant that need no window: the state and PKCE values,
// the authorisation URL, and the check of the redirect that brings the code back.
#pragma once
#include <QString>
#include <QUrl>

struct Pkce {
  QString verifier;  // 64 characters from the unreserved set
  QString challenge; // BASE64URL(SHA-256(verifier)) without padding
};
Pkce MakePkce();
QString RandomState();

// URL_Base + "oauth/authorize" with response_type, client_id, scope, redirect_uri, state and the
// S256 challenge.
QString AuthorizeUrl(const QString &urlBase, const QString &clientId, const QString &scope,
                     const QString &redirectUri, const QString &state, const QString &challenge);

// True when `url` is on the redirect URI (scheme, host, port) and carries the expected state.
bool IsOurRedirect(const QUrl &url, const QUrl &redirectUri, const QString &expectedState);
// The `code` query parameter of a redirect that passes IsOurRedirect; empty otherwise.
QString AuthorizationCodeFrom(const QUrl &url, const QUrl &redirectUri, const QString &expectedState);
// The port the loopback server listens on for a redirect URI (80 when none is given).
int RedirectPort(const QUrl &redirectUri);

// What an address reached during a sign-in says about it.
struct RedirectReading {
  enum class Kind {
    Elsewhere,  // not the redirect address, or one that carries no answer of a sign-in
    Code,       // our state and a code: the sign-in went through
    Refused,    // our state and an error (the user or the authority refused)
    WrongState, // an answer (code or error) whose state is missing or another sign-in's
  };
  Kind kind = Kind::Elsewhere;
  QString code;
  QString error, description; // as sent, decoded; never markup or terminal control
};
RedirectReading ReadRedirect(const QUrl &url, const QUrl &redirectUri, const QString &expectedState);

// Text from outside (an error description, an answer's message) made safe to show in a terminal
// or a log line: control characters become \xNN, and it is cut after `maxChars` characters.
QString DisplaySafe(const QString &text, int maxChars = 300);
