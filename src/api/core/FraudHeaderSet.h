// Composition of the fraud-prevention header set: DESKTOP_APP_DIRECT (a person at the program) or
// BATCH_PROCESS_DIRECT (a scheduled run with nobody there), each with the headers HMRC requires
// for that method.
#pragma once
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct ScreenFacts {
  int width = 0, height = 0; // physical pixels
  double scalingFactor = 1.0;
  int colourDepth = 0;
};

inline const QString kDesktopAppDirect = QStringLiteral("DESKTOP_APP_DIRECT");
inline const QString kBatchProcessDirect = QStringLiteral("BATCH_PROCESS_DIRECT");

struct DeviceFacts {
  QString connectionMethod = kDesktopAppDirect;
  QString deviceId;
  QString product = QStringLiteral("NELD");
  QString version;
  QString licenceId;
  QStringList localIps;    // plain text addresses
  QDateTime ipsCollected;  // when the addresses were read
  QStringList macAddresses;// "00:1A:2B:3C:4D:5E"
  int utcOffsetSeconds = 0;
  QList<ScreenFacts> screens;
  int windowWidth = 0, windowHeight = 0;
  QString osFamily, osVersion, manufacturer, model;
  QString userName;
};

// The set in the order it is sent, each value exactly as it goes on the wire: fourteen headers for
// DESKTOP_APP_DIRECT; for BATCH_PROCESS_DIRECT the same without the screens, the window size and
// the multi-factor header, which a process without a user has none of.
QList<QPair<QString, QString>> ComposeFraudHeaders(const DeviceFacts &facts);

// "UTC+01:00" for an offset of 3600 seconds east of UTC.
QString TimezoneValue(int utcOffsetSeconds);
// "1.0", "1.25", "2.0"
QString ScalingFactorText(double factor);
// How the terminal listing shows a header value.
QString HeaderDisplayValue(const QString &name, const QString &value);
