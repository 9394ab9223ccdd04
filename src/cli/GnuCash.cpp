// figures: a period's nine figures from a GnuCash book by its account map, with each box's
// accounts, totals and splits; nothing is filed and the book is only read.
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/GnuCashFigures.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "engine/VatSession.h"
#include "utils/Settings.h"

namespace cli {

namespace {

QDate isoDate(const QString &text) {
  const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
  return text.size() == 10 ? d : QDate();
}

} // namespace

int RunGnuCashFigures(Settings &settings, const Options &o) {
  if (o.vrns.size() != 1) return usage(QStringLiteral("figures reads for one VAT number: give exactly one --vrn"));
  if (!o.has(QStringLiteral("--gnucash")) || !o.has(QStringLiteral("--accounts")))
    return usage(QStringLiteral("figures needs a GnuCash book and its account map: --gnucash BOOK --accounts MAP.json"));
  const bool byDates = o.has(QStringLiteral("--start")) || o.has(QStringLiteral("--end"));
  QDate start = isoDate(o.value(QStringLiteral("--start"))), end = isoDate(o.value(QStringLiteral("--end")));
  if (byDates == !o.positional.isEmpty())
    return usage(QStringLiteral("figures needs the period: its key, or --start D and --end D (not both)"));
  if (byDates && (!start.isValid() || !end.isValid()))
    return usage(QStringLiteral("figures needs both --start and --end as dates (YYYY-MM-DD)"));
  if (byDates && start > end) return usage(QStringLiteral("--start is after --end"));
  const QString vrn = o.vrns.first();
  Json doc{{"command", "figures"}, {"vrn", s(vrn)}};
  if (!byDates) {
    // The obligation's dates, with the read sign-in.
    const QString period = o.positional.first();
    doc["periodKey"] = s(period);
    auto session = makeSession(settings, o, vrn);
    progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn));
    const ObligationsResult obligations =
        session->signedIn<ObligationsResult>(VatScope::Read, [&] { return session->obligations(o.from, o.to); });
    if (!obligations.ok()) {
      err() << "neld-cli: the obligations could not be retrieved: " << describe(obligations) << Qt::endl;
      return statusOf(obligations);
    }
    for (const Obligation &ob : obligations.obligations)
      if (ob.periodKey == period) start = isoDate(ob.start), end = isoDate(ob.end);
    if (!start.isValid() || !end.isValid()) {
      err() << "neld-cli: "
            << QStringLiteral("HMRC shows no obligation with period key %1 between %2 and %3 (use --from and --to for another range)")
                   .arg(printable(period), o.from.toString(Qt::ISODate), o.to.toString(Qt::ISODate))
            << Qt::endl;
      return kRefused;
    }
  }
  doc["start"] = s(start.toString(Qt::ISODate));
  doc["end"] = s(end.toString(Qt::ISODate));
  const GnuCashFigures book = ReadGnuCash(o.value(QStringLiteral("--gnucash")), o.value(QStringLiteral("--accounts")), start, end, vrn);
  const bool ok = book.refusal.isEmpty();
  if (o.json) {
    const Json j = GnuCashFiguresJson(book);
    for (auto it = j.begin(); it != j.end(); ++it) doc[it.key()] = it.value();
    doc["ok"] = ok;
    if (!ok) {
      Json details = Json::array();
      for (const QString &p : book.reading.problems) details.push_back(s(p));
      doc["error"] = {{"message", s(book.refusal)}, {"details", details}};
    }
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else if (ok) {
    for (const QString &line : GnuCashFiguresText(book)) out() << line << '\n';
  } else {
    out() << "No figures: " << book.refusal << '\n';
    for (const QString &p : book.reading.problems) out() << "  " << p << '\n';
  }
  return ok ? kOk : kRefused;
}

} // namespace cli
