// NELD: the program's entry. Creates the main window and runs the message loop.
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "app/MTD.h"
#include "app/NeldApplication.h"
#include "app/QtPrompter.h"

namespace {
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalsSeen = 0;

void onSignal(int) {
  // The first signal asks the window to close as the close box would; a second one ends at once.
  signalsSeen = signalsSeen + 1;
  if (signalsSeen > 1) _exit(128 + SIGTERM);
  const char c = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

bool haveDisplay() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
} // namespace

int main(int argc, char **argv) {
  // A peer that closes its end of a pipe or socket (LibreOffice's UNO pipe) must give an error the
  // caller reports, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  if (!haveDisplay()) {
    std::fprintf(stderr, "NELD needs a graphical display. Start it from a desktop session, "
                         "or set QT_QPA_PLATFORM=offscreen to run it without one.\n");
    return 2;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the sign-in window's web engine needs it
  NeldApplication app(argc, argv);
  app.setApplicationName("NELD");
  app.setOrganizationName("NELD");

  auto prompter = std::make_shared<QtPrompter>();
  FormEnvironment env;
  env.arguments = app.arguments().mid(1);
  env.prompter = prompter;
  env.clock = std::make_shared<Clock>();
  env.settings = std::make_shared<Settings>();
  TForm2 window(env);
  prompter->setParent(&window);
  app.setErrorHook([&window](QObject *sender, const QString &message) { window.ApplicationEvents1Exception(sender, message); });

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
      char c;
      [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
      window.requestUnattendedClose();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }

  // The session ending (logout, shutdown) closes the program as a signal does: nobody is there to answer.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager &) { window.requestUnattendedClose(); }, Qt::DirectConnection);

  window.FormCreate();
  window.show();
  window.FormActivate();
  return app.exec();
}
