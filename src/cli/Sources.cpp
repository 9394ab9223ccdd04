#include "cli/Sources.h"

#include <QFileInfo>

#include "cli/Arguments.h"
#include "cli/FiguresFile.h"
#include "sources/Open.h"
#include "spreadsheet/core/TemplateFile.h"

namespace cli {

QString sourceOptionsText() {
  return QStringLiteral("--workbook FILE [--map MAP.json] | --csv FILE | --figures FILE.json");
}

std::optional<SourceChoice> chooseSource(const Options &o, QString *problem, bool *usageProblem) {
  auto refuse = [&](const QString &why, bool usage) -> std::optional<SourceChoice> {
    *problem = why;
    *usageProblem = usage;
    return std::nullopt;
  };
  const QString csv = o.value(QStringLiteral("--csv")), map = o.value(QStringLiteral("--map"));
  const int given = int(!o.figures.isEmpty()) + int(!o.workbook.isEmpty()) + int(!csv.isEmpty());
  if (given != 1)
    return refuse(QStringLiteral("%1 needs the figures from one source: %2").arg(o.command, sourceOptionsText()), true);
  if (!map.isEmpty() && o.workbook.isEmpty()) return refuse(QStringLiteral("--map goes with --workbook"), true);
  SourceChoice c;
  c.file = !o.figures.isEmpty() ? o.figures : !o.workbook.isEmpty() ? o.workbook : csv;
  const QFileInfo info(c.file);
  if (info.isDir()) return refuse(QStringLiteral("%1 is a folder: give the file").arg(c.file), false);
  if (!info.exists()) return refuse(QStringLiteral("%1 does not exist").arg(c.file), false);
  c.file = info.absoluteFilePath();
  if (!o.figures.isEmpty()) {
    c.what = SourceChoice::What::FiguresFile;
    return c;
  }
  if (!o.workbook.isEmpty() && map.isEmpty()) {
    c.what = SourceChoice::What::Template;
    c.source = std::make_unique<sheet::TemplateFileSource>(c.file);
    return c;
  }
  QString why;
  const sources::SourceSpec spec{csv.isEmpty() ? FiguresSource::Kind::MappedWorkbook : FiguresSource::Kind::Csv, c.file, map};
  c.source = sources::Open(spec, &why);
  if (!c.source) return refuse(why, false);
  return c;
}

sources::Reading readChosen(const SourceChoice &choice, const QString &periodKey, const QDate &start, const QDate &end) {
  if (choice.source) return choice.source->read(start, end);
  sources::Reading r;
  r.source.kind = FiguresSource::Kind::FiguresFile;
  r.source.file = choice.file;
  r.source.readAt = QDateTime::currentDateTimeUtc();
  QStringList problems;
  r.figures = figuresFromFile(choice.file, periodKey, problems);
  r.problems = problems;
  if (r.figures)
    for (int i = 0; i < 9; ++i) {
      r.source.boxWhere[size_t(i)] = QString::fromLatin1(sources::kBoxMembers[size_t(i)]);
      r.source.boxText[size_t(i)] = r.figures->canonical(i);
    }
  return r;
}

Json readingJson(const sources::Reading &r) {
  Json figures = Json::object();
  if (r.figures)
    for (int i = 0; i < 9; ++i) figures[sources::kBoxMembers[size_t(i)]] = s(r.figures->canonical(i));
  return Json{{"figures", figures}, {"source", r.source.toJson()}};
}

void printReading(const sources::Reading &r, QTextStream &to) {
  static const char *const labels[9] = {
      "Box 1 VAT due on sales and other outputs", "Box 2 VAT due on acquisitions from EC member states",
      "Box 3 Total VAT due", "Box 4 VAT reclaimed on purchases and other inputs", "Box 5 Net VAT to pay or reclaim",
      "Box 6 Total value of sales, excluding VAT", "Box 7 Total value of purchases, excluding VAT",
      "Box 8 Total value of supplies of goods to EC member states", "Box 9 Total value of acquisitions from EC member states"};
  QList<QStringList> rows;
  for (int i = 0; i < 9; ++i) {
    const QString &where = r.source.boxWhere[size_t(i)], &text = r.source.boxText[size_t(i)];
    rows << QStringList{QString::fromLatin1(labels[i]), r.figures ? r.figures->display(i) : QString(),
                        where.isEmpty() ? QString() : QStringLiteral("%1 \"%2\"").arg(where, text)};
  }
  to << "Figures from " << r.source.describe() << '\n';
  table({"Box", "Amount", "Read from"}, rows, to);
}

} // namespace cli
