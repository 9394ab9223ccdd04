#include "engine/AgentAuthorisation.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <stdexcept>

#include "api/core/RestFrame.h"
#include "engine/AnswerChecks.h"
#include "utils/Settings.h"
#include "utils/utils.h"

namespace {

const QString kAccept = QStringLiteral("application/vnd.hmrc.2.0+json");

struct Problem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QString textOf(const ApiJson &item, const char *name) {
  return item.contains(name) && item[name].is_string() ? QString::fromStdString(item[name].get<std::string>()) : QString();
}

// One AgentsInvitationsResponse against the definition: required members, the status among its
// values, the dates in their forms.
Invitation readInvitation(const ApiJson &item, const QString &what) {
  auto fail = [&what](const QString &why) { throw Problem((what + QLatin1Char(' ') + why).toStdString()); };
  if (!item.is_object()) fail(QStringLiteral("is not an object"));
  auto required = [&](const char *name) {
    if (!item.contains(name)) fail(QStringLiteral("has no \"%1\"").arg(QLatin1String(name)));
    if (!item[name].is_string()) fail(QStringLiteral("has \"%1\" that is not text").arg(QLatin1String(name)));
    return textOf(item, name);
  };
  auto optional = [&](const char *name) {
    if (item.contains(name) && !item[name].is_string())
      fail(QStringLiteral("has \"%1\" that is not text").arg(QLatin1String(name)));
    return textOf(item, name);
  };
  Invitation inv;
  if (!item.contains("_links") || !item["_links"].is_object() || !item["_links"].contains("self") ||
      !item["_links"]["self"].is_object() || !item["_links"]["self"].contains("href") ||
      !item["_links"]["self"]["href"].is_string())
    fail(QStringLiteral("has no \"_links\" with \"self\" and its \"href\""));
  inv.href = textOf(item["_links"]["self"], "href");
  inv.id = inv.href.section(QLatin1Char('/'), -1);
  if (!item.contains("service") || !item["service"].is_array() || item["service"].size() > 1)
    fail(QStringLiteral("has no \"service\" list of at most one service"));
  for (const ApiJson &s : item["service"]) {
    if (!s.is_string()) fail(QStringLiteral("has a \"service\" that is not text"));
    inv.service = QString::fromStdString(s.get<std::string>());
  }
  inv.arn = required("arn");
  inv.created = required("created");
  inv.status = required("status");
  static const QStringList statuses = {QStringLiteral("Pending"),   QStringLiteral("Accepted"),     QStringLiteral("Rejected"),
                                       QStringLiteral("Cancelled"), QStringLiteral("Deauthorised"), QStringLiteral("Expired"),
                                       QStringLiteral("Partialauth")};
  if (!statuses.contains(inv.status)) fail(QStringLiteral("has the status \"%1\", which HMRC does not define").arg(DisplaySafe(inv.status, 40)));
  static const QRegularExpression dateTime(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T"));
  for (const QString *t : {&inv.created, &inv.updated}) {
    if (t == &inv.updated) inv.updated = optional("updated");
    if (!t->isEmpty() && !dateTime.match(*t).hasMatch())
      fail(QStringLiteral("has \"%1\" that is not a date and time").arg(t == &inv.created ? QStringLiteral("created") : QStringLiteral("updated")));
  }
  inv.expiresOn = optional("expiresOn");
  // A date, though a date and time is taken for its day.
  if (!inv.expiresOn.isEmpty() && !IsIsoDate(inv.expiresOn.left(10))) fail(QStringLiteral("has \"expiresOn\" that is not a date"));
  inv.expiresOn = inv.expiresOn.left(10);
  inv.clientActionUrl = optional("clientActionUrl");
  if (!inv.clientActionUrl.isEmpty()) {
    const QUrl url(inv.clientActionUrl, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
      fail(QStringLiteral("has \"clientActionUrl\" that is not a web address"));
  }
  return inv;
}

std::vector<Invitation> readInvitations(const QByteArray &body, bool list) {
  const ApiJson j = ParseApiJson(body);
  std::vector<Invitation> out;
  if (!list) {
    out.push_back(readInvitation(j, QStringLiteral("The authorisation request")));
    return out;
  }
  if (!j.is_array()) throw Problem("The list of authorisation requests is not a list");
  int n = 0;
  for (const ApiJson &item : j) out.push_back(readInvitation(item, QStringLiteral("Authorisation request %1").arg(++n)));
  return out;
}

VatSession::Request agentRequest(const QString &method, const QString &arn, const QString &rest, const char *diag) {
  VatSession::Request r;
  r.method = method;
  r.path = QStringLiteral("agents/") + PathSegment(arn) + rest;
  r.accept = kAccept;
  r.scope = AgentSignInScope();
  r.diagPrefix = QLatin1String(diag);
  // The definition asks for the content type on every call that changes something, a body or not.
  if (method != QLatin1String("GET")) r.headers.append({QStringLiteral("Content-Type"), QStringLiteral("application/json")});
  return r;
}

QByteArray vatBody(const QString &vrn, const QString &clientType, const QDate &registrationDate) {
  ApiJson j = {{"service", "MTD-VAT"}};
  if (!clientType.isEmpty()) j["clientType"] = clientType.toStdString();
  j["clientIdType"] = "vrn";
  j["clientId"] = vrn.toStdString();
  if (registrationDate.isValid()) j["knownFact"] = registrationDate.toString(Qt::ISODate).toStdString();
  return QByteArray::fromStdString(j.dump());
}

// The call on the agent's one sign-in (its token goes with every scope of this API). A sign-in
// kept from before it asked for this API's scopes is refused with INVALID_SCOPE: the agent signs
// in once more, and the new sign-in is kept in place of the old.
template <typename Result> Result onAgentSignIn(VatSession &session, const std::function<Result()> &call) {
  Result r = session.signedIn<Result>(VatScope::Read, call);
  if (r.status == 403 && AuthorityCode(r.body) == QLatin1String("INVALID_SCOPE")) {
    session.signOut(VatScope::Read);
    if (session.signIn(VatScope::Read)) r = call();
  }
  return r;
}

CallResult send(VatSession &session, VatSession::Request request) {
  request.token = session.row(VatScope::Read)[2];
  return session.call(request);
}

CallResult notSent(const QString &why) {
  CallResult r;
  r.statusText = QStringLiteral("Not sent");
  r.signInProblem = why; // told as the reason by AgentAuthorisationFailure
  return r;
}
} // namespace

QString AgentArnFromSettings(const Settings &settings) {
  QString arn = settings.value(QStringLiteral("user"), QStringLiteral("arn")).toUpper();
  arn.remove(QRegularExpression(QStringLiteral("\\s")));
  return arn;
}

bool IsArn(const QString &arn) {
  static const QRegularExpression form(QStringLiteral("^[A-Z]ARN[0-9]{7}$"));
  return form.match(arn).hasMatch();
}

QString AgentAuthorisationProblem(const VatSession &session, const QString &arn) {
  if (!session.agent())
    return QStringLiteral("Asking a client for authorisation is for agents: set the user type to agent ([user] type=agent).");
  if (arn.isEmpty())
    return QStringLiteral("Enter your agent services account number (ARN, for example XARN1234567) first ([user] arn).");
  if (!IsArn(arn))
    return QStringLiteral("%1 is not an agent services account number: it is a letter, ARN and seven digits, for example XARN1234567.")
        .arg(DisplaySafe(arn, 40));
  return {};
}

QString AgentSignInScope() {
  return QStringLiteral("read:vat read:sent-invitations write:sent-invitations write:cancel-invitations "
                        "read:check-relationship write:relationships");
}

QString InvitationAnswerProblem(const QByteArray &body, bool list) {
  try {
    readInvitations(body, list);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

namespace {
// A 200 answer read into invitations; one that does not match the definition is marked unreadable.
void fill(CallResult &r, bool list, std::vector<Invitation> &into) {
  if (r.status != 200 || !r.unreadable.isEmpty()) return;
  try {
    into = readInvitations(r.body, list);
  } catch (const std::exception &e) {
    r.unreadable = QString::fromUtf8(e.what());
  }
}
} // namespace

InvitationResult GetInvitation(VatSession &session, const QString &arn, const QString &id) {
  if (const QString p = AgentAuthorisationProblem(session, arn); !p.isEmpty()) {
    InvitationResult r;
    static_cast<CallResult &>(r) = notSent(p);
    return r;
  }
  return onAgentSignIn<InvitationResult>(session, [&] {
    InvitationResult r;
    static_cast<CallResult &>(r) = send(session, agentRequest(QStringLiteral("GET"), arn, QStringLiteral("/invitations/") + PathSegment(id),
                                                              "Agent_Invitation"));
    std::vector<Invitation> found;
    fill(r, false, found);
    if (!found.empty()) r.invitation = found.front();
    return r;
  });
}

InvitationResult AskForAuthorisation(VatSession &session, const QString &arn, const QString &vrn,
                                     const QDate &registrationDate, const QString &clientType) {
  InvitationResult r;
  if (const QString p = AgentAuthorisationProblem(session, arn); !p.isEmpty()) {
    static_cast<CallResult &>(r) = notSent(p);
    return r;
  }
  QString location;
  r = onAgentSignIn<InvitationResult>(session, [&] {
    VatSession::Request req = agentRequest(QStringLiteral("POST"), arn, QStringLiteral("/invitations"), "Agent_Invite");
    req.jsonBody = vatBody(vrn, clientType, registrationDate);
    InvitationResult out;
    static_cast<CallResult &>(out) = send(session, req);
    location = session.frame().header(QStringLiteral("Location")).trimmed();
    return out;
  });
  const bool created = r.status == 204;
  r.duplicate = r.status == 403 && AuthorityCode(r.body) == QLatin1String("DUPLICATE_AUTHORISATION_REQUEST");
  if (!created && !r.duplicate) return r;
  // The request's address: /agents/{arn}/invitations/{id}, of the new one or the pending one.
  const QString id = QUrl::fromPercentEncoding(location.section(QLatin1Char('/'), -1).toUtf8());
  static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9]{1,40}$"));
  if (!idForm.match(id).hasMatch()) {
    if (created) r.unreadable = QStringLiteral("HMRC made the authorisation request but gave no address of it (Location)");
    return r;
  }
  r.invitation.id = id;
  const InvitationResult read = GetInvitation(session, arn, id);
  if (read.ok()) r.invitation = read.invitation;
  else if (created) {
    // The request exists; only its link could not be read back.
    r.unreadable = QStringLiteral("HMRC made the authorisation request %1, but reading it back for its link failed: %2")
                       .arg(id, AgentAuthorisationFailure(read, id));
  }
  return r;
}

InvitationsResult ListInvitations(VatSession &session, const QString &arn) {
  if (const QString p = AgentAuthorisationProblem(session, arn); !p.isEmpty()) {
    InvitationsResult r;
    static_cast<CallResult &>(r) = notSent(p);
    return r;
  }
  return onAgentSignIn<InvitationsResult>(session, [&] {
    InvitationsResult r;
    static_cast<CallResult &>(r) = send(session, agentRequest(QStringLiteral("GET"), arn, QStringLiteral("/invitations"), "Agent_Invitations"));
    fill(r, true, r.invitations);
    return r;
  });
}

CallResult CancelInvitation(VatSession &session, const QString &arn, const QString &id) {
  if (const QString p = AgentAuthorisationProblem(session, arn); !p.isEmpty()) return notSent(p);
  return onAgentSignIn<CallResult>(session, [&] {
    return send(session, agentRequest(QStringLiteral("DELETE"), arn, QStringLiteral("/invitations/") + PathSegment(id), "Agent_Cancel"));
  });
}

RelationshipResult CheckRelationship(VatSession &session, const QString &arn, const QString &vrn, const QDate &registrationDate) {
  if (const QString p = AgentAuthorisationProblem(session, arn); !p.isEmpty()) {
    RelationshipResult r;
    static_cast<CallResult &>(r) = notSent(p);
    return r;
  }
  return onAgentSignIn<RelationshipResult>(session, [&] {
    VatSession::Request req = agentRequest(QStringLiteral("POST"), arn, QStringLiteral("/relationships"), "Agent_Relationship");
    req.jsonBody = vatBody(vrn, QString(), registrationDate);
    RelationshipResult r;
    static_cast<CallResult &>(r) = send(session, req);
    r.active = r.status == 204;
    return r;
  });
}

CallResult DeauthoriseClient(VatSession &session, const QString &arn, const QString &vrn, const QString &clientType) {
  if (const QString p = AgentAuthorisationProblem(session, arn); !p.isEmpty()) return notSent(p);
  return onAgentSignIn<CallResult>(session, [&] {
    VatSession::Request req = agentRequest(QStringLiteral("PUT"), arn, QStringLiteral("/deauthorise-client"), "Agent_Deauthorise");
    req.jsonBody = vatBody(vrn, clientType, QDate());
    return send(session, req);
  });
}

QString AgentAuthorisationFailure(const CallResult &r, const QString &subject) {
  if (r.ok()) return {};
  if (!r.unreadable.isEmpty()) return r.unreadable;
  if (r.statusText == QLatin1String("Not sent") || r.statusText == QLatin1String("Not signed in")) {
    const QString why = r.signInProblem.isEmpty() ? r.statusText : r.signInProblem;
    return r.statusText == QLatin1String("Not signed in") ? QStringLiteral("Not signed in: ") + why : why;
  }
  if (r.status == 0) return QStringLiteral("No answer from HMRC (%1); try again later.").arg(r.statusText);
  const QString code = AuthorityCode(r.body);
  static const QHash<QString, QString> meaning = {
      {QStringLiteral("CLIENT_REGISTRATION_NOT_FOUND"), QStringLiteral("HMRC has no VAT registration for %1: check the VAT number.")},
      {QStringLiteral("VAT_REG_DATE_DOES_NOT_MATCH"), QStringLiteral("The VAT registration date given is not the one HMRC holds for %1: check it on the client's VAT registration certificate.")},
      {QStringLiteral("DUPLICATE_AUTHORISATION_REQUEST"), QStringLiteral("A request to %1 for authorisation is already waiting for the client's answer.")},
      {QStringLiteral("ALREADY_AUTHORISED"), QStringLiteral("%1 has already authorised you: there is no need to ask again.")},
      {QStringLiteral("RELATIONSHIP_NOT_FOUND"), QStringLiteral("%1 has not authorised you (no active authorisation).")},
      {QStringLiteral("NO_RELATIONSHIP"), QStringLiteral("%1 has not authorised you, so there is no authorisation to end.")},
      {QStringLiteral("INVITATION_NOT_FOUND"), QStringLiteral("HMRC has no authorisation request %1 of yours.")},
      {QStringLiteral("INVALID_INVITATION_STATUS"), QStringLiteral("The request %1 is no longer pending (the client answered it, or it expired or was cancelled), so it cannot be cancelled.")},
      {QStringLiteral("NOT_AN_AGENT"), QStringLiteral("The sign-in is not an agent's: sign in with your agent user ID.")},
      {QStringLiteral("AGENT_NOT_SUBSCRIBED"), QStringLiteral("Your agent user ID has no agent services account: create one with HMRC first.")},
      {QStringLiteral("NO_PERMISSION_ON_AGENCY"), QStringLiteral("The agent services account number in the settings is not the one of your sign-in: correct [user] arn.")},
      {QStringLiteral("CLIENT_ID_FORMAT_INVALID"), QStringLiteral("%1 is not a VAT number HMRC takes.")},
      {QStringLiteral("VAT_REG_DATE_FORMAT_INVALID"), QStringLiteral("HMRC did not take the VAT registration date given for %1.")},
      {QStringLiteral("VAT_CLIENT_INSOLVENT"), QStringLiteral("%1 is insolvent: HMRC does not let an agent be authorised for it.")},
      {QStringLiteral("ALREADY_BEING_PROCESSED"), QStringLiteral("HMRC is still processing an earlier request for %1; try again in a few minutes.")},
  };
  QString text = meaning.contains(code) ? meaning.value(code).arg(subject)
                                        : QStringLiteral("HMRC answered %1 %2").arg(r.status).arg(DisplaySafe(r.statusText, 80));
  const QString said = r.authorityMessage();
  if (!said.isEmpty() && !meaning.contains(code)) text += QStringLiteral(": ") + DisplaySafe(said, 300);
  return text;
}
