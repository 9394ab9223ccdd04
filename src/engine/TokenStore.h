// Where the sign-in tokens and the client secrets live between runs: the desktop keyring (the
// Secret Service, through QtKeychain) or, where no keyring answers, a file readable only by the
// user. Nothing here ever writes a secret to a log, a terminal or a workbook.
#pragma once
#include <QHash>
#include <QString>
#include <functional>

class Settings;

// The text the workbook's token cells get instead of a token.
QString KeyringMarker();
// True for the marker (and for any cell text that is plainly not a token: empty or "0").
bool IsKeyringMarker(const QString &cellText);

class TokenStore {
public:
  enum class Backend { Auto, Keyring, File };
  struct Options {
    Backend backend = Backend::Auto;
    QString file;              // the fallback file; DefaultFile() when empty
    QString service = QStringLiteral("NELD"); // the keyring's service name
    // A keyring that does not answer in time counts as absent; long enough for its unlock prompt.
    int timeoutMs = 60000;
  };

  explicit TokenStore(Options options);
  // From the settings "[keyring] backend" (auto, keyring, file) and "[keyring] file".
  static Options OptionsFrom(const Settings &settings);
  // $XDG_STATE_HOME/NELD/secrets (or ~/.local/state/NELD/secrets).
  static QString DefaultFile();
  // "live/123456789/refresh_token", "sandbox/client_secret" ...
  static QString Key(const QString &mode, const QString &vrn, const QString &name);
  // What a person sees for the entry in the keyring's own program: "NELD sandbox client secret",
  // "NELD sign-in for VAT 999900001 (sandbox)".
  static QString Label(const QString &key);
  // The first line of the notice given when the desktop keyring stays locked.
  static QString LockedNotice();

  // The secret under key; empty when none is kept.
  QString read(const QString &key);
  // The same, read from the store itself: another process may have changed it since.
  QString readAgain(const QString &key) {
    cache_.remove(key);
    return read(key);
  }
  // Keeps the secret (an empty one removes the key). False when it could not be kept anywhere.
  bool write(const QString &key, const QString &secret);
  void remove(const QString &key) { write(key, QString()); }

  // Which store answers (decided on first use in Auto mode).
  bool usesFile();
  QString file() const { return options_.file; }
  // Told once, with one line, when the secrets go to the file instead of the keyring.
  std::function<void(const QString &)> onNotice;
  // The last error text (keyring or file), for the terminal.
  QString lastError() const { return lastError_; }

private:
  void decide();
  bool keyringRead(const QString &key, QString &value, bool &found);
  bool keyringWrite(const QString &key, const QString &value);
  bool keyringReadAs(const QString &service, const QString &key, QString &value, bool &found);
  // Asks the Secret Service to unlock its default collection (the desktop shows its own prompt).
  // False when it stays locked; true when it is unlocked or cannot be asked.
  bool unlockKeyring();
  QHash<QString, QString> loadFile(bool *readable = nullptr);
  bool saveFile(const QHash<QString, QString> &entries);
  // With the keyring in use: the entry kept in the private file while the keyring was locked,
  // taken out of the file (and moved into the keyring when intoKeyring); empty when there is none.
  QString takeFromFile(const QString &key, bool intoKeyring);
  void fallBack(const QString &why);

  Options options_;
  bool decided_ = false;
  bool useFile_ = false;
  QHash<QString, QString> cache_;
  QString lastError_;
};

// A lock shared by every NELD process of the user (window and command line), held while a kept
// sign-in is renewed: a refresh token is good for one renewal only. An advisory lock (flock) on one
// file per user, ~/.local/state/NELD/sign-in-renewal.lock with the home folder of the password
// database, so that no environment variable moves it; the system lets it go when the process
// ends, however it ends.
class SignInRenewalLock {
public:
  explicit SignInRenewalLock(QString path = DefaultPath());
  ~SignInRenewalLock();
  SignInRenewalLock(const SignInRenewalLock &) = delete;
  SignInRenewalLock &operator=(const SignInRenewalLock &) = delete;
  static QString DefaultPath();
  // Waits for the lock at most timeoutMs, the event loop running (the window keeps painting).
  // False, with the reason in problem(), when it could not be taken.
  bool acquire(int timeoutMs);
  bool waited() const { return waited_; } // another process held it first
  QString problem() const { return problem_; }

private:
  QString path_;
  int fd_ = -1;
  bool held_ = false;
  bool waited_ = false;
  QString problem_;
};
