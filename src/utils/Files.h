// Files of the program's own that hold private or lasting data (settings, filing journal, secrets):
// reading them without ever blocking on something that is not a plain file, and keeping them
// private to the user.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Why `path` cannot serve as one of the program's files: empty when nothing is there yet or it is
// a regular file (or a link to one). `what` names the file in the sentence ("The filing journal").
QString NotRegularFileProblem(const QString &path, const QString &what);

// The whole of a regular file. Opened so that a FIFO or a device never blocks; a path that is not
// a regular file, one larger than maxBytes or one that cannot be read gives `problem` instead.
// A path where nothing is gives exists = false and no problem.
struct FileContents {
  bool exists = false;
  QByteArray bytes;
  QString problem;
};
FileContents ReadRegularFile(const QString &path, const QString &what, qint64 maxBytes);

// An existing regular file that others may read or change is made 0600, and its folder 0700 (not
// the home folder or a folder of another owner, which are only reported). Returns one line for
// each change made or needed; nothing when all is private already.
QStringList MakePrivate(const QString &path, const QString &what);
