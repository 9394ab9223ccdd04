#include "submission/core/TaskStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QUuid>
#include <stdexcept>

namespace {
// RFC 5545 text: backslash, semicolon and comma are escaped, line breaks written as \n.
QString escapeText(QString s) {
  s.replace('\\', "\\\\").replace(';', "\\;").replace(',', "\\,").replace('\n', "\\n");
  return s;
}

QString unescapeText(const QString &s) {
  QString out;
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const QChar c = s[++i];
      out += (c == 'n' || c == 'N') ? QChar('\n') : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Content lines with folded continuations joined.
QStringList unfold(const QString &text) {
  QStringList lines;
  for (const QString &raw : text.split(QRegularExpression("\\r?\\n"))) {
    if ((raw.startsWith(' ') || raw.startsWith('\t')) && !lines.isEmpty())
      lines.last() += raw.mid(1);
    else if (!raw.isEmpty())
      lines << raw;
  }
  return lines;
}

QString readAll(const QString &path) {
  QFile f(path);
  if (!f.exists()) return QString();
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(("Cannot read the task file " + path + ": " + f.errorString()).toStdString());
  return QString::fromUtf8(f.readAll());
}
} // namespace

QString TaskStore::defaultPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + "/.local/share";
  return dir + "/NELD/NELD-tasks.ics";
}

QList<StoredTask> TaskStore::tasks() const {
  QList<StoredTask> out;
  StoredTask current;
  bool inTodo = false;
  for (const QString &line : unfold(readAll(path_))) {
    const int colon = line.indexOf(':');
    const QString head = colon < 0 ? line : line.left(colon);
    const QString name = head.section(';', 0, 0).toUpper();
    const QString value = colon < 0 ? QString() : line.mid(colon + 1);
    if (name == "BEGIN" && value.compare("VTODO", Qt::CaseInsensitive) == 0) {
      current = StoredTask{};
      current.status = "NEEDS-ACTION"; // the default of a task without a status
      inTodo = true;
    } else if (name == "END" && value.compare("VTODO", Qt::CaseInsensitive) == 0) {
      if (inTodo) out << current;
      inTodo = false;
    } else if (inTodo) {
      if (name == "UID") current.uid = value;
      else if (name == "SUMMARY") current.summary = unescapeText(value);
      else if (name == "STATUS") current.status = value.toUpper();
      else if (name == "DUE") current.due = QDate::fromString(value.left(8), "yyyyMMdd");
    }
  }
  return out;
}

bool TaskStore::hasNotStarted(const QString &summary, const QDate &due) const {
  for (const StoredTask &t : tasks())
    if (t.summary.toLower() == summary.toLower() && t.status == "NEEDS-ACTION" && t.due == due) return true;
  return false;
}

void TaskStore::add(const QString &summary, const QDate &due, const QDateTime &now) {
  QString text = readAll(path_);
  const QString todo = QStringLiteral("BEGIN:VTODO\r\nUID:%1\r\nDTSTAMP:%2\r\nSUMMARY:%3\r\nDUE;VALUE=DATE:%4\r\n"
                                      "STATUS:NEEDS-ACTION\r\nEND:VTODO\r\n")
                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces) + "@neld",
                                now.toUTC().toString("yyyyMMdd'T'HHmmss'Z'"), escapeText(summary),
                                due.toString("yyyyMMdd"));
  const int end = text.lastIndexOf("END:VCALENDAR", -1, Qt::CaseInsensitive);
  if (end < 0)
    text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//NELD//VAT reminders//EN\r\n" + todo + "END:VCALENDAR\r\n";
  else
    text.insert(end, todo);
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSaveFile f(path_);
  if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
    throw std::runtime_error(("Cannot write the task file " + path_ + ": " + f.errorString()).toStdString());
}
