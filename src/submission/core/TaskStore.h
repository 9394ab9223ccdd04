// The reminder's task store: VTODO items in an iCalendar file, which calendar and task programs
// can import or subscribe to.
#pragma once
#include <QDate>
#include <QList>
#include <QString>

struct StoredTask {
  QString uid;
  QString summary;
  QString status; // NEEDS-ACTION (not started), IN-PROCESS, COMPLETED, CANCELLED
  QDate due;
};

class TaskStore {
public:
  explicit TaskStore(QString path) : path_(std::move(path)) {}
  const QString &path() const { return path_; }
  // Every task of the file; none when the file does not exist. Throws std::runtime_error when the
  // file exists but cannot be read.
  QList<StoredTask> tasks() const;
  // A task with this subject (letter case aside) for this period (its due day) that has not been
  // started yet. Tasks of other periods do not count: each period gets its own reminder.
  bool hasNotStarted(const QString &summary, const QDate &due) const;
  // Adds a task that is not started, due on the given day; the file is replaced whole, so a
  // failed write leaves the previous file as it was. Throws std::runtime_error on failure.
  void add(const QString &summary, const QDate &due, const QDateTime &now);
  static QString defaultPath();

private:
  QString path_;
};
