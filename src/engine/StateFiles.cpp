#include "engine/StateFiles.h"

#include "engine/FilingJournal.h"
#include "engine/TokenStore.h"
#include "utils/Files.h"
#include "utils/Settings.h"

QStringList PrepareStateFiles(const Settings &settings) {
  QString journal = settings.value(QStringLiteral("journal"), QStringLiteral("file"));
  if (journal.isEmpty()) journal = FilingJournal::defaultPath();
  QString secrets = TokenStore::OptionsFrom(settings).file;
  if (secrets.isEmpty()) secrets = TokenStore::DefaultFile();
  QStringList notes;
  const std::pair<QString, QString> files[] = {{journal, QStringLiteral("The filing journal")},
                                               {secrets, QStringLiteral("The secrets file")}};
  for (const auto &[path, what] : files) {
    const QString problem = NotRegularFileProblem(path, what);
    if (!problem.isEmpty()) notes << problem;
    else notes << MakePrivate(path, what);
  }
  return notes;
}
