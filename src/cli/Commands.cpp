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
      {"submit", "submit PERIOD (--workbook FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json) [--declare]",
       "neld-cli [--sandbox] --vrn N [--json] submit PERIOD (--workbook FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json) [--declare]",
       "Files the return of one period for one VAT number. The figures and the legal declaration are\n"
       "shown (on standard error with --json) and \"I confirm\" must be typed, unless --declare is given.\n"
       "An unattended run uses the filing sign-in kept by \"login --write\".",
       {{"--workbook", "FILE"}, {"--figures", "FILE"}, {"--gnucash", "BOOK"}, {"--accounts", "MAP.json"}, {"--declare", ""},
        {"--from", "D"}, {"--to", "D"}}, 1,
       &RunSubmit},
      {"figures",
       "figures PERIOD --gnucash BOOK --accounts MAP.json   a period's figures from a GnuCash book, each box's accounts",
       "neld-cli [--sandbox] --vrn N [--json] figures (PERIOD | --start D --end D) --gnucash BOOK --accounts MAP.json",
       "The nine figures a period's return would file from a GnuCash book (read only, never written),\n"
       "and for each box its accounts with their totals and the number of splits. The period's dates\n"
       "come from HMRC's obligation PERIOD, or from --start and --end (YYYY-MM-DD). Nothing is filed.",
       {{"--gnucash", "BOOK"}, {"--accounts", "MAP.json"}, {"--start", "D"}, {"--end", "D"}, {"--from", "D"}, {"--to", "D"}}, 1,
       &RunGnuCashFigures},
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
