#include "api/core/FraudHeaderSet.h"

#include <QUrl>
#include <cmath>

namespace {
QString enc(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

QString encList(const QStringList &items) {
  QStringList out;
  for (const QString &i : items) out << enc(i);
  return out.join(',');
}
} // namespace

QString TimezoneValue(int offset) {
  const QChar sign = offset < 0 ? '-' : '+';
  const int minutes = std::abs(offset) / 60;
  return QStringLiteral("UTC%1%2:%3")
      .arg(sign)
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString ScalingFactorText(double factor) {
  QString t = QString::number(factor, 'f', 2);
  while (t.endsWith('0') && !t.endsWith(QLatin1String(".0"))) t.chop(1);
  return t;
}

QList<QPair<QString, QString>> ComposeFraudHeaders(const DeviceFacts &f) {
  QStringList screens;
  for (const ScreenFacts &s : f.screens)
    screens << QStringLiteral("width=%1&height=%2&scaling-factor=%3&colour-depth=%4")
                   .arg(s.width)
                   .arg(s.height)
                   .arg(ScalingFactorText(s.scalingFactor))
                   .arg(s.colourDepth);
  const QString product = enc(f.product);
  QList<QPair<QString, QString>> set{
      {QStringLiteral("Gov-Client-Connection-Method"), f.connectionMethod},
      {QStringLiteral("Gov-Client-Device-ID"), f.deviceId},
      {QStringLiteral("Gov-Client-Local-IPs"), encList(f.localIps)},
      {QStringLiteral("Gov-Vendor-Version"), product + '=' + enc(f.version)},
      {QStringLiteral("Gov-Vendor-License-IDs"), product + '=' + enc(f.licenceId)},
      {QStringLiteral("Gov-Client-MAC-Addresses"), encList(f.macAddresses)},
      {QStringLiteral("Gov-Client-Timezone"), TimezoneValue(f.utcOffsetSeconds)},
      {QStringLiteral("Gov-Client-Screens"), screens.join(',')},
      {QStringLiteral("Gov-Client-Window-Size"),
       QStringLiteral("width=%1&height=%2").arg(f.windowWidth).arg(f.windowHeight)},
      {QStringLiteral("Gov-Client-Multi-Factor"), QString()},
      {QStringLiteral("Gov-Client-User-Agent"),
       "os-family=" + enc(f.osFamily) + "&os-version=" + enc(f.osVersion) + "&device-manufacturer=" +
           enc(f.manufacturer) + "&device-model=" + enc(f.model)},
      {QStringLiteral("Gov-Client-User-IDs"), "os=" + enc(f.userName)},
      {QStringLiteral("Gov-Client-Local-IPs-Timestamp"),
       f.ipsCollected.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))},
      {QStringLiteral("Gov-Vendor-Product-Name"), product},
  };
  if (f.connectionMethod == kBatchProcessDirect)
    set.removeIf([](const QPair<QString, QString> &h) {
      return h.first == QLatin1String("Gov-Client-Screens") || h.first == QLatin1String("Gov-Client-Window-Size") ||
             h.first == QLatin1String("Gov-Client-Multi-Factor");
    });
  return set;
}

QString HeaderDisplayValue(const QString &name, const QString &value) {
  QString v = value;
  if (name == QLatin1String("Gov-Client-MAC-Addresses")) {
    v.replace(QLatin1String("%3A"), QLatin1String("-"));
    v = QUrl::fromPercentEncoding(v.toLatin1());
  } else if (name == QLatin1String("Gov-Client-Screens") || name == QLatin1String("Gov-Client-Window-Size") ||
             name == QLatin1String("Gov-Client-User-Agent")) {
    v.replace('&', ' ');
    v = QUrl::fromPercentEncoding(v.toLatin1());
  } else if (name == QLatin1String("Gov-Client-Local-IPs") || name == QLatin1String("Gov-Client-User-IDs") ||
             name.startsWith(QLatin1String("Gov-Vendor-"))) {
    v = QUrl::fromPercentEncoding(v.toLatin1());
  }
  return v;
}
