// Device and network facts for the fraud-prevention headers, and the connectivity probe.
#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class QNetworkInterface;

// The address IsInternetConnected() probes; an empty address turns the probe off (always true).
void SetProbeUrl(const QString &url);
QString ProbeUrl();
// The address to probe: the setting [network] probe_url, or, where it is empty, HMRC's own API
// address of the mode in use (a VAT program asks no third party whether it is online).
QString ProbeUrlFor(const QString &setting, const QString &hmrcBaseUrl);
// True when an HTTP answer (any status) arrives from the address within 10 seconds.
bool IsInternetConnected(const QString &probeUrl);

// Non-loopback addresses of the interfaces that are up (IPv6 without scope), in interface order.
QStringList LocalIpAddresses();
// Non-zero hardware addresses of the non-loopback interfaces, "00:1A:2B:3C:4D:5E" (uppercase).
QStringList MacAddresses();
// The same two from one reading of the interfaces (the system is asked once for both).
QStringList LocalIpAddresses(const QList<QNetworkInterface> &interfaces);
QStringList MacAddresses(const QList<QNetworkInterface> &interfaces);
QString OsFamily();           // "Linux"
QString OsVersion();          // the kernel release, e.g. "6.1.0-18-amd64"
QString DeviceManufacturer(); // from the firmware tables when readable (read once a run)
QString DeviceModel();
QString LoginUserName();      // the name of the user the program runs as (looked up once a run)
