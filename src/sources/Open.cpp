#include "sources/Open.h"

#include <QFileInfo>

#include "sources/CsvSource.h"
#include "sources/MappedWorkbookSource.h"
#include "sources/gnucash/GnuCashSource.h"

namespace sources {

FiguresSource::Kind KindOfFile(const QString &path) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QLatin1String("csv")) return FiguresSource::Kind::Csv;
  if (suffix == QLatin1String("gnucash")) return FiguresSource::Kind::GnuCash;
  if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("ods") || suffix == QLatin1String("xlsm"))
    return FiguresSource::Kind::MappedWorkbook;
  return FiguresSource::Kind::Typed;
}

std::unique_ptr<Source> Open(const SourceSpec &spec, QString *why) {
  auto refuse = [why](const QString &text) {
    if (why) *why = text;
    return std::unique_ptr<Source>();
  };
  const QString file = QFileInfo(spec.file).absoluteFilePath();
  if (!QFileInfo(file).isFile()) return refuse(QStringLiteral("%1 is not a file").arg(spec.file));
  switch (spec.kind) {
  case FiguresSource::Kind::GnuCash:
    if (spec.map.isEmpty()) return refuse(QStringLiteral("a GnuCash book needs its account map (--accounts MAP.json)"));
    return std::make_unique<gnucash::GnuCashSource>(spec.file, spec.map);
  case FiguresSource::Kind::Csv:
    return std::make_unique<CsvSource>(file);
  case FiguresSource::Kind::MappedWorkbook: {
    if (spec.map.isEmpty())
      return refuse(QStringLiteral("the workbook %1 needs a map (--map MAP.json) saying where its figures are").arg(spec.file));
    const QString map = QFileInfo(spec.map).absoluteFilePath();
    QStringList problems;
    std::optional<WorkbookMap> m = WorkbookMap::load(map, &problems);
    if (!m) return refuse(QStringLiteral("the map %1 cannot be used: %2").arg(spec.map, problems.join(QStringLiteral("; "))));
    return std::make_unique<MappedWorkbookSource>(file, *m, map);
  }
  default:
    break;
  }
  return refuse(QStringLiteral("%1 is not a source of figures this program reads").arg(spec.file));
}

} // namespace sources
