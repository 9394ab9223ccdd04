#include "cli/Commands.h"

#include "cli/Output.h"

namespace cli {

bool Command::takesOption(const QString &option) const {
  for (const CommandOption &c : options)
    if (c.name == option) return true;
  return false;
}

const std::vector<Command> &Commands() {
  static const std::vector<Command> all{
      {"obligations", "obligations [--from YYYY-MM-DD --to YYYY-MM-DD] [--open]",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] obligations [--from D --to D] [--open]",
       "The VAT periods HMRC holds for each VAT number: start, end, due date, open or fulfilled.\n"
       "--from and --to (YYYY-MM-DD, not after today) choose the range, at most 366 days;\n"
       "the default is the year to today. --open shows only the open ones.",
       {{"--from", "D"}, {"--to", "D"}, {"--open", ""}}, 0, &RunRetrieval},
      {"liabilities", "liabilities [--from YYYY-MM-DD --to YYYY-MM-DD]",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] liabilities [--from D --to D]",
       "What each business owes HMRC. The range is at most 365 days, from 2017-12-01 on.",
       {{"--from", "D"}, {"--to", "D"}}, 0, &RunRetrieval},
      {"payments", "payments [--from YYYY-MM-DD --to YYYY-MM-DD]",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] payments [--from D --to D]",
       "What each business has paid HMRC. The range is at most 365 days, from 2017-12-01 on.",
       {{"--from", "D"}, {"--to", "D"}}, 0, &RunRetrieval},
      {"view", "view PERIOD                  a return already filed, by its period key",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] view PERIOD",
       "A return already filed, by its period key (as the obligations show it).", {}, 1, &RunView},
      {"penalties",
       "penalties                    late-submission points and penalties, late-payment penalties (24 months)",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] penalties",
       "Late-submission points and penalties and late-payment penalties of the last 24 months,\n"
       "with the charge reference of each penalty that has one.",
       {}, 0, &RunAccount},
      {"financial-details", "financial-details CHARGE     the charge behind a penalty, by its charge reference",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] financial-details CHARGE",
       "The charge behind a penalty, by its charge reference (as penalties shows it): amounts,\n"
       "dates and what is outstanding.",
       {}, 1, &RunAccount},
      {"information", "information                  the business's registration facts as HMRC holds them",
       "neld-cli [--sandbox] --vrn N... [--json|--jsonl] information",
       "The business's registration facts as HMRC holds them.", {}, 0, &RunAccount},
      {"submit", "submit PERIOD (--workbook FILE [--map MAP.json] | --csv FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json) [--declare]",
       "neld-cli [--sandbox] --vrn N [--json] submit PERIOD (--workbook FILE [--map MAP.json] | --csv FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json) [--declare]",
       "Files the return of one period for one VAT number. The figures and the legal declaration are\n"
       "shown (on standard error with --json) and \"I confirm\" must be typed, unless --declare is given.\n"
       "The figures come from the program's template (--workbook), a workbook of your own layout by\n"
       "its map (--workbook with --map), a CSV of periods (--csv) or a figures file (--figures). A\n"
       "mapped workbook or a CSV is read again just before sending; if it changed, nothing is sent.\n"
       "An unattended run uses the filing sign-in kept by \"login --write\".",
       {{"--workbook", "FILE"}, {"--map", "FILE"}, {"--csv", "FILE"}, {"--figures", "FILE"}, {"--gnucash", "BOOK"}, {"--accounts", "MAP.json"}, {"--declare", ""},
        {"--from", "D"}, {"--to", "D"}},
       1, &RunSubmit},
      {"figures", "figures PERIOD (--workbook FILE [--map MAP.json] | --csv FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json)",
       "neld-cli [--sandbox] [--vrn N] [--json] figures (PERIOD | --start D --end D) (--workbook FILE [--map MAP.json] | --csv FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json)",
       "Shows the nine figures a return of one period would be filed with, and where each came from\n"
       "(file, sheet, cell or row), without filing anything and without starting LibreOffice. The\n"
       "period's dates come from HMRC's obligations for the period key (with --vrn and the read\n"
       "sign-in), or from --start and --end (YYYY-MM-DD) in place of the key. --json gives\n"
       "{\"figures\": {member: text}, \"source\": {...}}. Exit status 1 when the figures cannot be read or\n"
       "HMRC would refuse them (box 3 or box 5 disagreeing with the others). From a GnuCash book (read\n"
       "only), each box's accounts are shown with their totals and the number of splits.",
       {{"--workbook", "FILE"}, {"--map", "FILE"}, {"--csv", "FILE"}, {"--figures", "FILE"}, {"--gnucash", "BOOK"}, {"--accounts", "MAP.json"}, {"--start", "D"}, {"--end", "D"},
        {"--from", "D"}, {"--to", "D"}},
       1, &RunFigures},
      {"login", "login [--write]              sign in now and keep the sign-in (--write: the filing one too)",
       "neld-cli [--sandbox] (--vrn N... | --agent) login [--write]",
       "Signs in now and keeps the sign-in for later runs. --write signs in for filing too and keeps\n"
       "that sign-in as well, so that a scheduled run can file with nobody there.",
       {{"--write", ""}}, 0, &RunSignInOut},
      {"logout",
       "logout                       forget the kept sign-ins (an agent's one for every client: with --agent)",
       "neld-cli [--sandbox] (--vrn N... | --agent) logout", "Forgets the kept sign-ins (the filing one too).", {},
       0, &RunSignInOut},
      {"test-user", "test-user                    create a sandbox test user (with --sandbox)",
       "neld-cli --sandbox [--json] test-user", "Creates a test user in HMRC's sandbox.", {}, 0, &RunTestUser},
      {"check-headers", "check-headers                have HMRC check the fraud-prevention headers",
       "neld-cli [--sandbox] [--json] [--unattended] check-headers",
       "Has HMRC's validator check the fraud-prevention headers this run sends (for its connection\n"
       "method), and shows HMRC's feedback on the headers of the latest calls to the VAT API.",
       {}, 0, &RunCheckHeaders},
      {"invite", "invite VRN --registration-date D [--arn ARN]   ask a new client for authorisation (agents): the link",
       "neld-cli [--sandbox] [--agent] [--json] invite VRN --registration-date YYYY-MM-DD [--arn ARN]",
       "Asks HMRC for a request to the client with this VAT number to authorise you, with the client's\n"
       "VAT registration date as HMRC's check. Prints the link to send the client, the request's id and\n"
       "the day it expires (21 days on). A request already pending for the client is shown again (exit 1).\n"
       "--arn gives your agent services account number (else the setting [user] arn).",
       {{"--registration-date", "D"}, {"--arn", "ARN"}}, 1, &RunAgents},
      {"invitations", "invitations [--arn ARN]      your requests for authorisation of the last 30 days, with their status",
       "neld-cli [--sandbox] [--agent] [--json] invitations [--arn ARN]",
       "Your requests for authorisation of the last 30 days: id, status (Pending, Accepted, Rejected,\n"
       "Expired, Cancelled, Deauthorised), when made, when they expire, and the client's link.",
       {{"--arn", "ARN"}}, 0, &RunAgents},
      {"cancel-invitation", "cancel-invitation ID [--arn ARN]   cancel a pending request for authorisation",
       "neld-cli [--sandbox] [--agent] [--json] cancel-invitation ID [--arn ARN]",
       "Cancels a pending request for authorisation, by its id (as invitations shows it).", {{"--arn", "ARN"}}, 1,
       &RunAgents},
      {"relationship", "relationship VRN --registration-date D [--arn ARN]   whether the client has authorised you",
       "neld-cli [--sandbox] [--agent] [--json] relationship VRN --registration-date YYYY-MM-DD [--arn ARN]",
       "Whether the client with this VAT number has authorised you: exit status 0 when the authorisation\n"
       "is active, 1 when there is none.",
       {{"--registration-date", "D"}, {"--arn", "ARN"}}, 1, &RunAgents},
      {"deauthorise", "deauthorise VRN [--arn ARN]  end your authorisation by a client",
       "neld-cli [--sandbox] [--agent] [--json] deauthorise VRN [--arn ARN]",
       "Ends your authorisation by the client with this VAT number: you can no longer retrieve or file\n"
       "its returns until the client authorises you again.",
       {{"--arn", "ARN"}}, 1, &RunAgents},
  };
  return all;
}

const Command *commandNamed(const QString &name) {
  for (const Command &c : Commands())
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

const CommandOption *commandOption(const QString &name) {
  for (const Command &c : Commands())
    for (const CommandOption &option : c.options)
      if (option.name == name) return &option;
  return nullptr;
}

QString usageText() {
  QString text = QStringLiteral(
      "Usage: neld-cli [--sandbox] [--agent] [--vrn N]... [--clients FILE] [--json | --jsonl] [--unattended | --attended]\n"
      "                COMMAND [ARGUMENTS]\n"
      "       neld-cli help [COMMAND]    neld-cli COMMAND --help    neld-cli --version\n"
      "\n"
      "Commands:\n");
  for (const Command &c : Commands()) text += QStringLiteral("  ") + QString::fromUtf8(c.usageLine) + QLatin1Char('\n');
  text += QStringLiteral(
      "\n"
      "Options:\n"
      "  --sandbox     HMRC's sandbox instead of the live service\n"
      "  --agent       file as an agent (also the setting [user] type=agent): one sign-in serves every client\n"
      "  --vrn N       the VAT number (nine digits); repeat it for several clients (not with submit)\n"
      "  --clients FILE  the clients' VAT numbers, one a line ('#' starts a comment), beside any --vrn\n"
      "  --json        one JSON document on standard output instead of tables\n"
      "  --jsonl       one JSON object per line on standard output, one per VAT number as each is done\n"
      "  --declare     accept the declaration without typing \"I confirm\" (it is written to the log and the journal)\n"
      "  --unattended  nobody is there: no browser is opened (a missing sign-in ends the run) and the\n"
      "                fraud-prevention headers say BATCH_PROCESS_DIRECT; the default when standard input\n"
      "                is not a terminal\n"
      "  --attended    a person is there although standard input is not a terminal\n"
      "\n"
      "Exit status: 0 done, 1 refused (by HMRC or by a check here), 2 wrong usage,\n"
      "3 no answer from HMRC (also a server error or a rate limit that outlasted the retries,\n"
      "or a filing turned away by the rate limit), or a filing whose outcome is unknown (retrieve\n"
      "the obligations before filing again), 4 filed, but the receipt could not be saved in the\n"
      "filing journal (it is printed on standard error: keep it), 5 standard output could not\n"
      "be written (in a run that otherwise went well; the outcome is told on standard error); 130 interrupted\n"
      "(Ctrl-C), 143 ended by SIGTERM or SIGHUP (a filing in flight is waited for first).\n");
  return text;
}

void commandHelp(const Command &c) {
  out() << "Usage: " << c.synopsis << "\n\n" << c.text << "\n\nThe options of every command are listed by neld-cli --help.\n";
}

} // namespace cli
