#include "cli/GnuCashFigures.h"

#include "engine/Filing.h"
#include "sources/gnucash/GnuCashSource.h"

namespace cli {

GnuCashFigures ReadGnuCash(const QString &book, const QString &accounts, const QDate &start, const QDate &end,
                           const QString &vrn) {
  GnuCashFigures f;
  gnucash::GnuCashSource source(book, accounts);
  f.reading = source.read(start, end);
  f.figures = source.last();
  if (!f.reading.ok()) {
    f.refusal = QStringLiteral("no figures were read from %1").arg(source.name());
    return f;
  }
  if (const QString mismatch = WorkbookVrnMismatch(f.reading.source, vrn); !mismatch.isEmpty()) f.refusal = mismatch;
  return f;
}

QStringList GnuCashFiguresText(const GnuCashFigures &f) {
  QStringList out;
  if (!f.figures) return out;
  out << QStringLiteral("Figures from %1:").arg(f.reading.source.describe());
  for (int i = 0; i < 9; ++i)
    out << QStringLiteral("  %1 %2").arg(QString::fromLatin1(sources::kBoxMembers[size_t(i)]), -30).arg(f.figures->figures.canonical(i));
  out << QString() << QStringLiteral("How each box was made:");
  for (const QString &line : f.figures->breakdownLines()) out << QStringLiteral("  ") + line;
  for (const QString &w : f.figures->warnings) out << QString() << QStringLiteral("Warning: ") + w;
  return out;
}

nlohmann::ordered_json GnuCashFiguresJson(const GnuCashFigures &f) {
  using Json = nlohmann::ordered_json;
  Json figures = Json::object();
  if (f.figures)
    for (int i = 0; i < 9; ++i) figures[sources::kBoxMembers[size_t(i)]] = f.figures->figures.canonical(i).toStdString();
  Json warnings = Json::array();
  if (f.figures)
    for (const QString &w : f.figures->warnings) warnings.push_back(w.toStdString());
  Json j{{"figures", figures}, {"source", f.reading.source.toJson()}};
  if (f.figures) j["breakdown"] = f.figures->breakdownJson();
  j["warnings"] = warnings;
  return j;
}

} // namespace cli
