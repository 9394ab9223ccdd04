#include "engine/TokenStore.h"

#include "utils/Files.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "utils/Settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

QString KeyringMarker() { return QStringLiteral("kept in this computer's keyring"); }

bool IsKeyringMarker(const QString &cellText) {
  return cellText.trimmed().compare(KeyringMarker(), Qt::CaseInsensitive) == 0;
}

TokenStore::TokenStore(Options options) : options_(std::move(options)) {
  if (options_.file.isEmpty()) options_.file = DefaultFile();
}

TokenStore::Options TokenStore::OptionsFrom(const Settings &settings) {
  Options o;
  const QString b = settings.value(QStringLiteral("keyring"), QStringLiteral("backend")).trimmed().toLower();
  if (b == "file") o.backend = Backend::File;
  else if (b == "keyring") o.backend = Backend::Keyring;
  o.file = settings.value(QStringLiteral("keyring"), QStringLiteral("file"));
  return o;
}

QString TokenStore::DefaultFile() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty()) base = QDir::homePath() + "/.local/state";
  return base + "/NELD/secrets";
}

QString TokenStore::Key(const QString &mode, const QString &vrn, const QString &name) {
  return vrn.isEmpty() ? mode + '/' + name : mode + '/' + vrn.trimmed() + '/' + name;
}

QString TokenStore::Label(const QString &key) {
  const QStringList parts = key.split(QLatin1Char('/'));
  static const QHash<QString, QString> names = {{"client_secret", "client secret"}, {"server_token", "server token"}};
  if (parts.size() == 2) return QStringLiteral("NELD %1 %2").arg(parts[0], names.value(parts[1], parts[1]));
  if (parts.size() == 3) {
    const QString who = parts[1] == QLatin1String("agent")
                            ? QStringLiteral("NELD agent's sign-in (%1)").arg(parts[0])
                            : QStringLiteral("NELD sign-in for VAT %1 (%2)").arg(parts[1], parts[0]);
    // One sign-in keeps two entries; the lasting one carries the plain label. The filing sign-in,
    // kept only when asked for, says so.
    static const QHash<QString, QString> kinds = {{"refresh_token", ""},
                                                  {"access_token", ", current access"},
                                                  {"filing_refresh_token", ", filing"},
                                                  {"filing_access_token", ", filing, current access"}};
    return who + kinds.value(parts[2], QStringLiteral(", ") + parts[2]);
  }
  return QStringLiteral("NELD ") + key;
}

QString TokenStore::LockedNotice() { return QStringLiteral("The desktop keyring is locked"); }

void TokenStore::fallBack(const QString &why) {
  useFile_ = true;
  if (onNotice)
    onNotice(QStringLiteral("No desktop keyring answered (%1): sign-in tokens and client secrets are kept in %2, "
                            "readable only by you.")
                 .arg(why, options_.file));
}

void TokenStore::decide() {
  if (decided_) return;
  decided_ = true;
  if (options_.backend == Backend::File) {
    useFile_ = true;
    return;
  }
  if (options_.backend == Backend::Auto) {
    // Without a session bus the keyring cannot answer, and asking would try to launch one.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool bus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                     (!runtime.isEmpty() && QFileInfo::exists(runtime + "/bus"));
    if (!bus) {
      fallBack(QStringLiteral("no desktop session"));
      return;
    }
    if (!unlockKeyring()) {
      // Kept in the private file until the keyring is unlocked (the next start asks again).
      useFile_ = true;
      if (onNotice)
        onNotice(LockedNotice() + QStringLiteral(": sign-ins are kept in %1, readable only by you, until it is "
                                                 "unlocked. Unlock it (your login password) and start NELD again.")
                                      .arg(options_.file));
      return;
    }
    QString value;
    bool found = false;
    if (!keyringRead(QStringLiteral("probe"), value, found)) fallBack(lastError_);
  } else {
    unlockKeyring(); // the keyring alone: its errors are told where it is used
  }
}

bool TokenStore::unlockKeyring() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return true;
  const QString service = QStringLiteral("org.freedesktop.secrets");
  if (!bus.interface() || !bus.interface()->isServiceRegistered(service).value()) {
    // Not running yet: it is started on demand by the first call, which is QtKeychain's own.
    return true;
  }
  QDBusInterface secrets(service, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), bus);
  const QDBusReply<QDBusObjectPath> alias = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
  if (!alias.isValid() || alias.value().path() == QLatin1String("/")) return true;
  const QString path = alias.value().path();
  auto locked = [&] {
    QDBusInterface collection(service, path, QStringLiteral("org.freedesktop.Secret.Collection"), bus);
    return collection.property("Locked").toBool();
  };
  if (!locked()) return true;
  const QDBusMessage reply =
      secrets.call(QStringLiteral("Unlock"), QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)}));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return !locked();
  const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
  if (!prompt.isEmpty() && prompt != QLatin1String("/")) {
    // The desktop shows its own unlock prompt; the answer comes as the prompt's Completed signal.
    QEventLoop loop;
    bus.connect(service, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"), &loop,
                SLOT(quit()));
    QTimer::singleShot(options_.timeoutMs, &loop, &QEventLoop::quit);
    QDBusInterface p(service, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), bus);
    p.call(QStringLiteral("Prompt"), QString());
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    bus.disconnect(service, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"), &loop,
                   SLOT(quit()));
  }
  return !locked();
}

bool TokenStore::usesFile() {
  decide();
  return useFile_;
}

namespace {
// Runs one keyring job to its end, or until the timeout; false when it did not finish.
bool runJob(QKeychain::Job *job, int timeoutMs) {
  QEventLoop loop;
  bool finished = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  job->start();
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return finished;
}
} // namespace

bool TokenStore::keyringRead(const QString &key, QString &value, bool &found) {
  // Entries carry a label a person can read; those written before under the plain service name
  // are read there and moved to their label.
  const QString label = Label(key);
  if (!keyringReadAs(label, key, value, found)) return false;
  if (found || key == QLatin1String("probe")) return true;
  if (!keyringReadAs(options_.service, key, value, found)) return false;
  if (found && keyringWrite(key, value)) {
    auto *d = new QKeychain::DeletePasswordJob(options_.service);
    d->setAutoDelete(false);
    d->setKey(key);
    runJob(d, options_.timeoutMs) ? delete d : d->setAutoDelete(true);
    lastError_.clear();
  }
  return true;
}

bool TokenStore::keyringReadAs(const QString &service, const QString &key, QString &value, bool &found) {
  auto *job = new QKeychain::ReadPasswordJob(service);
  job->setAutoDelete(false);
  job->setKey(key);
  if (!runJob(job, options_.timeoutMs)) {
    job->setAutoDelete(true); // it deletes itself when it ends after all
    lastError_ = QStringLiteral("the keyring did not answer");
    return false;
  }
  const QKeychain::Error e = job->error();
  found = e == QKeychain::NoError;
  if (found) value = job->textData();
  lastError_ = (e == QKeychain::NoError || e == QKeychain::EntryNotFound) ? QString() : job->errorString();
  delete job;
  return lastError_.isEmpty();
}

bool TokenStore::keyringWrite(const QString &key, const QString &value) {
  QKeychain::Job *job;
  if (value.isEmpty()) {
    // An entry of the old shared name goes as well.
    auto *old = new QKeychain::DeletePasswordJob(options_.service);
    old->setAutoDelete(false);
    old->setKey(key);
    runJob(old, options_.timeoutMs) ? delete old : old->setAutoDelete(true);
    auto *d = new QKeychain::DeletePasswordJob(Label(key));
    job = d;
  } else {
    auto *w = new QKeychain::WritePasswordJob(Label(key));
    w->setTextData(value);
    job = w;
  }
  job->setAutoDelete(false);
  job->setKey(key);
  if (!runJob(job, options_.timeoutMs)) {
    job->setAutoDelete(true);
    lastError_ = QStringLiteral("the keyring did not answer");
    return false;
  }
  const QKeychain::Error e = job->error();
  const bool ok = e == QKeychain::NoError || (value.isEmpty() && e == QKeychain::EntryNotFound);
  lastError_ = ok ? QString() : job->errorString();
  delete job;
  return ok;
}

QHash<QString, QString> TokenStore::loadFile(bool *readable) {
  QHash<QString, QString> entries;
  if (readable) *readable = true;
  // Never blocks on a path that is not a regular file (a FIFO): it is refused with the reason.
  const FileContents file = ReadRegularFile(options_.file, QStringLiteral("The secrets file"), 1024 * 1024);
  if (!file.problem.isEmpty()) {
    lastError_ = file.problem;
    if (readable) *readable = false;
  }
  if (!file.exists || !file.problem.isEmpty()) return entries;
  const QJsonObject o = QJsonDocument::fromJson(file.bytes).object();
  for (auto it = o.begin(); it != o.end(); ++it) entries.insert(it.key(), it.value().toString());
  return entries;
}

bool TokenStore::saveFile(const QHash<QString, QString> &entries) {
  if (const QString problem = NotRegularFileProblem(options_.file, QStringLiteral("The secrets file")); !problem.isEmpty()) {
    lastError_ = problem;
    return false;
  }
  const QFileInfo info(options_.file);
  QDir dir = info.absoluteDir();
  if (!dir.exists()) {
    if (!dir.mkpath(QStringLiteral("."))) {
      lastError_ = QStringLiteral("cannot create ") + dir.path();
      return false;
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QJsonObject o;
  for (auto it = entries.begin(); it != entries.end(); ++it) o.insert(it.key(), it.value());
  QSaveFile f(options_.file);
  if (!f.open(QIODevice::WriteOnly)) {
    lastError_ = f.errorString();
    return false;
  }
  // The temporary file is the one renamed into place: it is never readable by others.
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  f.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
  if (!f.commit()) {
    lastError_ = f.errorString();
    return false;
  }
  QFile::setPermissions(options_.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  lastError_.clear();
  return true;
}

QString TokenStore::takeFromFile(const QString &key, bool intoKeyring) {
  // Only where a locked keyring once sent the secrets to the file; the keyring's own error stays.
  if (options_.file.isEmpty() || !QFileInfo::exists(options_.file)) return {};
  const QString keyringError = lastError_;
  bool readable = true;
  QHash<QString, QString> entries = loadFile(&readable);
  QString value;
  if (readable && entries.contains(key)) {
    value = entries.take(key);
    // Moved into the keyring first, so that nothing is lost when either step fails.
    if (!intoKeyring || value.isEmpty() || keyringWrite(key, value)) saveFile(entries);
  }
  lastError_ = keyringError;
  return value;
}

QString TokenStore::read(const QString &key) {
  if (cache_.contains(key)) return cache_.value(key);
  decide();
  QString value;
  if (useFile_) {
    value = loadFile().value(key);
  } else {
    bool found = false;
    if (keyringRead(key, value, found) && !found) value = takeFromFile(key, true);
  }
  // A marker that found its way into a store is still not a secret.
  if (IsKeyringMarker(value)) value.clear();
  cache_.insert(key, value);
  return value;
}

bool TokenStore::write(const QString &key, const QString &secret) {
  if (IsKeyringMarker(secret)) return false;
  decide();
  if (cache_.contains(key) && cache_.value(key) == secret) return true;
  bool ok;
  if (useFile_) {
    bool readable = true;
    QHash<QString, QString> entries = loadFile(&readable);
    if (secret.isEmpty()) entries.remove(key);
    else entries.insert(key, secret);
    ok = readable && saveFile(entries); // a file that could not be read is not written over
  } else {
    ok = keyringWrite(key, secret);
    // A copy kept in the private file while the keyring was locked is stale now: it goes.
    if (ok) takeFromFile(key, false);
  }
  if (ok) cache_.insert(key, secret);
  else cache_.remove(key);
  return ok;
}

// ---------------------------------------------------------------- renewal lock

SignInRenewalLock::SignInRenewalLock(QString path) : path_(std::move(path)) {}

SignInRenewalLock::~SignInRenewalLock() {
  if (fd_ >= 0) {
    if (held_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

QString SignInRenewalLock::DefaultPath() {
  // Fixed for the user whatever the environment says: a cron job (no XDG_RUNTIME_DIR, perhaps
  // another XDG_STATE_HOME or HOME) and a desktop session must meet at the same file. The home
  // folder comes from the password database; HOME only where the database has no entry.
  QString home;
  if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    home = QFile::decodeName(pw->pw_dir);
  if (home.isEmpty()) home = QDir::homePath();
  return home + QStringLiteral("/.local/state/NELD/sign-in-renewal.lock");
}

bool SignInRenewalLock::acquire(int timeoutMs) {
  if (held_) return true;
  const QFileInfo info(path_);
  if (!info.absoluteDir().exists()) {
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  const QByteArray native = QFile::encodeName(path_);
  fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    problem_ = QStringLiteral("cannot open %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  auto tryLock = [this] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; };
  if (tryLock()) return held_ = true;
  if (errno != EWOULDBLOCK && errno != EINTR) {
    problem_ = QStringLiteral("cannot lock %1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // Another process renews the sign-in now; its renewal is one request, so the wait is short.
  waited_ = true;
  QEventLoop loop;
  QTimer poll, limit;
  limit.setSingleShot(true);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (tryLock()) {
      held_ = true;
      loop.quit();
    }
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(50);
  limit.start(timeoutMs);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!held_) problem_ = QStringLiteral("another NELD process held %1 for %2 seconds").arg(path_).arg(timeoutMs / 1000);
  return held_;
}
