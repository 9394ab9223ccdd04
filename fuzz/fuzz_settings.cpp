// The settings file: whatever the INI file holds, the program reads its values or the defaults.
#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "utils/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("NELD.ini"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(fuzz::bytes(data, size));
  }
  Settings settings(path);
  for (const char *group : {"live", "sandbox", "oauth", "network", "device"})
    for (const char *key : {"base_url", "client_id", "client_secret", "redirect_uri", "probe_url", "id"})
      (void)settings.value(QString::fromLatin1(group), QString::fromLatin1(key));
  return 0;
}
