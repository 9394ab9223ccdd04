#pragma once
// Books written by real GnuCash for the tests: make_book.py drives GnuCash's engine through its
// Python bindings (Debian's gnucash, python3-gnucash and, for SQLite, libdbd-sqlite3; the test
// set-up installs them, the program never needs them).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <nlohmann/json.hpp>

namespace bookmaker {

inline QString python() {
  const QString env = qEnvironmentVariable("NELD_GNUCASH_PYTHON");
  return env.isEmpty() ? QStringLiteral("/usr/bin/python3") : env;
}

// Writes the book `spec` describes at `path` in the back end `backend` ("xml" or "sqlite3");
// empty on success, else what went wrong (with GnuCash's own output).
inline QString make(const QString &backend, const QString &path, nlohmann::ordered_json spec) {
  spec["uri"] = (backend + QStringLiteral("://") + QDir(path).absolutePath()).toStdString();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(python(), {QStringLiteral(NELD_GNUCASH_MAKE_BOOK)});
  if (!p.waitForStarted(10000)) return QStringLiteral("cannot start %1").arg(python());
  p.write(QByteArray::fromStdString(spec.dump()));
  p.closeWriteChannel();
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(5000);
    return QStringLiteral("GnuCash did not finish writing %1").arg(path);
  }
  const QByteArray out = p.readAll();
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !QFile::exists(path))
    return QStringLiteral("GnuCash could not write %1 (install gnucash, python3-gnucash and libdbd-sqlite3: "
                          "scripts/deps-tools gnucash):\n%2")
        .arg(path, QString::fromUtf8(out.right(2000)));
  return {};
}

} // namespace bookmaker
