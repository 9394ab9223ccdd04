// Helpers shared by the request-frame, header and login methods of TForm2.
#pragma once
#include <QString>

class TForm2;
class RestFrame;

namespace api {
// The settings group of the current mode: "sandbox" or "live".
QString modeGroup(const TForm2 &form);
// The session's request frame.
RestFrame &frame(TForm2 &form);
// The connectivity probe of every run. When the probe address does not answer, HMRC's own base
// address is tried before the connection is declared lost. Returns empty when the run may go on,
// otherwise the message for the user ("No Internet Detected" and which addresses were tried).
QString connectionProblem(TForm2 &form);
// Empty while the loopback server of the sign-in redirect listens; otherwise the message that
// names the port and the [oauth] redirect_uri setting.
QString redirectServerProblem(TForm2 &form);
// A busy cursor and a note of the step in the status bar for as long as it lives.
class BusyScope {
public:
  BusyScope(TForm2 &form, const QString &note);
  ~BusyScope();
  BusyScope(const BusyScope &) = delete;
  BusyScope &operator=(const BusyScope &) = delete;

private:
  TForm2 &form_;
};
// The busy note's Stop button: shown while a call runs, enabled only when the call may be stopped.
void ShowStopButton(TForm2 &form, bool callRunning);
} // namespace api

class TokenStore;
namespace api {
// The keyring of the window's sign-ins and secrets, created on first use from the settings.
TokenStore &tokenStore(TForm2 &form);
// A line of the keyring or the session for the terminal; held back while start-up holds them.
void keyringNote(TForm2 &form, const QString &line);  // a notice of the keyring: told once a run
void sessionLine(TForm2 &form, const QString &line);  // any other line of the session: told every time
// Shows (or, with an empty line, clears) the keyring's state in its own status-bar area.
void showKeyringState(TForm2 &form, const QString &line);
// Row 0's tokens, kept under the current mode and VAT number (an empty token is forgotten).
void keepSignIn(TForm2 &form);
// Row 0 logged off and the keyring holding a sign-in for this mode and VAT number: the tokens
// go back into row 0 as logged on. True when it did.
bool restoreSignIn(TForm2 &form);
// While held, the keyring's terminal lines wait; releasing adds them (start-up clears the terminal).
void holdKeyringNotes(TForm2 &form, bool hold);
} // namespace api
