// HMRC's Agent Authorisation API 2.0 for VAT: an agent asks a client for authorisation by VAT
// number and registration date, follows its requests, cancels one, checks a relationship and ends
// one. Also its test-support route for a business's known facts, the page a client follows the
// link to, and the test hooks that answer a request as the client and move the clock on.
#include "Simulator.h"

#include <QRandomGenerator>
#include <algorithm>
#include <QRegularExpression>

namespace sim {

using json = nlohmann::ordered_json;

namespace {

constexpr int kExpiryDays = 21;  // a request lapses 21 days after it was made
constexpr int kListedDays = 30;  // the list holds the requests of the last 30 days

std::string text(const QString &s) { return s.toStdString(); }

QString member(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

Response notAcceptable() {
  return Response::error(406, "ACCEPT_HEADER_INVALID", "The accept header is missing or invalid");
}

QString stamp(const QDateTime &t) { return t.toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzzZ"); }

// HMRC's invitation ids: 13 characters, upper-case letters and digits, "C" for VAT.
QString newInvitationId(const QList<Invitation> &taken) {
  static const char chars[] = "ABCDEFGHJKLMNOPRSTUWXYZ123456789";
  QString id;
  do {
    id = "C";
    for (int i = 0; i < 12; ++i)
      id += QLatin1Char(chars[QRandomGenerator::system()->bounded(int(sizeof chars - 1))]);
  } while (std::any_of(taken.begin(), taken.end(), [&id](const Invitation &i) { return i.id == id; }));
  return id;
}

QString invitationPath(const Invitation &i) { return "/agents/" + i.arn + "/invitations/" + i.id; }

// The body of a VAT request (create, check or de-authorise): every member the definition makes
// required, checked in its order; `needs` names the members this request must carry.
struct VatBody {
  QString clientType, vrn;
  QDate registrationDate;
};
std::optional<Response> readVatBody(const Request &req, bool clientType, bool knownFact, VatBody &out) {
  if (!req.header("Content-Type").trimmed().toLower().startsWith("application/json"))
    return Response::error(400, "UNSUPPORTED_CONTENT_TYPE", "Content type must be application/json");
  const json j = json::parse(req.body.toStdString(), nullptr, false);
  if (!j.is_object())
    return Response::error(400, "BAD_REQUEST", "The request body is not a JSON object");
  if (member(j, "service") != "MTD-VAT")
    return Response::error(400, "SERVICE_NOT_SUPPORTED", "The service requested is not supported. Check the API documentation to find which services are supported.");
  out.clientType = member(j, "clientType");
  if (clientType && out.clientType != "business" && out.clientType != "personal")
    return Response::error(400, "CLIENT_TYPE_NOT_SUPPORTED", "The client type requested is not supported. Check the API documentation to find which client types are supported.");
  if (member(j, "clientIdType") != "vrn")
    return Response::error(400, "CLIENT_ID_DOES_NOT_MATCH_SERVICE", "The type of client identifier provided cannot be used with the requested service. Check the API documentation for details of the correct client identifiers to use.");
  static const QRegularExpression vrnForm("^[0-9]{1,9}$");
  out.vrn = member(j, "clientId");
  if (!vrnForm.match(out.vrn).hasMatch())
    return Response::error(400, "CLIENT_ID_FORMAT_INVALID", "Client identifier must be in the correct format. Check the API documentation to find the correct format.");
  if (knownFact) {
    static const QRegularExpression dateForm("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
    const QString fact = member(j, "knownFact");
    out.registrationDate = dateForm.match(fact).hasMatch() ? QDate::fromString(fact, Qt::ISODate) : QDate();
    if (!out.registrationDate.isValid())
      return Response::error(400, "VAT_REG_DATE_FORMAT_INVALID", "VAT registration date must be in the correct format. Check the API documentation to find the correct format.");
  }
  return std::nullopt;
}

// The known fact against HMRC's record of the business.
std::optional<Response> checkKnownFact(Organisation *org, const QDate &registrationDate) {
  if (!org)
    return Response::error(403, "CLIENT_REGISTRATION_NOT_FOUND", "The details provided for this client do not match HMRC's records.");
  if (org->registrationDate != registrationDate)
    return Response::error(403, "VAT_REG_DATE_DOES_NOT_MATCH", "The VAT registration date provided does not match HMRC's record for the client.");
  return std::nullopt;
}

json invitationJson(const Invitation &i, const QString &actionBase) {
  json j = {{"_links", {{"self", {{"href", text(invitationPath(i))}}}}},
            {"service", json::array({"MTD-VAT"})},
            {"arn", text(i.arn)},
            {"created", text(stamp(i.created))}};
  if (i.updated.isValid())
    j["updated"] = text(stamp(i.updated));
  j["expiresOn"] = text(i.expiresOn.toString(Qt::ISODate));
  j["status"] = text(i.status);
  if (i.status == "Pending")
    j["clientActionUrl"] = text(actionBase + i.id);
  return j;
}

} // namespace

void Simulator::expireInvitations() {
  const QDate day = now().date();
  for (auto &i : m_state.invitations)
    if (i.status == "Pending" && i.expiresOn < day) {
      i.status = "Expired";
      i.updated = QDateTime(i.expiresOn.addDays(1), QTime(0, 0), Qt::UTC);
    }
}

Response Simulator::agentAuthorisation(const Request &req) {
  const QStringList &s = req.segments;
  const QByteArray &m = req.method;
  // The route and the scope it needs, as the definition gives them.
  QString scope;
  if (s.size() == 3 && s[2] == "invitations" && m == "POST")
    scope = "write:sent-invitations";
  else if (s.size() == 3 && s[2] == "invitations" && m == "GET")
    scope = "read:sent-invitations";
  else if (s.size() == 4 && s[2] == "invitations" && m == "GET")
    scope = "read:sent-invitations";
  else if (s.size() == 4 && s[2] == "invitations" && m == "DELETE")
    scope = "write:cancel-invitations";
  else if (s.size() == 3 && s[2] == "relationships" && m == "POST")
    scope = "read:check-relationship";
  else if (s.size() == 3 && s[2] == "deauthorise-client" && m == "PUT")
    scope = "write:relationships";
  else
    return Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "A resource with the name in the request can not be found in the API");

  // This API is version 2.0: a well-formed Accept header of another version is a bad request.
  static const QRegularExpression acceptForm("^application/vnd\\.hmrc\\.([0-9]+\\.[0-9]+)\\+json$");
  const auto accept = acceptForm.match(QString::fromLatin1(req.header("Accept").trimmed()));
  if (!accept.hasMatch())
    return notAcceptable();
  if (accept.captured(1) != "2.0")
    return Response::error(400, "BAD_REQUEST", "Missing or unsupported version number");
  TokenGrant grant;
  if (!req.hasHeader("Authorization") || req.header("Authorization").trimmed().isEmpty())
    return Response::error(401, "UNAUTHORIZED", "Bearer token is missing or not authorized.");
  if (auto r = checkUserToken(req, scope, grant))
    return r->status == 401 ? Response::error(401, "UNAUTHORIZED", "Bearer token is missing or not authorized.") : *r;
  Agent *agent = m_state.agentByUserId(grant.userId);
  if (!agent)
    return Response::error(403, "NOT_AN_AGENT", "This user does not have a Government Gateway agent account. They need to create a Government Gateway agent account before they can use this service.");
  if (agent->arn.isEmpty())
    return Response::error(403, "AGENT_NOT_SUBSCRIBED", "This agent needs to create an agent services account before they can use this service.");
  if (s[1] != agent->arn)
    return Response::error(403, "NO_PERMISSION_ON_AGENCY", "The user that is signed in cannot access this authorisation request. Their details do not match the agent business that created the authorisation request.");

  expireInvitations();
  const QString actionBase = QString("http://127.0.0.1:%1/appoint-someone-to-deal-with-tax/").arg(m_port);
  auto findInvitation = [this, agent](const QString &id) -> Invitation * {
    for (auto &i : m_state.invitations)
      if (i.id == id && i.arn == agent->arn)
        return &i;
    return nullptr;
  };
  const Response notFound = Response::error(404, "INVITATION_NOT_FOUND", "The authorisation request cannot be found.");

  if (s[2] == "invitations" && m == "POST") {
    VatBody body;
    if (auto r = readVatBody(req, true, true, body))
      return *r;
    if (auto r = checkKnownFact(m_state.byVrn(body.vrn), body.registrationDate))
      return *r;
    if (agent->clients.contains(body.vrn))
      return Response::error(403, "ALREADY_AUTHORISED", "The client has already authorised the agent for this service. The agent does not need to ask the client for this authorisation again.");
    for (const auto &i : m_state.invitations)
      if (i.arn == agent->arn && i.vrn == body.vrn && i.status == "Pending") {
        Response r = Response::error(403, "DUPLICATE_AUTHORISATION_REQUEST", "An authorisation request for this service has already been created and is awaiting the client's response.");
        r.headers.append({"Location", invitationPath(i).toUtf8()});
        return r;
      }
    Invitation inv;
    inv.id = newInvitationId(m_state.invitations);
    inv.arn = agent->arn;
    inv.vrn = body.vrn;
    inv.clientType = body.clientType;
    inv.status = "Pending";
    inv.created = now();
    inv.expiresOn = inv.created.date().addDays(kExpiryDays);
    m_state.invitations.append(inv);
    save();
    Response r;
    r.status = 204;
    r.headers.append({"Location", invitationPath(inv).toUtf8()});
    return r;
  }
  if (s[2] == "invitations" && s.size() == 3) {
    const QDateTime since = now().addDays(-kListedDays);
    json list = json::array();
    for (const auto &i : m_state.invitations)
      if (i.arn == agent->arn && i.created >= since)
        list.push_back(invitationJson(i, actionBase));
    if (list.empty()) {
      Response r;
      r.status = 204;
      return r;
    }
    return Response::json(200, list);
  }
  if (s[2] == "invitations" && m == "GET") {
    const Invitation *i = findInvitation(s[3]);
    return i ? Response::json(200, invitationJson(*i, actionBase)) : notFound;
  }
  if (s[2] == "invitations" && m == "DELETE") {
    Invitation *i = findInvitation(s[3]);
    if (!i)
      return notFound;
    if (i->status != "Pending")
      return Response::error(403, "INVALID_INVITATION_STATUS", "This authorisation request cannot be cancelled as the client has already responded to the request, or the request has expired.");
    i->status = "Cancelled";
    i->updated = now();
    save();
    Response r;
    r.status = 204;
    return r;
  }
  if (s[2] == "relationships") {
    VatBody body;
    if (auto r = readVatBody(req, false, true, body))
      return *r;
    if (auto r = checkKnownFact(m_state.byVrn(body.vrn), body.registrationDate))
      return *r;
    if (!agent->clients.contains(body.vrn))
      return Response::error(404, "RELATIONSHIP_NOT_FOUND", "Relationship is inactive. Agent is not authorised to act for this client.");
    Response r;
    r.status = 204;
    return r;
  }
  // PUT deauthorise-client
  VatBody body;
  if (auto r = readVatBody(req, true, false, body))
    return *r;
  if (!agent->clients.contains(body.vrn))
    return Response::error(403, "NO_RELATIONSHIP", "The specified relationship does not exist.");
  agent->clients.removeAll(body.vrn);
  for (auto &i : m_state.invitations)
    if (i.arn == agent->arn && i.vrn == body.vrn && i.status == "Accepted") {
      i.status = "Deauthorised";
      i.updated = now();
    }
  save();
  Response r;
  r.status = 204;
  return r;
}

// HMRC's test support: the known fact of a test business, which an agent's request must name.
Response Simulator::knownFacts(const Request &req, const QString &vrn) {
  static const QRegularExpression acceptForm("^application/vnd\\.hmrc\\.[0-9]+\\.[0-9]+\\+json$");
  if (!acceptForm.match(QString::fromLatin1(req.header("Accept").trimmed())).hasMatch())
    return notAcceptable();
  if (auto r = checkApplicationToken(req))
    return *r;
  static const QRegularExpression vrnForm("^[0-9]{9}$");
  if (!vrnForm.match(vrn).hasMatch())
    return Response::error(400, "VRN_INVALID", "The provided VRN is invalid");
  const Organisation *org = m_state.byVrn(vrn);
  if (!org)
    return Response::error(404, "NOT_FOUND", "No test business has this VAT number");
  return Response::json(200, {{"vrn", text(vrn)}, {"vatRegistrationDate", text(org->registrationDate.toString(Qt::ISODate))}});
}

// The client following the agent's link: {"accept": true} authorises the agent (its VAT calls for
// the client then succeed), false refuses. Only a pending request can be answered.
Response Simulator::respondToInvitation(const Request &req, const QString &id) {
  if (!req.peer.isLoopback())
    return Response::error(403, "FORBIDDEN", "Test hooks answer loopback callers only");
  const json j = json::parse(req.body.toStdString(), nullptr, false);
  if (!j.is_object() || !j.contains("accept") || !j["accept"].is_boolean())
    return Response::error(400, "INVALID_REQUEST", "Expected {\"accept\": true|false}");
  expireInvitations();
  Invitation *inv = nullptr;
  for (auto &i : m_state.invitations)
    if (i.id == id)
      inv = &i;
  if (!inv)
    return Response::error(404, "INVITATION_NOT_FOUND", "The authorisation request cannot be found.");
  if (inv->status != "Pending")
    return Response::error(409, "INVALID_INVITATION_STATUS", ("The authorisation request is " + inv->status.toLower() + ", not pending").toUtf8().constData());
  const bool accept = j["accept"].get<bool>();
  inv->status = accept ? "Accepted" : "Rejected";
  inv->updated = now();
  if (accept)
    for (auto &a : m_state.agents)
      if (a.arn == inv->arn && !a.clients.contains(inv->vrn))
        a.clients << inv->vrn;
  save();
  return Response::json(200, {{"id", text(inv->id)}, {"status", text(inv->status)}});
}

// GET: the simulator's time; POST {"advanceDays": N}: moves it on (never back).
Response Simulator::clock(const Request &req) {
  if (!req.peer.isLoopback())
    return Response::error(403, "FORBIDDEN", "Test hooks answer loopback callers only");
  if (req.method == "POST") {
    const json j = json::parse(req.body.toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("advanceDays") || !j["advanceDays"].is_number_integer() ||
        j["advanceDays"].get<qint64>() < 0)
      return Response::error(400, "INVALID_REQUEST", "Expected {\"advanceDays\": a whole number not negative}");
    m_clockOffsetSecs += j["advanceDays"].get<qint64>() * 86400;
  } else if (req.method != "GET") {
    return Response::error(405, "METHOD_NOT_ALLOWED", "Use GET or POST");
  }
  return Response::json(200, {{"now", text(stamp(now()))}});
}

} // namespace sim
