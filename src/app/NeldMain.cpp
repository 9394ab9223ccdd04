// NELD: the program's entry. Creates the main window and runs the message loop.
#include <QSessionManager>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "app/MTD.h"
#include "app/NeldApplication.h"
#include "app/QtPrompter.h"
#include "app/SettingsDialog.h"

namespace {
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalsSeen = 0;

void onSignal(int sig) {
  // The first signal asks the window to close without questions (the run in progress is stopped, a
  // filing in flight is waited for); a second one closes without waiting for even that, still
  // through the close routine (journal, workbook, LibreOffice). Only a third, when the close
  // routine itself does not end, ends the program at once.
  signalsSeen = signalsSeen + 1;
  if (signalsSeen > 2) _exit(128 + sig);
  const char c = char(signalsSeen);
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

bool haveDisplay() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
// The lock that keeps a second copy from starting (it would race the first for the device id,
// the loopback port and the workbook).
QString lockPath() {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
    dir = QDir::tempPath() + "/NELD-" + QString::number(::getuid());
    if (QDir().mkpath(dir))
      QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return dir + "/NELD.lock";
}

bool wantsSettings(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (QString::fromLocal8Bit(argv[i]).toLower() == "--settings") return true;
  return false;
}
} // namespace

int NeldMain(int argc, char **argv) {
  // A peer that closes its end of a pipe or socket (LibreOffice's UNO pipe) must give an error the
  // caller reports, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  if (wantsSettings(argc, argv)) {
    // Prints (and on first use writes) the settings file, then shows the settings dialog where
    // there is a desktop to show it on. Without one the name printed is the answer.
    Settings settings;
    for (const QString &line : settings.prepareFile()) std::fprintf(stderr, "%s\n", qPrintable(line));
    std::printf("%s\n", qPrintable(settings.filePath()));
    std::fflush(stdout);
    if (!haveDisplay() || qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") return 0;
    QApplication app(argc, argv);
    app.setApplicationName("NELD");
    app.setOrganizationName("NELD");
    for (const QString &line : RunSettingsDialog(settings, nullptr, [](QDialog &d) { return d.exec(); }))
      std::printf("%s\n", qPrintable(line));
    return 0;
  }
  if (!haveDisplay()) {
    std::fprintf(stderr, "NELD needs a graphical display. Start it from a desktop session, "
                         "or set QT_QPA_PLATFORM=offscreen to run it without one.\n");
    return 2;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // the sign-in window's web engine needs it
  NeldApplication app(argc, argv);
  app.setApplicationName("NELD");
  app.setOrganizationName("NELD");

  QLockFile instance(lockPath());
  if (!instance.tryLock(0)) {
    const QString text = QStringLiteral("A copy of NELD is already running. Use its window, or close it before "
                                        "starting another.");
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (QGuiApplication::platformName() != "offscreen") QMessageBox::information(nullptr, "NELD", text);
    return 3;
  }

  auto settings = std::make_shared<Settings>();
  const QStringList settingsNotes = settings->prepareFile();
  for (const QString &line : settingsNotes) std::fprintf(stderr, "%s\n", qPrintable(line));

  auto prompter = std::make_shared<QtPrompter>();
  FormEnvironment env;
  env.arguments = app.arguments().mid(1);
  env.prompter = prompter;
  env.clock = std::make_shared<Clock>();
  env.settings = settings;
  TForm2 window(env);
  prompter->setParent(&window);
  app.setErrorHook([&window](QObject *sender, const QString &message) { window.ApplicationEvents1Exception(sender, message); });

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
      char c = 0;
      if (::read(signalPipe[0], &c, 1) != 1) return;
      window.requestUnattendedClose(/*urgent=*/c > 1);
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART; // a read in progress (LibreOffice's pipe) is not cut short
    sigemptyset(&sa.sa_mask);
    // SIGHUP: the terminal or remote session that started the program has gone.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  }

  // The session ending (logout, shutdown) closes the program as a signal does: nobody is there to answer.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager &) { window.requestUnattendedClose(); }, Qt::DirectConnection);

  window.FormCreate();
  for (const QString &line : settingsNotes) window.addLine(line);
  window.show();
  window.FormActivate();
  return app.exec();
}
