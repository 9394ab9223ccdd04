// figures: the nine figures a return of one period would be filed with, and where each came
// from, without filing anything. The period's dates come from HMRC's obligations (the read
// sign-in) for a period key, or from --start and --end.
#include <QFileInfo>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "cli/Sources.h"
#include "engine/Filing.h"
#include "engine/VatSession.h"

namespace cli {

int RunFigures(Settings &settings, const Options &o) {
  if (o.has(QStringLiteral("--gnucash"))) return RunGnuCashFigures(settings, o); // GnuCash.cpp: with each box's accounts
  const QString startText = o.value(QStringLiteral("--start")), endText = o.value(QStringLiteral("--end"));
  const bool byDates = !startText.isEmpty() || !endText.isEmpty();
  if (byDates == (o.positional.size() == 1))
    return usage(QStringLiteral("figures needs a period key, or --start and --end in its place"));
  if (o.vrns.size() > 1) return usage(QStringLiteral("figures reads one period of one VAT number: give at most one --vrn"));
  QString problem;
  bool usageProblem = false;
  std::optional<SourceChoice> choice = chooseSource(o, &problem, &usageProblem);
  if (!choice && usageProblem) return usage(problem);

  Json doc{{"command", "figures"}, {"mode", modeName(o)}};
  auto refuse = [&](const QString &why, const QStringList &details = {}, int status = kRefused) {
    if (o.json) {
      doc["ok"] = false;
      doc["error"] = ownRefusalJson(QStringLiteral("figures not read"), why, details);
      out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
    } else {
      out() << "No figures: " << why << '\n';
      for (const QString &d : details) out() << "  " << d << '\n';
    }
    return outputWritten() ? status : kOutputFailed;
  };
  if (!choice) return refuse(problem);

  QDate start, end;
  QString period;
  const QString vrn = o.vrns.value(0);
  if (!vrn.isEmpty()) doc["vrn"] = s(vrn);
  if (byDates) {
    start = QDate::fromString(startText, QStringLiteral("yyyy-MM-dd"));
    end = QDate::fromString(endText, QStringLiteral("yyyy-MM-dd"));
    if (!start.isValid() || !end.isValid() || end < start)
      return usage(QStringLiteral("--start and --end must be dates YYYY-MM-DD, the start first"));
  } else {
    period = o.positional.first();
    doc["periodKey"] = s(period);
    if (vrn.isEmpty()) return usage(QStringLiteral("figures PERIOD needs --vrn (or --start and --end in place of the key)"));
    auto session = makeSession(settings, o, vrn);
    progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn));
    const ObligationsResult obligations =
        session->signedIn<ObligationsResult>(VatScope::Read, [&] { return session->obligations(o.from, o.to); });
    if (!obligations.ok())
      return refuse(QStringLiteral("the obligations could not be retrieved: ") + describe(obligations), {}, statusOf(obligations));
    for (const Obligation &ob : obligations.obligations)
      if (ob.periodKey == period) {
        start = QDate::fromString(ob.start, Qt::ISODate);
        end = QDate::fromString(ob.end, Qt::ISODate);
      }
    if (!start.isValid())
      return refuse(QStringLiteral("HMRC shows no obligation with period key %1 between %2 and %3 (use --from and --to "
                                   "for another range)")
                        .arg(period, o.from.toString(Qt::ISODate), o.to.toString(Qt::ISODate)));
  }
  doc["start"] = s(start.toString(Qt::ISODate));
  doc["end"] = s(end.toString(Qt::ISODate));

  const sources::Reading r = readChosen(*choice, period, start, end);
  if (!r.figures || !r.problems.isEmpty())
    return refuse(QStringLiteral("no figures were read from %1").arg(choice->file), r.problems);
  if (!vrn.isEmpty())
    if (const QString mismatch = WorkbookVrnMismatch(r.source, vrn); !mismatch.isEmpty()) return refuse(mismatch);
  const QStringList broken = money::brokenRules(*r.figures);
  const Json read = readingJson(r);
  if (o.json) {
    doc["ok"] = broken.isEmpty();
    doc["figures"] = read["figures"];
    doc["source"] = read["source"];
    if (!broken.isEmpty()) doc["error"] = ownRefusalJson(QStringLiteral("HMRC would refuse this return"), broken.join(QLatin1Char(' ')), broken);
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else {
    out() << "Period: " << start.toString(Qt::ISODate) << " to " << end.toString(Qt::ISODate)
          << (period.isEmpty() ? QString() : QStringLiteral(", period key %1").arg(period)) << '\n';
    printReading(r, out());
    if (!broken.isEmpty()) {
      out() << "HMRC would refuse this return:\n";
      for (const QString &b : broken) out() << "  " << b << '\n';
    }
  }
  if (!outputWritten()) return kOutputFailed;
  return broken.isEmpty() ? kOk : kRefused;
}

} // namespace cli
