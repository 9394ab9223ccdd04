// The connectivity probe and the device facts of the fraud-prevention headers.
#include "utils/Network.h"
#include "utils/InputGate.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <pwd.h>
#include <unistd.h>

#include "utils/utils.h"

namespace {
QMutex probeMutex;
QString probeUrl;

QString firmwareText(const char *name) {
  QFile f(QStringLiteral("/sys/class/dmi/id/") + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QString text = QString::fromUtf8(f.readAll()).trimmed();
  // Boards without real data carry filler texts such as "To Be Filled By O.E.M."
  if (text.contains(QLatin1String("O.E.M"), Qt::CaseInsensitive) ||
      text.compare(QLatin1String("Default string"), Qt::CaseInsensitive) == 0)
    return QString();
  return text;
}

QString enc(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }
} // namespace

void SetProbeUrl(const QString &url) {
  QMutexLocker lock(&probeMutex);
  probeUrl = url;
}

QString ProbeUrlFor(const QString &setting, const QString &hmrcBaseUrl) {
  return setting.trimmed().isEmpty() ? hmrcBaseUrl : setting.trimmed();
}

QString ProbeUrl() {
  QMutexLocker lock(&probeMutex);
  return probeUrl;
}

bool IsInternetConnected(const QString &url) {
  if (url.trimmed().isEmpty()) return true;
  QNetworkAccessManager nam;
  QNetworkRequest req{QUrl(url)};
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setRawHeader("User-Agent", "NELD");
  QNetworkReply *reply = nam.head(req);
  if (!reply->isFinished()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(10000);
    InputGate gate; // the user's input during the wait is dropped, not replayed afterwards
    if (!reply->isFinished()) loop.exec();
  }
  const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  delete reply;
  return answered;
}

bool IsInternetConnected() { return IsInternetConnected(ProbeUrl()); }

QStringList LocalIpAddresses() { return LocalIpAddresses(QNetworkInterface::allInterfaces()); }

QStringList LocalIpAddresses(const QList<QNetworkInterface> &interfaces) {
  QStringList out;
  for (const QNetworkInterface &i : interfaces) {
    if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry &e : i.addressEntries()) {
      QHostAddress a = e.ip();
      if (a.isLoopback() || a.isNull()) continue;
      a.setScopeId(QString());
      const QString text = a.toString();
      if (!out.contains(text)) out << text;
    }
  }
  return out;
}

QStringList MacAddresses() { return MacAddresses(QNetworkInterface::allInterfaces()); }

QStringList MacAddresses(const QList<QNetworkInterface> &interfaces) {
  QStringList out;
  for (const QNetworkInterface &i : interfaces) {
    if (i.flags() & QNetworkInterface::IsLoopBack) continue;
    const QString mac = i.hardwareAddress().toUpper();
    if (mac.size() != 17 || mac == QLatin1String("00:00:00:00:00:00") || out.contains(mac)) continue;
    out << mac;
  }
  return out;
}

QString OsFamily() {
  const QString k = QSysInfo::kernelType();
  return k.isEmpty() ? QStringLiteral("Linux") : k.left(1).toUpper() + k.mid(1);
}

QString OsVersion() {
  const QString v = QSysInfo::kernelVersion();
  return v.isEmpty() ? QSysInfo::productVersion() : v;
}

// The firmware tables and the user the program runs as do not change while it runs; the
// interfaces, addresses and time zone do, and are read for every call.
QString DeviceManufacturer() {
  static const QString v = firmwareText("sys_vendor");
  return v.isEmpty() ? QStringLiteral("Unknown") : v;
}

QString DeviceModel() {
  static const QString v = firmwareText("product_name");
  return v.isEmpty() ? QSysInfo::currentCpuArchitecture() : v;
}

QString LoginUserName() {
  static const QString name = [] {
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("LOGNAME") : user;
  }();
  return name;
}

// ---- the unit's own names
QString GetOsName() { return "os-family=" + enc(OsFamily()) + "&os-version=" + enc(OsVersion()); }
QString GetMacAddress() { return MacAddresses().join(','); }
QString GetLocalIPAddress() { return LocalIpAddresses().join(','); }
