#include "sources/Source.h"

namespace sources {

int BoxOfMember(const QString &name) {
  for (int i = 0; i < 9; ++i)
    if (name == QLatin1String(kBoxMembers[size_t(i)])) return i;
  return -1;
}

void ReadAmounts(Reading &reading, const QLocale &locale) {
  money::ReturnFigures figures;
  QStringList refused;
  for (int i = 0; i < 9; ++i) {
    const QString &text = reading.source.boxText[size_t(i)];
    const money::Reading r = money::readBox(i + 1, text, locale);
    if (r.ok) {
      figures.pence[size_t(i)] = r.pence;
      continue;
    }
    const QString &where = reading.source.boxWhere[size_t(i)];
    refused << QStringLiteral("Box %1 %2%3 \"%4\": %5")
                   .arg(i + 1)
                   .arg(QLatin1String(kBoxMembers[size_t(i)]),
                        where.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(where), text, r.reason);
  }
  reading.problems << refused;
  if (refused.isEmpty() && reading.problems.isEmpty()) reading.figures = figures;
  else reading.figures.reset();
}

QString ChangedSince(const Reading &earlier, const Source &again, const QDate &start, const QDate &end) {
  const FiguresSource &was = earlier.source;
  if (!was.rereadable()) return {};
  if (QString why = was.stamp.changedSince(was.file); !why.isEmpty()) return why;
  if (!was.map.isEmpty())
    if (QString why = was.mapStamp.changedSince(was.map); !why.isEmpty()) return why;
  const Reading now = again.read(start, end);
  if (!now.ok())
    return QStringLiteral("%1 no longer gives this period's figures: %2")
        .arg(again.name(), now.problems.value(0, QStringLiteral("it cannot be read")));
  if (now.source.periodStart != was.periodStart || now.source.periodEnd != was.periodEnd ||
      now.source.periodWhere != was.periodWhere)
    return QStringLiteral("%1 now gives the period at %2, not at %3 as when its figures were read")
        .arg(again.name(), now.source.periodWhere, was.periodWhere);
  if (!SameVrn(now.source.workbookVrn, was.workbookVrn))
    return QStringLiteral("%1 now names VAT number %2, not %3 as when its figures were read")
        .arg(again.name(), now.source.workbookVrn, was.workbookVrn);
  if (!earlier.figures || now.figures->pence != earlier.figures->pence)
    return QStringLiteral("%1 now gives other figures for this period than those read").arg(again.name());
  return {};
}

} // namespace sources
