// login and logout: the sign-ins kept for later runs, a business's for each VAT number or an
// agent's one for every client.
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "engine/TokenStore.h"
#include "utils/Settings.h"

namespace cli {

namespace {
// A sign-in that did not succeed, in the shape of every other error.
Json signInError(VatSession &session) {
  const QString problem = session.signInProblem();
  return ownRefusalJson(session.signInUnanswered() ? QStringLiteral("no answer") : QStringLiteral("not signed in"),
                        problem.isEmpty() ? QStringLiteral("not signed in") : problem);
}
} // namespace

int RunSignInOut(Settings &settings, const Options &o) {
  Json results = Json::array();
  int exit = kOk;
  // An agent signs in and out once, for every client.
  if (o.agent) {
    auto session = makeSession(settings, o, o.vrns.value(0));
    Json doc{{"command", s(o.command)}, {"mode", modeName(o)}, {"userType", "agent"}};
    bool ok = true;
    if (o.command == QLatin1String("login")) {
      session->signOut(VatScope::Read);
      ok = session->signIn(VatScope::Read);
      // --write: the agent's filing sign-in as well, kept for filings with nobody there.
      if (ok && o.write) {
        progress(QStringLiteral("Now the sign-in for filing (write:vat)…"));
        session->keepFilingSignIn = true;
        session->signOut(VatScope::Write);
        ok = session->signIn(VatScope::Write);
      }
      doc["filing"] = ok && o.write;
      if (!ok) {
        doc["error"] = signInError(*session);
        exit = session->signInUnanswered() ? kNoConnection : kRefused;
      }
      if (!o.json)
        out() << (ok ? (o.write ? QStringLiteral("Signed in as an agent (retrieving and filing): the sign-in serves every client who authorised you.")
                                : QStringLiteral("Signed in as an agent: the sign-in serves every client who authorised you."))
                     : QStringLiteral("Not signed in as an agent") +
                           (session->signInProblem().isEmpty() ? QString() : QStringLiteral(": ") + session->signInProblem()))
              << '\n';
    } else {
      session->forgetKeptSignIn();
      if (!o.json) out() << "Signed out as an agent\n";
    }
    doc["ok"] = ok;
    noteOutcome(ok ? o.command + QStringLiteral(" done") : QStringLiteral("not signed in as an agent"));
    if (o.json) out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
    return exit;
  }
  for (int done = 0; done < o.vrns.size() && goOn(o, done); ++done) {
    const QString &vrn = o.vrns[done];
    auto session = makeSession(settings, o, vrn);
    Json item{{"vrn", s(vrn)}};
    bool ok = true;
    if (o.command == QLatin1String("login")) {
      session->signOut(VatScope::Read);
      ok = session->signIn(VatScope::Read);
      // --write: the filing sign-in as well, kept for filings with nobody there.
      if (ok && o.write) {
        progress(QStringLiteral("Now the sign-in for filing (write:vat) for %1…").arg(vrn));
        session->keepFilingSignIn = true;
        session->signOut(VatScope::Write);
        ok = session->signIn(VatScope::Write);
      }
      const QString where = session->tokens().usesFile()
                                ? QStringLiteral("in the private file ") + session->tokens().file()
                                : QStringLiteral("in this computer's keyring");
      item["filing"] = ok && o.write;
      if (!o.json) {
        out() << (ok ? "Signed in for VAT number " : "Not signed in for VAT number ") << vrn;
        if (ok) out() << (o.write ? " (retrieving and filing), kept " : ", kept ") << where;
        if (!ok && !session->signInProblem().isEmpty()) out() << ": " << session->signInProblem();
        out() << '\n';
      }
      if (!ok) {
        item["error"] = signInError(*session);
        exit = worse(exit, session->signInUnanswered() ? kNoConnection : kRefused);
      }
    } else {
      session->forgetKeptSignIn();
      if (!o.json) out() << "Signed out for VAT number " << vrn << '\n';
    }
    item["ok"] = ok;
    noteOutcome(QStringLiteral("VAT number %1: %2").arg(vrn, ok ? o.command + QStringLiteral(" done") : QStringLiteral("not signed in")));
    emitLine(o, item);
    results.push_back(item);
  }
  if (o.json && !o.jsonl) out() << QString::fromStdString(Json{{"command", s(o.command)}, {"mode", modeName(o)}, {"results", results}}.dump(2)) << '\n';
  return exit;
}

} // namespace cli
