// An agent asking a client for authorisation, through HMRC's Agent Authorisation API 2.0: a request
// (HMRC's "invitation") for a VAT number with the client's VAT registration date as the known fact,
// which gives a link for the client; the requests of the last 30 days with their status; cancelling
// a pending one; whether a client's authorisation is active; and ending it. Every call goes on the
// agent's one sign-in (which asks for this API's scopes too) through the session's request path.
#pragma once

#include <QDate>
#include <QString>
#include <vector>

#include "engine/Account.h"
#include "engine/VatSession.h"

class Settings;

// The agent services account number ("[user] arn" in the settings, or NELD_USER_ARN), in capitals
// without blanks; empty when none is set.
QString AgentArnFromSettings(const Settings &settings);
// True for an agent services account number as HMRC issues them: a letter, "ARN", seven digits.
bool IsArn(const QString &arn);
// Why the session cannot ask clients for authorisation (not an agent, no valid account number), as a
// sentence saying what to do; empty when it can.
QString AgentAuthorisationProblem(const VatSession &session, const QString &arn);

// The scopes the agent's sign-in asks for: VAT reads and this API's.
QString AgentSignInScope();

// One authorisation request, as HMRC describes it (dates and times as sent).
struct Invitation {
  QString id;              // the last segment of its address
  QString href;            // its address: /agents/{arn}/invitations/{id}
  QString arn, service;    // service: "MTD-VAT"
  QString status;          // Pending, Accepted, Rejected, Cancelled, Deauthorised, Expired, Partialauth
  QString created, updated;
  QString expiresOn;       // yyyy-mm-dd
  QString clientActionUrl; // the link for the client (while pending)
  bool pending() const { return status == QLatin1String("Pending"); }
};

// Why an answer does not match the definition's AgentsInvitationsResponse (one request, or with
// `list` an array of them), naming the member; empty when it matches.
QString InvitationAnswerProblem(const QByteArray &body, bool list);

struct InvitationResult : CallResult {
  Invitation invitation; // filled from the request's own answer
  // A request that was refused because one for the client is already pending: the pending one
  // (HMRC gives its address), read back so that its link can be shown again.
  bool duplicate = false;
};
struct InvitationsResult : CallResult {
  std::vector<Invitation> invitations; // empty for 204: no requests in the last 30 days
};
struct RelationshipResult : CallResult {
  bool active = false; // 204: the client has authorised the agent
  // A clear answer either way: active, or HMRC's RELATIONSHIP_NOT_FOUND.
  bool known() const { return active || (status == 404 && AuthorityCode(body) == QLatin1String("RELATIONSHIP_NOT_FOUND")); }
};

// POST agents/{arn}/invitations for VAT number vrn (client type "business" or "personal"); on 204
// the request is read back (GET) for its link and expiry.
InvitationResult AskForAuthorisation(VatSession &session, const QString &arn, const QString &vrn,
                                     const QDate &registrationDate, const QString &clientType = QStringLiteral("business"));
// GET agents/{arn}/invitations: the requests of the last 30 days.
InvitationsResult ListInvitations(VatSession &session, const QString &arn);
// GET agents/{arn}/invitations/{id}
InvitationResult GetInvitation(VatSession &session, const QString &arn, const QString &id);
// DELETE agents/{arn}/invitations/{id}: a pending request cancelled (204).
CallResult CancelInvitation(VatSession &session, const QString &arn, const QString &id);
// POST agents/{arn}/relationships
RelationshipResult CheckRelationship(VatSession &session, const QString &arn, const QString &vrn,
                                     const QDate &registrationDate);
// PUT agents/{arn}/deauthorise-client: the client's authorisation of the agent ended (204).
CallResult DeauthoriseClient(VatSession &session, const QString &arn, const QString &vrn,
                             const QString &clientType = QStringLiteral("business"));

// What a failed call of this API means for VAT number vrn (or request id), and what to do, as one
// sentence; empty for a success.
QString AgentAuthorisationFailure(const CallResult &r, const QString &subject);
