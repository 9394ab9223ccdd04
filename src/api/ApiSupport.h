// Helpers shared by the request-frame, header and login methods of TForm2.
#pragma once
#include <QString>

class TForm2;
class RestFrame;

namespace api {
// The settings group of the current mode: "sandbox" or "live".
QString modeGroup(const TForm2 &form);
// When `value` is empty: tells the user which setting to fill in and returns false.
bool requireSetting(TForm2 &form, const QString &key, const QString &value);
// The frame of the window, created on first use with its hooks wired.
RestFrame &frame(TForm2 &form);
// The connectivity probe of every run. When the probe address does not answer, HMRC's own base
// address is tried before the connection is declared lost. Returns empty when the run may go on,
// otherwise the message for the user ("No Internet Detected" and which addresses were tried).
QString connectionProblem(TForm2 &form);
// Empty while the loopback server of the sign-in redirect listens; otherwise the message that
// names the port and the [oauth] redirect_uri setting.
QString redirectServerProblem(TForm2 &form);
// The busy note's Stop button: shown while a call runs, enabled only when the call may be stopped.
void ShowStopButton(TForm2 &form, bool callRunning);
} // namespace api

class TokenStore;
namespace api {
// The keyring of the window's sign-ins and secrets, created on first use from the settings.
TokenStore &tokenStore(TForm2 &form);
// A secret setting ("client_secret", "server_token") of a mode: the environment wins; a value
// found in the settings file is moved into the keyring (and out of the file); else the keyring's.
QString secretSetting(TForm2 &form, const QString &group, const QString &key);
// Row 0's tokens, kept under the current mode and VAT number (an empty token is forgotten).
void keepSignIn(TForm2 &form);
// Row 0 logged off and the keyring holding a sign-in for this mode and VAT number: the tokens
// go back into row 0 as logged on. True when it did.
bool restoreSignIn(TForm2 &form);
// While held, the keyring's terminal lines wait; releasing adds them (start-up clears the terminal).
void holdKeyringNotes(TForm2 &form, bool hold);
} // namespace api
