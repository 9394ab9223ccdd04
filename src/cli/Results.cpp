#include "cli/Results.h"

#include <QRegularExpression>
#include <optional>

#include "cli/Arguments.h"
#include "utils/utils.h"

namespace cli {

namespace {
// The agent's sign-in that failed in this run, once one has: every further client is told it.
std::optional<CallResult> &agentSignInFailure() {
  static std::optional<CallResult> failed;
  return failed;
}

// A date of the journal (dd-mm-yyyy, as the window shows it) as every other date of the JSON:
// yyyy-mm-dd. Anything else is passed on as it is.
QString isoDate(const QString &date) {
  static const QRegularExpression display(QStringLiteral("^(\\d{2})-(\\d{2})-(\\d{4})$"));
  const QRegularExpressionMatch m = display.match(date);
  return m.hasMatch() ? QStringLiteral("%1-%2-%3").arg(m.captured(3), m.captured(2), m.captured(1)) : date;
}

// What a settlement means, for standard error. The journal holds no answer to the attempt: either
// none came, or it came (and was printed, status 4) but could not be saved; neither is claimed.
QString describeSettlement(const Settlement &st) {
  const QString received = st.received.isEmpty() ? QStringLiteral("an unknown date") : IsoDateToDisplay(st.received);
  const QString period = QStringLiteral("The return for %1 to %2").arg(st.attempt.periodStart, st.attempt.periodEnd);
  if (!st.recorded)
    return period + QStringLiteral(" shows as received by HMRC on %1, but the return HMRC holds could not be fetched "
                                   "(%2); the next retrieval tries again.")
                        .arg(received, printable(st.problem));
  const QString told = period + QStringLiteral(" was received by HMRC on %1; the filing journal holds no answer to that "
                                               "filing (a receipt printed when it was filed is its copy). ")
                           .arg(received);
  if (!st.proofKept) return told + QStringLiteral("The return HMRC holds could not be fetched (%1).").arg(printable(st.problem));
  if (st.matches)
    return told + QStringLiteral("The return HMRC holds for the period is kept in the filing journal as the proof of "
                                 "this filing: its figures are the ones sent.");
  return told + QStringLiteral("The return HMRC holds for the period is kept in the filing journal, but its figures "
                               "differ from the ones sent: view the return to see what HMRC holds.");
}

} // namespace

const CallResult &asTold(const CallResult &r) {
  const std::optional<CallResult> &failed = agentSignInFailure();
  const bool unsent = !r.ok() && r.status == 0 &&
                      (r.statusText == QLatin1String("Not sent") || r.statusText == QLatin1String("Not signed in"));
  return failed && unsent ? *failed : r;
}

void stopAfterFailedSignIn(const Options &o, VatSession *agentSession, const CallResult &r) {
  if (!o.agent || !agentSession || r.statusText != QLatin1String("Not signed in")) return;
  agentSession->hooks.stopRequested = [] { return true; };
  if (!agentSignInFailure()) agentSignInFailure() = static_cast<const CallResult &>(r);
}

int statusOf(const CallResult &given) {
  const CallResult &r = asTold(given);
  if (r.ok()) return kOk;
  if (r.statusText == QLatin1String("Not signed in")) return r.signInUnanswered ? kNoConnection : kRefused;
  if (!r.unreadable.isEmpty()) return kRefused;
  if (r.status == 0 && r.statusText != QLatin1String("Not sent")) return kNoConnection;
  if (r.status >= 500 || r.status == 429) return kNoConnection;
  return kRefused;
}
int worse(int a, int b) { return a == kNoConnection || b == kNoConnection ? kNoConnection : qMax(a, b); }

QString describe(const CallResult &given) {
  const CallResult &r = asTold(given);
  if (!r.notAuthorised.isEmpty()) return QStringLiteral("%1 %2: ").arg(r.status).arg(printable(r.statusText)) + r.notAuthorised;
  if (!r.unreadable.isEmpty()) return QStringLiteral("HMRC sent an answer this program cannot read: ") + printable(r.unreadable);
  if (r.statusText == QLatin1String("Not signed in"))
    return r.signInProblem.isEmpty() ? QStringLiteral("not signed in") : QStringLiteral("not signed in: ") + printable(r.signInProblem);
  if (r.statusText == QLatin1String("Not sent")) return QStringLiteral("not sent: a setting is missing (see above)");
  if (r.status == 0) return QStringLiteral("no answer from HMRC (%1)").arg(printable(r.statusText));
  const QString said = r.authorityMessage();
  return QStringLiteral("%1 %2").arg(r.status).arg(printable(r.statusText)) + (said.isEmpty() ? QString() : QStringLiteral(": ") + printable(said));
}

Json authorityDetails(const QByteArray &body) {
  Json list = Json::array();
  const Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  auto add = [&list](const Json &e) {
    if (!e.is_object() || !e.contains("code") || !e["code"].is_string()) return;
    Json d{{"code", e["code"]}, {"message", nullptr}, {"path", nullptr}};
    if (e.contains("message") && e["message"].is_string()) d["message"] = e["message"];
    if (e.contains("path") && e["path"].is_string()) d["path"] = e["path"];
    list.push_back(d);
  };
  if (!j.is_object()) return list;
  add(j);
  if (j.contains("errors") && j["errors"].is_array())
    for (const Json &e : j["errors"]) add(e);
  return list;
}

Json errorJson(const CallResult &given) {
  const CallResult &r = asTold(given);
  Json e;
  e["status"] = r.status;
  e["reason"] = r.reason().toStdString();
  e["message"] = describe(r).toStdString();
  const Json details = r.status >= 400 ? authorityDetails(r.body) : Json::array();
  e["code"] = details.empty() ? Json() : details[0]["code"];
  e["details"] = details;
  return e;
}

Json settle(VatSession &session, const std::vector<Obligation> &obligations) {
  Json list = Json::array();
  try {
    QStringList warnings;
    const std::vector<Settlement> settled = session.settleFilings(obligations, &warnings);
    for (const QString &w : warnings) progress(QStringLiteral("Filing journal: ") + w);
    for (const Settlement &st : settled) {
      progress(describeSettlement(st));
      list.push_back({{"periodKey", s(st.attempt.periodKey)}, {"start", s(isoDate(st.attempt.periodStart))},
                      {"end", s(isoDate(st.attempt.periodEnd))}, {"received", orNull(st.received)},
                      {"recorded", st.recorded}, {"proof", st.proofKept}, {"matches", st.matches},
                      {"problem", orNull(st.problem)}});
    }
  } catch (const std::exception &e) {
    progress(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
  }
  return list;
}

bool goOn(const Options &o, int done) {
  if (!outputLost() || done >= o.vrns.size()) return true;
  progress(QStringLiteral("standard output is lost: %1 more VAT number(s) not asked for (%2)")
               .arg(o.vrns.size() - done)
               .arg(o.vrns.mid(done).join(QStringLiteral(", "))));
  return false;
}

Json ownRefusalJson(const QString &reason, const QString &message, const QStringList &details) {
  Json list = Json::array();
  for (const QString &d : details) list.push_back({{"code", nullptr}, {"message", s(d)}, {"path", nullptr}});
  return {{"status", 0}, {"reason", s(reason)}, {"message", s(message)}, {"code", nullptr}, {"details", list}};
}

void finishResult(const Options &o, const QString &vrn, const CallResult &outcome, Json &item, Json &results, int &exit,
                  VatSession *agentSession) {
  if (!outcome.ok()) {
    item["error"] = errorJson(outcome);
    if (!o.json) {
      section(o, vrn);
      out() << "Failed: " << describe(outcome) << '\n';
    }
  }
  exit = worse(exit, statusOf(outcome));
  noteOutcome(QStringLiteral("VAT number %1: %2").arg(vrn, outcome.ok() ? QStringLiteral("done") : QStringLiteral("failed: ") + describe(outcome)));
  emitLine(o, item);
  if (!o.json) outputWritten(); // each VAT number's table as it is done; a lost output is found at once
  results.push_back(item);
  stopAfterFailedSignIn(o, agentSession, outcome);
}

} // namespace cli
