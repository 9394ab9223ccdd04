// neld-cli's commands of an agent taking on clients (HMRC's Agent Authorisation API): invite,
// invitations, cancel-invitation, relationship, deauthorise. They run on the agent's one session.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class QTextStream;
class VatSession;

struct AgentCommand {
  QString command;         // one of AgentCommandNames()
  QString argument;        // the VAT number, or the request id of cancel-invitation
  QDate registrationDate;  // --registration-date (invite, relationship)
  QString arn;             // the agent services account number
  bool json = false, sandbox = false;
};

const QStringList &AgentCommandNames();
// What is wrong with the command as given (its argument, a missing --registration-date), as the
// sentence of a usage error; empty when it can run.
QString AgentCommandUsageProblem(const AgentCommand &c);
// Runs the command on the agent's session, writing its result to `out` (a table or, with json,
// one JSON document) and its progress through `progress`. The exit status: 0 done (relationship:
// active), 1 refused or none, 3 no answer from HMRC.
int RunAgentCommand(VatSession &session, const AgentCommand &c, QTextStream &out,
                    const std::function<void(const QString &)> &progress);
