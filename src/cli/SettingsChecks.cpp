#include "cli/SettingsChecks.h"

#include <QUrl>
#include <cmath>

#include "cli/Arguments.h"
#include "cli/Output.h"
#include "utils/Settings.h"

namespace cli {

namespace {

// HMRC's API is asked over HTTP(S) only: a base URL of another scheme (file:, ftp:, data:) would
// have the tool read its "answers" from somewhere else entirely.
QString baseUrlProblem(const Settings &settings, const Options &o) {
  const QString group = o.sandbox ? QStringLiteral("sandbox") : QStringLiteral("live");
  const QString given = settings.value(group, QStringLiteral("base_url")).trimmed();
  if (given.isEmpty()) return {}; // told by the session, which names the missing setting
  const QUrl url(given, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
    return {};
  return QStringLiteral("the setting [%1] base_url \"%2\" is not an http or https address of HMRC's API; set it to "
                        "HMRC's address (or the simulator's)")
      .arg(group, printable(given));
}

// [network] rate and retries, as the session reads them; a value it would not take as written is
// said, with the value used instead.
QStringList networkNotes(const Settings &settings) {
  QStringList notes;
  const QString rate = settings.value(QStringLiteral("network"), QStringLiteral("rate")).trimmed();
  bool ok = false;
  const double perSecond = rate.toDouble(&ok);
  if (!rate.isEmpty() && (!ok || !(perSecond >= 0)))
    notes << QStringLiteral("the setting [network] rate \"%1\" is not a number of requests a second (0 or more): "
                            "3 a second are sent instead")
                 .arg(printable(rate));
  const QString retries = settings.value(QStringLiteral("network"), QStringLiteral("retries")).trimmed();
  const int times = retries.toInt(&ok);
  if (!retries.isEmpty() && (!ok || times < 0))
    notes << QStringLiteral("the setting [network] retries \"%1\" is not a whole number from 0 to 10: 3 retries are made "
                            "instead")
                 .arg(printable(retries));
  else if (ok && times > 10)
    notes << QStringLiteral("the setting [network] retries %1 is more than 10: 10 retries are made instead").arg(times);
  return notes;
}

} // namespace

int checkSettings(const Settings &settings, const Options &o) {
  for (const QString &note : networkNotes(settings)) progress(note);
  if (const QString problem = baseUrlProblem(settings, o); !problem.isEmpty()) {
    progress(QStringLiteral("nothing was sent: ") + problem);
    noteOutcome(QStringLiteral("nothing was sent: ") + problem);
    return kRefused;
  }
  return -1;
}

} // namespace cli
