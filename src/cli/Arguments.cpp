#include "cli/Arguments.h"

#include <QRegularExpression>
#include <unistd.h>

#include "cli/AgentCommands.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "engine/Clients.h"
#include "engine/AnswerChecks.h"
#include "utils/utils.h"

namespace cli {

int usage(const QString &problem) {
  if (!problem.isEmpty()) err() << "neld-cli: " << printable(problem) << "\n\n";
  err() << usageText();
  err().flush();
  return kUsage;
}

namespace {

// The help asked for: "help", "help COMMAND", "COMMAND --help".
int showHelp(const Options &o, bool asked) {
  if (o.command == QLatin1String("help")) {
    if (o.positional.isEmpty()) {
      out() << usageText();
      return kHelpShown;
    }
    const Command *c = o.positional.size() == 1 ? commandNamed(o.positional.first()) : nullptr;
    if (!c) return usage(QStringLiteral("help takes one command name: help ") + o.positional.join(QLatin1Char(' ')));
    commandHelp(*c);
    return kHelpShown;
  }
  if (!asked) return -1;
  if (const Command *command = commandNamed(o.command)) commandHelp(*command);
  else out() << usageText();
  return kHelpShown;
}

// The range HMRC is asked for: by default the year to today. HMRC holds nothing after today; a
// reversed range, or one longer than HMRC takes for the call, is refused before anything is sent.
int checkRange(Options &o) {
  const QDate today = QDate::currentDate();
  for (const auto &[name, d] : {std::pair{"--from", o.from}, std::pair{"--to", o.to}})
    if (d.isValid() && d > today)
      return usage(QStringLiteral("%1 %2 is in the future: HMRC holds nothing after today (%3)")
                       .arg(QLatin1String(name), d.toString(Qt::ISODate), today.toString(Qt::ISODate)));
  const bool financial = o.command == QLatin1String("liabilities") || o.command == QLatin1String("payments");
  const int longest = financial ? 365 : 366;
  const QDate earliest(2017, 12, 1); // HMRC's first date for liabilities and payments
  if (!o.to.isValid()) o.to = today;
  if (!o.from.isValid()) {
    o.from = o.to.addDays(-qMin(365, longest));
    if (financial && o.from < earliest) o.from = qMin(earliest, o.to);
  }
  if (o.from > o.to) return usage(QStringLiteral("--from is after --to"));
  if (financial && o.from < earliest)
    return usage(QStringLiteral("HMRC holds %1 from 2017-12-01 on: --from %2 is earlier").arg(o.command, o.from.toString(Qt::ISODate)));
  if (o.from.daysTo(o.to) > longest)
    return usage(QStringLiteral("the range is %1 days long: HMRC accepts at most %2 for %3")
                     .arg(o.from.daysTo(o.to))
                     .arg(longest)
                     .arg(o.command));
  return -1;
}

// What the command asks for against what its row says it takes.
int checkCommand(Options &o) {
  const Command *command = commandNamed(o.command);
  if (o.command.isEmpty()) return usage(QStringLiteral("no command given"));
  if (!command) return usage(QStringLiteral("unknown command ") + o.command);
  if (o.unattended && o.attended) return usage(QStringLiteral("--unattended and --attended exclude each other"));
  for (const QString &given : o.given)
    if (!command->takesOption(given)) return usage(QStringLiteral("%1 takes no %2").arg(o.command, given));
  if (o.positional.size() > command->positional)
    return usage(QStringLiteral("%1 does not take \"%2\"").arg(o.command, o.positional.at(command->positional)));
  if (AgentCommandNames().contains(o.command)) return checkAgentCommand(o);
  const bool charge = o.command == QLatin1String("financial-details");
  // figures takes the period's dates (--start, --end) in place of its key.
  const bool datesForKey = o.command == QLatin1String("figures") && (o.has(QStringLiteral("--start")) || o.has(QStringLiteral("--end")));
  if (o.positional.size() < command->positional && !datesForKey)
    return usage(o.command + (charge ? QStringLiteral(" needs one charge reference") : QStringLiteral(" needs one period key")));
  for (const QString &p : o.positional)
    if (p.trimmed().isEmpty())
      return usage(charge ? QStringLiteral("the charge reference is empty") : QStringLiteral("the period key is empty"));
  const bool signInOut = o.command == QLatin1String("login") || o.command == QLatin1String("logout");
  const bool agentSignIn = o.agent && signInOut;
  const bool needsVrn = o.command != QLatin1String("test-user") && o.command != QLatin1String("check-headers") && !agentSignIn;
  // login and logout without --vrn may still be an agent's through the setting [user] type, which
  // is read with the settings: checked there.
  if (needsVrn && o.vrns.isEmpty() && !signInOut && !datesForKey) return usage(o.command + QStringLiteral(" needs --vrn"));
  if (!needsVrn && !agentSignIn && !o.vrns.isEmpty()) return usage(o.command + QStringLiteral(" takes no --vrn"));
  o.vrns.removeDuplicates();
  return -1;
}

} // namespace

int parse(const QStringList &args, Options &o) {
  bool help = false, json = false;
  QStringList valuesGiven; // an option with a value is given once: a second one is never settled by taking the last
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    auto value = [&](QString &into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    const bool once = a == QLatin1String("--from") || a == QLatin1String("--to") || a == QLatin1String("--workbook") ||
                      a == QLatin1String("--figures") || (commandOption(a) && !commandOption(a)->value.isEmpty());
    if (once && valuesGiven.contains(a)) return usage(QStringLiteral("%1 is given more than once: give it once").arg(a));
    if (once) valuesGiven << a;
    QString v;
    if (a == QLatin1String("--sandbox")) o.sandbox = true;
    else if (a == QLatin1String("--json")) o.json = json = true;
    else if (a == QLatin1String("--jsonl")) o.json = o.jsonl = true;
    else if (a == QLatin1String("--unattended")) o.unattended = true;
    else if (a == QLatin1String("--attended")) o.attended = true;
    else if (a == QLatin1String("--open") || a == QLatin1String("--declare") || a == QLatin1String("--write")) {
      o.given << a;
      (a == QLatin1String("--open") ? o.open : a == QLatin1String("--declare") ? o.declare : o.write) = true;
    } else if (a == QLatin1String("--agent")) {
      o.agent = true;
    } else if (a == QLatin1String("--clients")) {
      if (!value(v)) return usage(QStringLiteral("--clients needs a file"));
      QStringList problems;
      const QStringList listed = ReadClientsFile(v, &problems);
      if (!problems.isEmpty()) return usage(QStringLiteral("the clients file %1: %2").arg(v, problems.join(QStringLiteral("; "))));
      if (listed.isEmpty()) return usage(QStringLiteral("the clients file %1 names no VAT number").arg(v));
      o.vrns << listed;
    } else if (a == QLatin1String("--vrn")) {
      if (!value(v)) return usage(QStringLiteral("--vrn needs a VAT number"));
      // Exactly nine digits: no sign, no blanks, no GB prefix.
      static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{9}$"));
      if (!nineDigits.match(v).hasMatch()) return usage(QStringLiteral("\"%1\" is not a VAT number (nine digits)").arg(v));
      o.vrns << v;
    } else if (a == QLatin1String("--from") || a == QLatin1String("--to")) {
      o.given << a;
      if (!value(v)) return usage(a + QStringLiteral(" needs a date (YYYY-MM-DD)"));
      const QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
      if (!d.isValid() || !IsIsoDate(v)) return usage(QStringLiteral("\"%1\" is not a date (YYYY-MM-DD)").arg(v));
      (a == QLatin1String("--from") ? o.from : o.to) = d;
    } else if (a == QLatin1String("--workbook") || a == QLatin1String("--figures")) {
      o.given << a;
      QString &into = a == QLatin1String("--workbook") ? o.workbook : o.figures;
      if (!value(into) || into.isEmpty()) return usage(a + QStringLiteral(" needs a file"));
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      help = true;
    } else if (a == QLatin1String("--version")) {
      out() << "neld-cli " << NELD_VERSION_STRING << '\n';
      return kHelpShown;
    } else if (const CommandOption *own = commandOption(a)) {
      // An option of a command's row with no member of its own: kept by name.
      o.given << a;
      if (!own->value.isEmpty() && (!value(v) || v.isEmpty()))
        return usage(QStringLiteral("%1 needs %2").arg(a, own->value));
      o.values[a] = own->value.isEmpty() ? QString() : v;
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      return usage(QStringLiteral("unknown option ") + a);
    } else if (o.command.isEmpty()) {
      o.command = a;
    } else {
      o.positional << a;
    }
  }
  if (const int shown = showHelp(o, help); shown >= 0) return shown;
  if (json && o.jsonl) return usage(QStringLiteral("--json and --jsonl exclude each other: give one"));
  if (const int wrong = checkCommand(o); wrong >= 0) return wrong;
  // Nobody there: asked for, or no terminal on standard input (a scheduled job).
  if (!o.attended && !::isatty(STDIN_FILENO)) o.unattended = true;
  return checkRange(o);
}

} // namespace cli
