// The settings dialog: every setting a user changes (credentials per mode, addresses, where
// secrets and the journal are kept, the update address, the request rate) in one window. It writes
// the same settings file the program reads (secrets into the keyring, never into the file and
// never shown back) and says which changes take effect only at the next start.
#pragma once
#include <QDialog>
#include <QHash>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class Settings;

class SettingsDialog : public QDialog {
  Q_OBJECT
public:
  explicit SettingsDialog(Settings &settings, QWidget *parent = nullptr);
  // Writes what was changed. Returns the lines that tell the user what was saved and what waits
  // for a restart; `restartNeeded` is set when anything does.
  QStringList save(bool *restartNeeded = nullptr);
  // "[group] key" of every changed setting, after save().
  QStringList changed() const { return changed_; }

private:
  QLineEdit *field(const QString &group, const QString &key);
  Settings &settings_;
  QHash<QString, QLineEdit *> fields_;   // "group/key" -> plain field
  QHash<QString, QLineEdit *> secrets_;  // "group/key" -> secret field (starts empty)
  QComboBox *backend_ = nullptr;
  QLabel *note_ = nullptr;
  QStringList changed_;
};

// The settings dialog over the main window, or alone (NELD --settings): shows it, saves on OK and
// tells what was saved. Returns the lines told.
QStringList RunSettingsDialog(Settings &settings, QWidget *parent, const std::function<int(QDialog &)> &exec);
