#include "cli/Results.h"

#include <optional>

#include "cli/Arguments.h"

namespace cli {

namespace {
// The agent's sign-in that failed in this run, once one has: every further client is told it.
std::optional<CallResult> &agentSignInFailure() {
  static std::optional<CallResult> failed;
  return failed;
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
  if (!r.notAuthorised.isEmpty()) return QStringLiteral("%1 %2: ").arg(r.status).arg(r.statusText) + r.notAuthorised;
  if (!r.unreadable.isEmpty()) return QStringLiteral("HMRC sent an answer this program cannot read: ") + r.unreadable;
  if (r.statusText == QLatin1String("Not signed in"))
    return r.signInProblem.isEmpty() ? QStringLiteral("not signed in") : QStringLiteral("not signed in: ") + r.signInProblem;
  if (r.statusText == QLatin1String("Not sent")) return QStringLiteral("not sent: a setting is missing (see above)");
  if (r.status == 0) return QStringLiteral("no answer from HMRC (%1)").arg(r.statusText);
  const QString said = r.authorityMessage();
  return QStringLiteral("%1 %2").arg(r.status).arg(r.statusText) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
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
      progress(DescribeSettlement(st));
      list.push_back({{"periodKey", s(st.attempt.periodKey)}, {"start", s(st.attempt.periodStart)},
                      {"end", s(st.attempt.periodEnd)}, {"received", orNull(st.received)},
                      {"recorded", st.recorded}, {"proof", st.proofKept}, {"matches", st.matches},
                      {"problem", orNull(st.problem)}});
    }
  } catch (const std::exception &e) {
    progress(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
  }
  return list;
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
  emitLine(o, item);
  results.push_back(item);
  stopAfterFailedSignIn(o, agentSession, outcome);
}

} // namespace cli
