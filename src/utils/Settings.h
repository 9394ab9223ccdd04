#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// The program's settings: an INI file in the user's config folder (NELD_SETTINGS names another
// file). Every key "[group] key" can be overridden by the environment variable NELD_<GROUP>_<KEY>.
// No credential or address is built into the code; the defaults below are public addresses only.
class Settings {
public:
  // One key of the file: its group, name, default and the comment the template gives it.
  struct Key {
    const char *group;
    const char *key;
    const char *defaultValue;
    const char *comment;
  };
  // Every key the program reads, in the template's order. Adding a key is one line there.
  static const std::vector<Key> &Keys();

  explicit Settings(const QString &iniPath = QString());
  ~Settings();
  QString value(const QString &group, const QString &key) const;
  // Writes the key into the file, keeping the file's comments and the order of its lines.
  void setValue(const QString &group, const QString &key, const QString &value);
  QString filePath() const;
  // The value the file itself holds (no environment, no default).
  QString fileValue(const QString &group, const QString &key) const;
  bool fromEnvironment(const QString &group, const QString &key) const;
  static QString environmentName(const QString &group, const QString &key);
  static QString defaultValue(const QString &group, const QString &key);
  static QString defaultFilePath();

  // First run: writes the commented template (folder 0700, file 0600). Otherwise checks that
  // neither the file nor its folder can be read by others. Returns lines for the user.
  QStringList prepareFile();
  static QString TemplateText();
  // Why the file is not used (not a regular file, larger than kMaxFileBytes, unreadable); the
  // defaults and the environment then serve, and nothing is written to it. Empty when it is used.
  QString problem() const { return problem_; }
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;

private:
  void reload();
  QString path_;
  QString problem_;
  QHash<QString, QString> values_; // "group/key" -> value, as the file holds them
};
