#include "utils/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <stdexcept>

namespace {
QString programPath() {
  const QString p = QCoreApplication::applicationFilePath();
  return p.isEmpty() ? QStringLiteral("NELD") : p;
}

QString stateFolder() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty()) base = QDir::homePath() + "/.local/state";
  return base + "/NELD";
}

QString mid1(const QString &s, int from1, int count) { // 1-based, cut short past the end
  if (from1 - 1 >= s.size()) return QString();
  return s.mid(from1 - 1, count);
}

QString monthText(const QString &s) {
  static const char *const months[12] = {"01", "02", "03", "04", "05", "06",
                                         "07", "08", "09", "10", "11", "12"};
  bool ok = false;
  const int m = mid1(s, 6, 2).toInt(&ok);
  if (!ok || m < 1 || m > 12) return mid1(s, 6, 2); // keep what was sent rather than invent a month
  return QString::fromLatin1(months[m - 1]);
}
} // namespace

QString DiagLogPath() {
  const QFileInfo exe(programPath());
  const QString name = exe.completeBaseName() + QStringLiteral(".diag.log");
  const QFileInfo dir(exe.absolutePath());
  if (dir.isDir() && dir.isWritable()) return exe.absolutePath() + '/' + name;
  return stateFolder() + '/' + name;
}

QString DateTimeText(const QDateTime &t) {
  const QLocale loc = QLocale::system();
  return loc.toString(t.date(), QLocale::ShortFormat) + ' ' + loc.toString(t.time(), QLocale::LongFormat);
}

void WriteDiagLog(const QString &message) {
  const QString path = DiagLogPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
    throw std::runtime_error(("Cannot open diagnostic log " + path + ": " + f.errorString()).toStdString());
  const QByteArray line = QStringLiteral("%1 : %2\r\n").arg(DateTimeText(), message).toUtf8();
  if (f.write(line) != line.size())
    throw std::runtime_error(("Cannot write diagnostic log " + path + ": " + f.errorString()).toStdString());
  f.close();
}

QString GetAppVersion() {
  return QStringLiteral("%1.%2").arg(NELD_VERSION_MAJOR).arg(NELD_VERSION_MINOR);
}

QString IsoDateToDisplay(const QString &s) {
  if (s.size() < 2) return QString();
  return mid1(s, 9, 2) + '-' + mid1(s, 6, 2) + '-' + mid1(s, 1, 4);
}

QString IsoTimestampToDisplay(const QString &s) {
  return mid1(s, 9, 2) + '-' + monthText(s) + "-20" + mid1(s, 3, 2) + ' ' + mid1(s, 12, 8);
}

QString IsoTimestampToDisplayDate(const QString &s) {
  return mid1(s, 9, 2) + '-' + monthText(s) + '-' + mid1(s, 1, 4);
}

bool IsInt32Text(const QString &text) {
  static const QRegularExpression re(QStringLiteral("^[+-]?\\d+$"));
  if (!re.match(text).hasMatch()) return false;
  bool ok = false;
  text.toInt(&ok, 10);
  return ok;
}
