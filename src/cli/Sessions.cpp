#include "cli/Sessions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSize>
#include <QTimer>
#include <QFile>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/Arguments.h"
#include "cli/Interruptions.h"
#include "cli/Output.h"
#include "utils/Settings.h"

namespace cli {

namespace {

// Starts the browser program with the address as one argument (no shell reads it) and leaves it
// running on its own. Its standard output goes to the tool's standard error, never into the
// tool's own output, and as the very same open file: nothing is reopened, truncated or written
// at an offset of its own, so a log the user appends to keeps every line.
bool startBrowser(const QStringList &command) {
  std::vector<QByteArray> words;
  for (const QString &w : command) words.push_back(QFile::encodeName(w));
  std::vector<char *> argv;
  for (QByteArray &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_init(&attributes);
  // A session of its own: a Ctrl-C meant for the tool does not close the user's browser.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return false;
  // Reaped whenever it ends, without holding up the sign-in.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

// The sign-in in the system browser: the address is shown and handed to the browser program of
// the settings; the loopback server takes the code and ends the wait.
class BrowserSignIn : public SignInSeam {
public:
  BrowserSignIn(QString browser, int timeoutMs) : browser_(std::move(browser)), timeoutMs_(timeoutMs) {}
  void run(const QUrl &authorizeUrl, const std::function<bool(const QString &)> &) override {
    const QString url = authorizeUrl.toString(QUrl::FullyEncoded);
    progress(QStringLiteral("Sign in to HMRC in your browser. If it does not open, open this address yourself:"));
    err() << "  " << url << Qt::endl;
    QStringList command = QProcess::splitCommand(browser_);
    if (!command.isEmpty() && !startBrowser(command << url))
      progress(QStringLiteral("The browser (%1, the setting [oauth] browser) could not be started.").arg(command.first()));
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop_, &QEventLoop::quit);
    limit.start(timeoutMs_);
    loop_.exec();
    if (!limit.isActive()) progress(QStringLiteral("No sign-in came back within %1 seconds.").arg(timeoutMs_ / 1000));
  }
  void close() override { QTimer::singleShot(0, &loop_, &QEventLoop::quit); }

private:
  QString browser_;
  int timeoutMs_;
  QEventLoop loop_;
};

// The size in pixels of the terminal the tool runs in, where the terminal tells it (many do not:
// then it is empty).
QSize terminalPixelSize() {
  struct winsize ws {};
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO})
    if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0)
      return QSize(ws.ws_xpixel, ws.ws_ypixel);
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return {};
  QSize size;
  if (::ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0) size = QSize(ws.ws_xpixel, ws.ws_ypixel);
  ::close(tty);
  return size;
}

// What an unattended run says when it would need a browser to sign in.
QString unattendedSignIn(const Options &o, const QString &vrn, VatScope scope) {
  const QString filing = scope == VatScope::Write ? QStringLiteral("filing ") : QString();
  const QString mode = o.sandbox ? QStringLiteral("sandbox") : QStringLiteral("live");
  const QString sandbox = o.sandbox ? QStringLiteral(" --sandbox") : QString();
  const QString write = scope == VatScope::Write ? QStringLiteral(" --write") : QString();
  if (o.agent)
    return QStringLiteral("this run is unattended, so no browser is opened to sign in, and no agent's %1sign-in is "
                          "kept in %2 mode. Sign in once at a terminal with: neld-cli%3 --agent login%4")
        .arg(filing, mode, sandbox, write);
  return QStringLiteral("this run is unattended, so no browser is opened to sign in, and no %1sign-in is kept for "
                        "VAT number %2 in %3 mode. Sign in once at a terminal with: neld-cli%4 --vrn %2 login%5")
      .arg(filing, vrn, mode, sandbox, write);
}

} // namespace

std::unique_ptr<VatSession> makeSession(Settings &settings, const Options &o, const QString &vrn) {
  auto s = std::make_unique<VatSession>(settings, SessionConfig{});
  s->hooks.line = [](const QString &line) { progress(line); };
  s->hooks.problem = [](const QString &text) { progress(text); };
  s->hooks.step = [](const QString &note) {
    if (note != QLatin1String("Contacting HMRC…")) progress(note); // each command says what it asks for
  };
  // After a signal that waits for a filing, no further call and no sign-in.
  s->hooks.stopRequested = [] { return Interruptions::instance().pending() != 0; };
  const bool unattended = o.unattended;
  s->hooks.deviceFacts = [unattended](DeviceFacts &f) {
    // Nobody there: a batch process, which has no screens or window to tell of.
    if (unattended) {
      f.connectionMethod = kBatchProcessDirect;
      return;
    }
    // Screens are known where there is a display; the window is the terminal's, where it tells
    // its size in pixels.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
      for (QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        f.screens.append({qRound(screen->geometry().width() * ratio), qRound(screen->geometry().height() * ratio),
                          ratio, screen->depth()});
      }
    const QSize window = terminalPixelSize();
    f.windowWidth = window.width();
    f.windowHeight = window.height();
  };
  if (unattended) s->hooks.signInUnavailable = [&o, vrn](VatScope scope) { return unattendedSignIn(o, vrn, scope); };
  s->config() = SessionConfig::FromSettings(settings, s->tokens(), o.sandbox, s->hooks.line);
  s->config().agent = o.agent;
  s->config().vrn = vrn;
  const int timeout = qEnvironmentVariableIntValue("NELD_CLI_SIGNIN_TIMEOUT");
  s->seam = std::make_shared<BrowserSignIn>(settings.value(QStringLiteral("oauth"), QStringLiteral("browser")),
                                            timeout > 0 ? timeout * 1000 : 300000);
  s->resetFrame();
  return s;
}

VatSession *sessionFor(Settings &settings, const Options &o, const QString &vrn, std::unique_ptr<VatSession> &agentSession,
                       std::unique_ptr<VatSession> &own) {
  if (!o.agent) {
    own = makeSession(settings, o, vrn);
    return own.get();
  }
  if (!agentSession) agentSession = makeSession(settings, o, vrn);
  agentSession->setIdentity(o.sandbox, vrn);
  return agentSession.get();
}

} // namespace cli
