// neld-cli: the VAT conversation with HMRC from the command line, on the same session, settings,
// keyring and filing journal as the window. Each command family has a file of its own; the
// commands are listed in Commands.cpp. See docs/command-line.md.
#include <QCoreApplication>
#include <QGuiApplication>
#include <csignal>
#include <memory>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Interruptions.h"
#include "cli/Output.h"
#include "cli/SettingsChecks.h"
#include "engine/Clients.h"
#include "engine/StateFiles.h"
#include "utils/Settings.h"

using namespace cli;

int main(int argc, char **argv) {
  // A browser or LibreOffice closing its end of a pipe must not end the program mid-filing.
  std::signal(SIGPIPE, SIG_IGN);
  Interruptions::instance().install();
  // Screens are read where there is a display; without one the tool runs on the core alone.
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  std::unique_ptr<QCoreApplication> app;
  if (display)
    app = std::make_unique<QGuiApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("NELD"));

  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  Options o;
  if (const int early = parse(args, o); early >= 0) {
    if (!outputWritten()) return kOutputFailed;
    return early == kHelpShown ? kOk : early;
  }

  Settings settings;
  for (const QString &line : settings.prepareFile()) progress(line);
  // Who files: --agent, or the setting [user] type=agent.
  if (!o.agent) o.agent = AgentFromSettings(settings);
  if ((o.command == QLatin1String("login") || o.command == QLatin1String("logout")) && !o.agent && o.vrns.isEmpty())
    return usage(o.command + QStringLiteral(" needs --vrn (or --agent)"));
  for (const QString &line : PrepareStateFiles(settings)) progress(line);
  int status = o.command == QLatin1String("logout") ? -1 : checkSettings(settings, o);
  if (status < 0) status = commandNamed(o.command)->run(settings, o);
  err().flush();
  // What a script reads must have arrived whole: a failed write (a full disk, a closed pipe) is
  // the run's failure where nothing else went wrong; a refusal, no answer or an unsaved receipt
  // keep their own status. Either way the outcome is then told on standard error.
  if (!outputWritten()) {
    tellOutcomesOnStandardError();
    if (status == kOk) status = kOutputFailed;
  }
  // A signal that came during a filing: the outcome has been reported, the workbook and its
  // LibreOffice are closed; the status says the tool was interrupted.
  if (const int sig = Interruptions::instance().pending()) return Interruptions::statusOf(sig);
  return status;
}
