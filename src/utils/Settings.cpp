#include "utils/Settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

QString Settings::defaultFilePath() {
  const QString env = qEnvironmentVariable("NELD_SETTINGS");
  if (!env.isEmpty()) return env;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + "/.config";
  return dir + "/NELD/NELD.ini";
}

Settings::Settings(const QString &iniPath)
    : store_(std::make_unique<QSettings>(iniPath.isEmpty() ? defaultFilePath() : iniPath, QSettings::IniFormat)) {}

Settings::~Settings() = default;

QString Settings::environmentName(const QString &group, const QString &key) {
  return QStringLiteral("NELD_%1_%2").arg(group.toUpper(), key.toUpper());
}

QString Settings::defaultValue(const QString &group, const QString &key) {
  const QString k = group + '/' + key;
  if (k == "live/base_url") return QStringLiteral("https://api.service.hmrc.gov.uk/");
  if (k == "sandbox/base_url") return QStringLiteral("https://test-api.service.hmrc.gov.uk/");
  if (k == "oauth/redirect_uri") return QStringLiteral("http://localhost:8080");
  if (k == "network/probe_url") return QStringLiteral("http://www.msftconnecttest.com/connecttest.txt");
  // No update server is built in: an empty address turns the start-up update check off.
  if (k == "update/url") return QString();
  // Shown in the About box and used in its problem-report e-mail; packagers set their own.
  if (k == "vendor/author") return QStringLiteral("NELD maintainers");
  if (k == "vendor/contact_email") return QStringLiteral("neld-maintainers@example.org");
  return QString();
}

QString Settings::value(const QString &group, const QString &key) const {
  const QByteArray env = qgetenv(environmentName(group, key).toLatin1().constData());
  if (!env.isNull()) return QString::fromUtf8(env);
  const QVariant v = store_->value(group + '/' + key);
  if (v.isValid()) return v.toString();
  return defaultValue(group, key);
}

void Settings::setValue(const QString &group, const QString &key, const QString &value) {
  store_->setValue(group + '/' + key, value);
  store_->sync();
}

QString Settings::filePath() const { return store_->fileName(); }
