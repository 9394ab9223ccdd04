// The simulator's stand-in for the program's update server, and the demo test user.
#include "Simulator.h"

#include <QCryptographicHash>

namespace sim {

namespace {
const QByteArray kDownload = "NELD update placeholder: the simulator holds no release to download.\n";
}

Response Simulator::updateFiles(const Request &req) {
  const QString base = QStringLiteral("http://127.0.0.1:%1/update/").arg(m_port);
  const QString name = req.segments.value(1);
  Response r;
  r.contentType = "text/plain; charset=utf-8";
  if (name == "NELD.inf") {
    r.body = "# update control file of the NELD demo\n"
             "version=" + m_options.updateVersion.toUtf8() + "\n" +
             "notes_url=" + (base + "notes.html").toUtf8() + "\n" +
             "download_url=" + (base + "NELD-" + m_options.updateVersion + ".txt").toUtf8() + "\n" +
             "sha256=" + QCryptographicHash::hash(kDownload, QCryptographicHash::Sha256).toHex() + "\n";
    return r;
  }
  if (name == "notes.html") {
    return Response::html(200, QStringLiteral("<h3>NELD %1</h3><p>What is new in this simulated release:</p>"
                                              "<ul><li>Faster retrieval of obligations.</li>"
                                              "<li>Clearer messages when the workbook is not open.</li></ul>")
                                   .arg(m_options.updateVersion.toHtmlEscaped()));
  }
  if (name == "NELD-" + m_options.updateVersion + ".txt") {
    r.body = kDownload;
    return r;
  }
  return Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "A resource with the name in the request can not be found in the API");
}

void Simulator::createDemoUser() {
  m_state.organisations.removeIf([](const Organisation &o) { return o.userId == kDemoUserId || o.vrn == kDemoVrn; });
  Organisation org;
  org.userId = kDemoUserId;
  org.vrn = kDemoVrn;
  org.passwordHash = hashSecret(m_options.demoPassword);
  org.userFullName = "Dana Demo";
  org.emailAddress = "dana.demo@example.com";
  org.name = "Demo Joinery Ltd";
  org.line1 = "1 Mill Lane";
  org.line2 = "Leeds";
  org.postcode = "TS1 1AA";
  fillHistory(org, today(), 20200401u);
  makeDemoPenalties(org);
  m_state.organisations.append(org);
}

void Simulator::createDemoAgent() {
  m_state.agents.removeIf([](const Agent &a) { return a.userId == kDemoAgentId; });
  Agent agent;
  agent.userId = kDemoAgentId;
  agent.passwordHash = hashSecret(m_options.demoPassword);
  agent.userFullName = "Avery Agent";
  agent.emailAddress = "avery.agent@agents.example.com";
  agent.arn = kDemoAgentArn;
  agent.clients << kDemoVrn;
  for (int i = 0; i < 2; ++i)
    agent.clients << m_state.createOrganisation(today()).first->vrn;
  m_state.agents.append(agent);
  m_state.lastUserId = agent.userId; // the user auto-grant signs in as
}

QStringList Simulator::demoAgentClients() const {
  for (const auto &a : m_state.agents)
    if (a.userId == kDemoAgentId)
      return a.clients;
  return {};
}

std::optional<Obligation> Simulator::demoObligation() const {
  for (const auto &org : m_state.organisations) {
    if (org.userId != kDemoUserId) continue;
    std::optional<Obligation> found;
    for (const auto &o : org.obligations)
      if (!o.fulfilled() && o.end < today()) found = o;
    return found;
  }
  return std::nullopt;
}

} // namespace sim
