#include "utils/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("a named pipe (FIFO)");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  return QStringLiteral("not a regular file");
}

QString notRegular(const QString &path, const QString &what, mode_t mode) {
  return QStringLiteral("%1 %2 is %3, not a regular file, so it is not used. Remove it, or name another file.")
      .arg(what, path, kindOf(mode));
}

QString octal(mode_t mode) { return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')); }
} // namespace

QString NotRegularFileProblem(const QString &path, const QString &what) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return S_ISREG(st.st_mode) ? QString() : notRegular(path, what, st.st_mode);
}

FileContents ReadRegularFile(const QString &path, const QString &what, qint64 maxBytes) {
  FileContents out;
  // O_NONBLOCK: opening a FIFO for reading does not wait for a writer; it is then refused below.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    out.exists = true;
    out.problem = QStringLiteral("%1 %2 cannot be read: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    return out;
  }
  out.exists = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.problem = notRegular(path, what, st.st_mode);
    ::close(fd);
    return out;
  }
  if (st.st_size > maxBytes) {
    out.problem = QStringLiteral("%1 %2 is %3 bytes long, more than the %4 such a file can be; it was not read. "
                                 "Check that it is the right file.")
                      .arg(what, path)
                      .arg(qint64(st.st_size))
                      .arg(maxBytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(maxBytes / (1024 * 1024))
                                                   : QStringLiteral("%1 bytes").arg(maxBytes));
    ::close(fd);
    return out;
  }
  // A regular file reads as usual; the flag only mattered for the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.problem = QStringLiteral("%1 %2 cannot be read: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
      out.bytes.clear();
      break;
    }
    if (n == 0) break;
    out.bytes.append(buffer, n);
    if (out.bytes.size() > maxBytes) { // it grew while being read
      out.problem = QStringLiteral("%1 %2 is larger than %3 bytes; it was not read.").arg(what, path).arg(maxBytes);
      out.bytes.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

QStringList MakePrivate(const QString &path, const QString &what) {
  QStringList notes;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (path.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return notes;
  if (st.st_mode & 077) {
    if (::chmod(native.constData(), 0600) == 0)
      notes << QStringLiteral("%1 %2 could be read by other users (mode %3); it is now private to you (mode 0600).")
                   .arg(what, path, octal(st.st_mode));
    else
      notes << QStringLiteral("%1 %2 can be read by other users (mode %3) and could not be made private (%4); "
                              "make it private with: chmod 600 \"%2\"")
                   .arg(what, path, octal(st.st_mode), QString::fromLocal8Bit(std::strerror(errno)));
  }
  const QString folder = QFileInfo(path).absolutePath();
  const QByteArray nativeFolder = QFile::encodeName(folder);
  struct stat dt {};
  if (::stat(nativeFolder.constData(), &dt) != 0 || !(dt.st_mode & 077)) return notes;
  // The home folder is the user's to decide (the file itself is private), a folder of another owner
  // cannot be changed: only said.
  if (QDir(folder).canonicalPath() == QDir(QDir::homePath()).canonicalPath()) return notes;
  const bool own = dt.st_uid == ::geteuid();
  if (own && ::chmod(nativeFolder.constData(), 0700) == 0)
    notes << QStringLiteral("The folder %1 of %2 could be opened by other users (mode %3); it is now private to you "
                            "(mode 0700).")
                 .arg(folder, what.toLower(), octal(dt.st_mode));
  else if (dt.st_mode & 044)
    notes << QStringLiteral("The folder %1 of %2 can be opened by other users (mode %3); make it private with: "
                            "chmod 700 \"%1\"")
                 .arg(folder, what.toLower(), octal(dt.st_mode));
  return notes;
}
