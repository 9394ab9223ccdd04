#include "engine/Clients.h"

#include <QFile>
#include <algorithm>

#include "engine/Filing.h"
#include "utils/Settings.h"

namespace {
const QString kGroup = QStringLiteral("clients");
QString keyOf(const char *what, int n) { return QStringLiteral("%1_%2").arg(QLatin1String(what)).arg(n); }
} // namespace

std::vector<Client> LoadClients(const Settings &settings) {
  std::vector<Client> out;
  const int count = settings.value(kGroup, QStringLiteral("count")).toInt();
  for (int n = 1; n <= count && n <= 10000; ++n) {
    Client c{settings.value(kGroup, keyOf("vrn", n)).trimmed(), settings.value(kGroup, keyOf("name", n)),
             settings.value(kGroup, keyOf("workbook", n)), settings.value(kGroup, keyOf("request", n)).trimmed()};
    if (!c.vrn.isEmpty()) out.push_back(c);
  }
  return out;
}

void SaveClients(Settings &settings, const std::vector<Client> &clients) {
  const int before = settings.value(kGroup, QStringLiteral("count")).toInt();
  int n = 0;
  for (const Client &c : clients) {
    ++n;
    settings.setValue(kGroup, keyOf("vrn", n), c.vrn.trimmed());
    settings.setValue(kGroup, keyOf("name", n), c.name);
    settings.setValue(kGroup, keyOf("workbook", n), c.workbook);
    // Written only when there is or was one, so that a business's list gains no empty keys.
    if (!c.request.isEmpty() || !settings.fileValue(kGroup, keyOf("request", n)).isEmpty())
      settings.setValue(kGroup, keyOf("request", n), c.request);
  }
  // Entries past the new end are emptied, so that a shorter list leaves nothing behind.
  for (int k = n + 1; k <= before && k <= 10000; ++k)
    for (const char *what : {"vrn", "name", "workbook", "request"})
      if (!settings.fileValue(kGroup, keyOf(what, k)).isEmpty()) settings.setValue(kGroup, keyOf(what, k), QString());
  settings.setValue(kGroup, QStringLiteral("count"), QString::number(n));
}

QStringList ReadClientsFile(const QString &path, QStringList *problems) {
  QStringList vrns;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (problems) *problems << QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
    return vrns;
  }
  const QList<QByteArray> lines = f.read(4 * 1024 * 1024).split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = QString::fromUtf8(lines[i]);
    if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0) line.truncate(hash);
    line = line.trimmed();
    if (line.isEmpty()) continue;
    const QString vrn = NormalVrn(line);
    if (!LooksLikeVrn(vrn) || vrn.size() != 9) {
      if (problems) *problems << QStringLiteral("line %1: \"%2\" is not a VAT number (nine digits)").arg(i + 1).arg(line);
      continue;
    }
    if (!vrns.contains(vrn)) vrns << vrn;
  }
  return vrns;
}

std::vector<DueRow> MakeDueTable(const std::vector<std::pair<Client, std::vector<Obligation>>> &clients, const QDate &today) {
  std::vector<DueRow> rows;
  for (const auto &[client, obligations] : clients)
    for (const Obligation &o : obligations) {
      if (!o.open()) continue;
      DueRow r{client, o, QDate::fromString(o.due, Qt::ISODate), 0};
      r.daysLeft = r.due.isValid() ? today.daysTo(r.due) : 0;
      rows.push_back(r);
    }
  std::stable_sort(rows.begin(), rows.end(), [](const DueRow &a, const DueRow &b) {
    if (a.due != b.due) return !b.due.isValid() || (a.due.isValid() && a.due < b.due);
    return a.client.vrn < b.client.vrn;
  });
  return rows;
}
