// The commands of neld-cli, one row each: its help and the function that runs it. A new command
// is a file of its own with its run function, and a row in Commands.cpp.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class Settings;

namespace cli {

struct Options;
using Run = int (*)(Settings &, const Options &);

// An option of a command: its name, and what it takes ("" for a flag, e.g. "FILE").
struct CommandOption {
  QString name;
  QString value;
};

struct Command {
  const char *name;
  const char *usageLine; // the line of the usage's Commands list, after the name
  const char *synopsis;
  const char *text;
  std::vector<CommandOption> options; // the command's own options
  int positional;                     // how many arguments it takes
  Run run;
  bool takesOption(const QString &option) const;
};

const std::vector<Command> &Commands();
const Command *commandNamed(const QString &name);
// An option some command takes (nullptr: none does).
const CommandOption *commandOption(const QString &name);

// The usage of the tool, as neld-cli --help prints it.
QString usageText();
// The help of one command on standard output.
void commandHelp(const Command &c);

// The run functions, each in the file of its family.
int RunRetrieval(Settings &, const Options &); // Retrieval.cpp: obligations, liabilities, payments
int RunView(Settings &, const Options &);      // Retrieval.cpp
int RunAccount(Settings &, const Options &);   // Account.cpp: penalties, financial-details, information
int RunSubmit(Settings &, const Options &);    // Submit.cpp
int RunFigures(Settings &, const Options &);   // Figures.cpp
int RunSignInOut(Settings &, const Options &); // SignIn.cpp: login, logout
int RunTestUser(Settings &, const Options &);  // Sandbox.cpp
int RunCheckHeaders(Settings &, const Options &); // Sandbox.cpp
int RunGnuCashFigures(Settings &, const Options &); // GnuCash.cpp: figures from a GnuCash book
int RunAgents(Settings &, const Options &);    // AgentCommands.cpp: invite, invitations, cancel-invitation, relationship, deauthorise

} // namespace cli
