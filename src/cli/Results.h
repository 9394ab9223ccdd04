// How a call to HMRC ended, as neld-cli tells it: in words, as JSON and as an exit status.
#pragma once

#include <QByteArray>
#include <vector>

#include "cli/Output.h"
#include "engine/VatSession.h"

namespace cli {

// What a call that was never sent is reported as: after the agent's sign-in failed, that failure.
const CallResult &asTold(const CallResult &r);
// An agent whose sign-in failed is not asked to sign in again for every further client: those
// are reported "not signed in" with the same reason.
void stopAfterFailedSignIn(const Options &o, VatSession *agentSession, const CallResult &r);

// How a call ended, as an exit status: 3 when HMRC did not answer, or answered that it could not
// serve the call now (a server error, or its rate limit, after the retries); 1 when it refused.
int statusOf(const CallResult &given);
// The worse of two statuses (no answer outweighs a refusal).
int worse(int a, int b);

QString describe(const CallResult &given);
// HMRC's errors in an answer, each with its code, message and path (null where HMRC gives none):
// the top-level one, then each of "errors".
Json authorityDetails(const QByteArray &body);
// {"status", "reason", "message", "code", "details"}.
Json errorJson(const CallResult &given);

// Filings whose outcome was unknown and whose period the obligations now show fulfilled: the
// return HMRC holds is fetched and kept in the journal as their proof; each is told once, on
// standard error and as {"periodKey", "start", "end", "received", "proof", "matches", "problem"}.
Json settle(VatSession &session, const std::vector<Obligation> &obligations);

// One VAT number's result done: a failure told (in its JSON, and below its section for tables),
// the run's status, its --jsonl line, and an agent's failed sign-in stopping the further clients.
void finishResult(const Options &o, const QString &vrn, const CallResult &outcome, Json &item, Json &results, int &exit,
                  VatSession *agentSession);

// Whether to go on to the next VAT number after done of them: not once standard output is lost
// (a closed pipe, a full disk), since nobody would read the rest; what was skipped is told.
bool goOn(const Options &o, int done);

// A refusal by the tool's own checks, as JSON: {"status": 0, "reason", "message", "code": null,
// "details": [{"code": null, "message", "path": null}]}.
Json ownRefusalJson(const QString &reason, const QString &message, const QStringList &details = {});

} // namespace cli
