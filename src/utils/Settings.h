#pragma once
#include <QString>
#include <memory>

class QSettings;

// The program's settings: an INI file in the user's config folder (NELD_SETTINGS names another
// file). Every key "[group] key" can be overridden by the environment variable NELD_<GROUP>_<KEY>.
// No credential or address is built into the code; the defaults below are public addresses only.
class Settings {
public:
  explicit Settings(const QString &iniPath = QString());
  ~Settings();
  QString value(const QString &group, const QString &key) const;
  void setValue(const QString &group, const QString &key, const QString &value);
  QString filePath() const;
  static QString environmentName(const QString &group, const QString &key);
  static QString defaultValue(const QString &group, const QString &key);
  static QString defaultFilePath();

private:
  std::unique_ptr<QSettings> store_;
};
