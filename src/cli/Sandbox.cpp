// test-user and check-headers: a test user of HMRC's sandbox, and HMRC's check of the
// fraud-prevention headers this run sends.
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "utils/Settings.h"

namespace cli {

namespace {

// These calls are the application's own (its client-credentials token): a token refused, or a
// call refused with it, points at the application's credentials in the settings.
QString describeApplicationCall(const CallResult &r, const Options &o) {
  const bool refused = (r.statusText == QLatin1String("Not signed in") && !r.signInUnanswered) || r.status == 401;
  if (!refused) return describe(r);
  const QString group = o.sandbox ? QStringLiteral("sandbox") : QStringLiteral("live");
  return describe(r) + QStringLiteral(". HMRC did not accept this application's credentials: check the client ID and "
                                      "secret of your application (the settings [%1] client_id and client_secret; "
                                      "NELD --settings shows and changes them)")
                           .arg(group);
}

Json applicationError(const CallResult &r, const Options &o) {
  Json e = errorJson(r);
  e["message"] = s(describeApplicationCall(r, o));
  return e;
}

} // namespace

int RunTestUser(Settings &settings, const Options &o) {
  if (!o.sandbox) return usage(QStringLiteral("test-user works in the sandbox only: add --sandbox"));
  auto session = makeSession(settings, o, QString());
  progress(QStringLiteral("Creating a test user…"));
  const TestUserResult r = session->createTestUser();
  if (o.json) {
    Json doc{{"command", "test-user"}, {"mode", "sandbox"}, {"ok", r.created()}};
    if (r.created())
      doc["user"] = {{"userId", s(r.userId)}, {"password", s(r.password)}, {"vrn", s(r.vrn)}, {"name", s(r.name)},
                     {"email", s(r.email)}};
    else
      doc["error"] = applicationError(r, o);
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else if (r.created()) {
    table({"User ID", "Password", "VAT number", "Name"}, {{r.userId, r.password, r.vrn, r.name}});
  } else {
    out() << "Failed: " << describeApplicationCall(r, o) << '\n';
  }
  noteOutcome(r.created() ? QStringLiteral("test user %1 created").arg(r.userId) : QStringLiteral("failed: ") + describeApplicationCall(r, o));
  return r.created() ? kOk : worse(kRefused, statusOf(r));
}

int RunCheckHeaders(Settings &settings, const Options &o) {
  auto session = makeSession(settings, o, QString());
  progress(QStringLiteral("Asking HMRC to check the fraud-prevention headers…"));
  const HeaderCheckResult r = session->checkFraudHeaders();
  // HMRC's feedback on the latest calls to the VAT API, for the same connection method.
  const HeaderFeedbackResult feedback = r.passed || r.status == 200 ? session->headerFeedback() : HeaderFeedbackResult();
  if (o.json) {
    Json doc{{"command", "check-headers"}, {"mode", modeName(o)}, {"ok", r.passed}};
    doc["connectionMethod"] = s(r.connectionMethod);
    doc["verdict"] = orNull(r.verdict);
    Json findings = Json::array();
    for (const QString &f : r.findings) findings.push_back(s(f));
    doc["findings"] = findings;
    if (!r.ok()) doc["error"] = applicationError(r, o);
    Json recent = Json::array();
    for (const auto &q : feedback.requests) {
      Json problems = Json::array();
      for (const QString &p : q.problems) problems.push_back(s(p));
      recent.push_back({{"method", s(q.method)}, {"path", s(q.path)}, {"code", s(q.code)}, {"problems", problems}});
    }
    doc["feedback"] = recent;
    if (feedback.status != 0 && !feedback.ok()) doc["feedbackError"] = applicationError(feedback, o);
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else {
    out() << "Connection method: " << r.connectionMethod << '\n';
    if (r.passed) out() << "Passed: " << printable(r.verdict) << '\n';
    else if (!r.verdict.isEmpty()) out() << "Failed: " << printable(r.verdict) << '\n';
    else out() << "Not checked: " << describeApplicationCall(r, o) << '\n';
    for (const QString &f : r.findings) out() << "  " << printable(f) << '\n';
    if (!feedback.requests.empty()) {
      out() << "HMRC's feedback on the latest calls:\n";
      for (const auto &q : feedback.requests) {
        out() << "  " << printable(q.method) << ' ' << printable(q.path) << ": " << printable(q.code) << '\n';
        for (const QString &p : q.problems) out() << "    " << printable(p) << '\n';
      }
    } else if (feedback.status != 0 && !feedback.ok()) {
      out() << "HMRC's feedback on the latest calls could not be had: " << describeApplicationCall(feedback, o) << '\n';
    }
  }
  noteOutcome(r.passed ? QStringLiteral("passed") : !r.verdict.isEmpty() ? QStringLiteral("failed: ") + printable(r.verdict)
                                                                          : QStringLiteral("not checked: ") + describeApplicationCall(r, o));
  if (r.passed) return kOk;
  return r.status == 200 ? kRefused : worse(kRefused, statusOf(r));
}

} // namespace cli
