// The unit `utils`: free functions without widgets.
#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

// ---- diagnostic log
// Path of the diagnostic log: beside the program ("<program>.diag.log") when that folder is
// writable, otherwise the same name in the user's state folder ($XDG_STATE_HOME/NELD/).
QString DiagLogPath();
// Appends "<date-time text> : <message>" + CR LF and closes the file. Throws std::runtime_error
// when the file cannot be written.
void WriteDiagLog(const QString &message);
// The user's default date-time text: short date, a blank, long time.
QString DateTimeText(const QDateTime &t = QDateTime::currentDateTime());

// ---- version
// "major.minor" of the program's version (3.17 for 3.17.0.0).
QString GetAppVersion();

// ---- dates
QString IsoDateToDisplay(const QString &s);          // 2019-03-31 -> 31-03-2019
QString IsoTimestampToDisplay(const QString &s);     // 2018-01-16T08:20:27.895Z -> 16-01-2018 08:20:27
QString IsoTimestampToDisplayDate(const QString &s); // 2018-01-16T08:20:27.895Z -> 16-01-2018

// ---- VAT number (amounts: submission/core/Money.h)
// True when the text reads as a whole number within the signed 32-bit range.
bool IsInt32Text(const QString &text);

// ---- network and device (fraud-prevention information)
bool IsInternetConnected();
QString GetOsName();
QString GetMacAddress();
QString GetLocalIPAddress();
