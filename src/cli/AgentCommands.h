// neld-cli's commands of an agent taking on clients (HMRC's Agent Authorisation API): invite,
// invitations, cancel-invitation, relationship, deauthorise. They run on the agent's one session.
#pragma once

#include <QStringList>

class Settings;

namespace cli {

struct Options;

const QStringList &AgentCommandNames();
// The arguments of an agent command against what it needs (a VAT number or request id, the
// registration date, no --vrn): -1 to go on, else kUsage (told).
int checkAgentCommand(Options &o);
// Runs the command: exit status 0 done (relationship: active), 1 refused or none, 2 not an agent
// or no account number, 3 no answer from HMRC.
int RunAgents(Settings &settings, const Options &o);

} // namespace cli
