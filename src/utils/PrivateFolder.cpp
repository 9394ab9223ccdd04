#include "utils/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool MakePrivateFolders(const QString &folder, QString *error) {
  const QString path = QDir::cleanPath(QDir(folder).absolutePath());
  // The missing folders, deepest last, found from the bottom up.
  QStringList missing;
  for (QString at = path; !at.isEmpty() && !QFileInfo::exists(at); at = QFileInfo(at).absolutePath()) {
    missing.prepend(at);
    if (at == QFileInfo(at).absolutePath()) break; // the root
  }
  for (const QString &dir : missing) {
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = QStringLiteral("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    // mkdir's mode passes through the umask, which may take the owner's own bits too.
    ::chmod(native.constData(), 0700);
  }
  if (!QFileInfo(path).isDir()) {
    if (error) *error = QStringLiteral("%1 is not a folder").arg(path);
    return false;
  }
  return true;
}
