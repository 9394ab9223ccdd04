// neld-cli: the VAT conversation with HMRC from the command line, on the same session, settings,
// keyring and filing journal as the window. See the README's "Command line" section.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSize>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/GnuCashFigures.h"
#include "api/core/LiabilitiesModel.h"
#include "engine/Account.h"
#include "engine/Clients.h"
#include "engine/StateFiles.h"
#include "engine/TokenStore.h"
#include "engine/AnswerChecks.h"
#include "engine/VatSession.h"
#include "spreadsheet/core/SpreadsheetLink.h"
#include "spreadsheet/core/WorkbookReturn.h"
#include "submission/core/ReturnCore.h"
#include "utils/Settings.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

namespace {

// Exit statuses.
constexpr int kOk = 0, kRefused = 1, kUsage = 2, kNoConnection = 3;
constexpr int kReceiptNotSaved = 4; // filed, but the receipt could not be written to the journal
constexpr int kOutputFailed = 5;    // standard output could not be written
constexpr int kHelpShown = 100; // parse(): the usage was asked for and printed; the tool ends with kOk

const char *const kUsageText =
    "Usage: neld-cli [--sandbox] [--agent] [--vrn N]... [--clients FILE] [--json | --jsonl] [--unattended | --attended]\n"
    "                COMMAND [ARGUMENTS]\n"
    "       neld-cli help [COMMAND]    neld-cli COMMAND --help    neld-cli --version\n"
    "\n"
    "Commands:\n"
    "  obligations [--from YYYY-MM-DD --to YYYY-MM-DD] [--open]\n"
    "  liabilities [--from YYYY-MM-DD --to YYYY-MM-DD]\n"
    "  payments [--from YYYY-MM-DD --to YYYY-MM-DD]\n"
    "  view PERIOD                  a return already filed, by its period key\n"
    "  penalties                    late-submission points and penalties, late-payment penalties (24 months)\n"
    "  financial-details CHARGE     the charge behind a penalty, by its charge reference\n"
    "  information                  the business's registration facts as HMRC holds them\n"
    "  submit PERIOD (--workbook FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json) [--declare]\n"
    "  figures PERIOD --gnucash BOOK --accounts MAP.json   a period's figures from a GnuCash book, with\n"
    "                               each box's accounts, totals and splits (or --start D --end D for PERIOD)\n"
    "  login [--write]              sign in now and keep the sign-in (--write: the filing one too)\n"
    "  logout                       forget the kept sign-ins (an agent's one for every client: with --agent)\n"
    "  test-user                    create a sandbox test user (with --sandbox)\n"
    "  check-headers                have HMRC check the fraud-prevention headers\n"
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
    "3 no answer from HMRC (also a server error or a rate limit that outlasted the retries),\n"
    "or a filing whose outcome is unknown (retrieve the obligations before filing again),\n"
    "4 filed, but the receipt could not be saved in the filing journal (it is printed on\n"
    "standard error: keep it), 5 standard output could not be written; 130 interrupted\n"
    "(Ctrl-C), 143 ended by SIGTERM or SIGHUP (a filing in flight is waited for first).\n";

// What each command takes, for "neld-cli help COMMAND" and "COMMAND --help".
struct CommandHelp {
  const char *name;
  const char *synopsis;
  const char *text;
  QStringList options; // the command's own options
  int positional;      // how many arguments it takes
};
const std::vector<CommandHelp> &Commands() {
  static const std::vector<CommandHelp> all{
      {"obligations", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] obligations [--from D --to D] [--open]",
       "The VAT periods HMRC holds for each VAT number: start, end, due date, open or fulfilled.\n"
       "--from and --to (YYYY-MM-DD, not after today) choose the range, at most 366 days;\n"
       "the default is the year to today. --open shows only the open ones.",
       {"--from", "--to", "--open"}, 0},
      {"liabilities", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] liabilities [--from D --to D]",
       "What each business owes HMRC. The range is at most 365 days, from 2017-12-01 on.", {"--from", "--to"}, 0},
      {"payments", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] payments [--from D --to D]",
       "What each business has paid HMRC. The range is at most 365 days, from 2017-12-01 on.", {"--from", "--to"}, 0},
      {"view", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] view PERIOD",
       "A return already filed, by its period key (as the obligations show it).", {}, 1},
      {"submit", "neld-cli [--sandbox] --vrn N [--json] submit PERIOD (--workbook FILE | --figures FILE.json | --gnucash BOOK --accounts MAP.json) [--declare]",
       "Files the return of one period for one VAT number. The figures and the legal declaration are\n"
       "shown (on standard error with --json) and \"I confirm\" must be typed, unless --declare is given.\n"
       "An unattended run uses the filing sign-in kept by \"login --write\".",
       {"--workbook", "--figures", "--gnucash", "--accounts", "--declare", "--from", "--to"}, 1},
      {"figures", "neld-cli [--sandbox] --vrn N [--json] figures (PERIOD | --start D --end D) --gnucash BOOK --accounts MAP.json",
       "The nine figures a period's return would file from a GnuCash book (read only, never written),\n"
       "and for each box its accounts with their totals and the number of splits. The period's dates\n"
       "come from HMRC's obligation PERIOD, or from --start and --end (YYYY-MM-DD). Nothing is filed.",
       {"--gnucash", "--accounts", "--start", "--end", "--from", "--to"}, 1},
      {"penalties", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] penalties",
       "Late-submission points and penalties and late-payment penalties of the last 24 months,\n"
       "with the charge reference of each penalty that has one.", {}, 0},
      {"financial-details", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] financial-details CHARGE",
       "The charge behind a penalty, by its charge reference (as penalties shows it): amounts,\n"
       "dates and what is outstanding.", {}, 1},
      {"information", "neld-cli [--sandbox] --vrn N... [--json|--jsonl] information",
       "The business's registration facts as HMRC holds them.", {}, 0},
      {"login", "neld-cli [--sandbox] (--vrn N... | --agent) login [--write]",
       "Signs in now and keeps the sign-in for later runs. --write signs in for filing too and keeps\n"
       "that sign-in as well, so that a scheduled run can file with nobody there.",
       {"--write"}, 0},
      {"logout", "neld-cli [--sandbox] (--vrn N... | --agent) logout", "Forgets the kept sign-ins (the filing one too).", {}, 0},
      {"test-user", "neld-cli --sandbox [--json] test-user", "Creates a test user in HMRC's sandbox.", {}, 0},
      {"check-headers", "neld-cli [--sandbox] [--json] [--unattended] check-headers",
       "Has HMRC's validator check the fraud-prevention headers this run sends (for its connection\n"
       "method), and shows HMRC's feedback on the headers of the latest calls to the VAT API.",
       {}, 0},
  };
  return all;
}
const CommandHelp *commandNamed(const QString &name) {
  for (const CommandHelp &c : Commands())
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

// ---------------------------------------------------------------- interruptions
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, the terminal closing). Outside a filing the tool ends
// at once: the LibreOffice it started is ended by its process group, the lock files that
// LibreOffice made and its temporary profile are removed, and the status is 130 (SIGINT) or 143.
// During a filing the answer is awaited and reported first (a second signal ends at once, the
// attempt staying in the journal until the next retrieval settles it).
class Interruptions {
public:
  static Interruptions &instance() {
    static Interruptions i;
    return i;
  }
  static int statusOf(int signal) { return signal == SIGINT ? 130 : 143; }

  // From the start of main: the handler only writes the signal to a pipe; a thread of its own
  // reads it and does the work, so that the work never waits for the main thread (which may be
  // blocked in a call to LibreOffice or the network).
  void install() {
    if (::pipe(pipe_) != 0) return;
    std::thread([this] { watch(); }).detach();
    struct sigaction sa {};
    sa.sa_handler = &Interruptions::onSignal;
    sa.sa_flags = SA_RESTART; // the main thread's reads (the typed confirmation, UNO's pipe) go on
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  }

  std::shared_ptr<StartedOffices> offices() const { return offices_; }
  // A temporary LibreOffice profile (removed on interruption) and a workbook opened with it.
  void addProfile(const QString &folder, const QString &profileDir) {
    std::lock_guard<std::mutex> g(mutex_);
    profiles_.append({folder, profileDir});
  }
  void addWorkbook(const QString &path) {
    std::lock_guard<std::mutex> g(mutex_);
    workbooks_ << path;
  }

  // A filing about to be sent: false when the tool is already ending (nothing is sent then).
  bool beginFiling() {
    std::lock_guard<std::mutex> g(mutex_);
    if (ending_ || pending_) return false;
    filing_ = true;
    return true;
  }
  void endFiling() {
    std::lock_guard<std::mutex> g(mutex_);
    filing_ = false;
  }
  // The signal that came during a filing (0: none).
  int pending() const { return pending_; }

private:
  static inline int pipe_[2] = {-1, -1};
  static void onSignal(int sig) {
    const unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(pipe_[1], &c, 1);
  }
  static void say(const QString &line) {
    const QByteArray text = ("neld-cli: " + line + '\n').toLocal8Bit();
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.constData(), size_t(text.size()));
  }
  static QString nameOf(int sig) {
    return sig == SIGINT ? QStringLiteral("SIGINT") : sig == SIGHUP ? QStringLiteral("SIGHUP") : QStringLiteral("SIGTERM");
  }

  void watch() {
    unsigned char c = 0;
    while (::read(pipe_[0], &c, 1) == 1) {
      const int sig = c;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (filing_ && !pending_) {
          pending_ = sig;
          say(QStringLiteral("%1: waiting for HMRC's answer to the filing before ending (a second signal ends at once)")
                  .arg(nameOf(sig)));
          continue;
        }
        ending_ = true;
        if (filing_)
          say(QStringLiteral("%1: ending without HMRC's answer; the attempt is kept in the filing journal, and the next "
                             "retrieval of the obligations tells whether HMRC received it")
                  .arg(nameOf(sig)));
      }
      endNow(pending_ ? pending_.load() : sig);
    }
  }

  [[noreturn]] void endNow(int sig) {
    const int ended = offices_->endAll(3000);
    std::lock_guard<std::mutex> g(mutex_);
    QStringList removed;
    for (const auto &[folder, profileDir] : profiles_) {
      removed << StartedOffices::removeOwnLocks(workbooks_, profileDir);
      QDir(folder).removeRecursively();
    }
    QString line = QStringLiteral("ended by %1").arg(nameOf(sig));
    if (ended > 0) line += QStringLiteral("; its LibreOffice was ended");
    if (!removed.isEmpty()) line += QStringLiteral("; removed ") + removed.join(QStringLiteral(", "));
    say(line);
    ::_exit(statusOf(sig));
  }

  std::shared_ptr<StartedOffices> offices_ = std::make_shared<StartedOffices>();
  std::mutex mutex_;
  QList<std::pair<QString, QString>> profiles_;
  QStringList workbooks_;
  bool filing_ = false, ending_ = false;
  std::atomic<int> pending_{0};
};

QTextStream &out() {
  static QTextStream s(stdout);
  return s;
}
QTextStream &err() {
  static QTextStream s(stderr);
  return s;
}
void progress(const QString &line) { err() << "neld-cli: " << line << Qt::endl; }

struct Options {
  bool sandbox = false, json = false, jsonl = false, open = false, declare = false, write = false, agent = false;
  bool unattended = false, attended = false;
  QStringList given; // the command options given, checked against the command's own
  QStringList vrns;
  QString command;
  QStringList positional;
  QDate from, to;
  QString workbook, figures;
  QString gnucash, accounts; // a GnuCash book and its account map
  QDate start, end;          // figures: the period's dates without asking HMRC
};

int usage(const QString &problem) {
  if (!problem.isEmpty()) err() << "neld-cli: " << problem << "\n\n";
  err() << kUsageText;
  err().flush();
  return kUsage;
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
    if (!command.isEmpty()) {
      const QString program = command.takeFirst();
      // The address goes as one argument; no shell reads it. What the browser program prints goes
      // to standard error, never into the tool's own output.
      QProcess browser;
      browser.setProgram(program);
      browser.setArguments(command << url);
      browser.setStandardInputFile(QProcess::nullDevice());
      browser.setStandardOutputFile(QStringLiteral("/dev/stderr"));
      if (!browser.startDetached())
        progress(QStringLiteral("The browser (%1, the setting [oauth] browser) could not be started.").arg(program));
    }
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

// One session per VAT number, wired to the terminal.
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
  if (unattended)
    s->hooks.signInUnavailable = [&o, vrn](VatScope scope) {
      if (o.agent)
        return QStringLiteral("this run is unattended, so no browser is opened to sign in, and no agent's %1sign-in is "
                              "kept in %2 mode. Sign in once at a terminal with: neld-cli%3 --agent login%4")
            .arg(scope == VatScope::Write ? QStringLiteral("filing ") : QString(),
                 o.sandbox ? QStringLiteral("sandbox") : QStringLiteral("live"),
                 o.sandbox ? QStringLiteral(" --sandbox") : QString(),
                 scope == VatScope::Write ? QStringLiteral(" --write") : QString());
      return QStringLiteral("this run is unattended, so no browser is opened to sign in, and no %1sign-in is kept for "
                            "VAT number %2 in %3 mode. Sign in once at a terminal with: neld-cli%4 --vrn %2 login%5")
          .arg(scope == VatScope::Write ? QStringLiteral("filing ") : QString(), vrn,
               o.sandbox ? QStringLiteral("sandbox") : QStringLiteral("live"),
               o.sandbox ? QStringLiteral(" --sandbox") : QString(),
               scope == VatScope::Write ? QStringLiteral(" --write") : QString());
    };
  s->config() = SessionConfig::FromSettings(settings, s->tokens(), o.sandbox, s->hooks.line);
  s->config().agent = o.agent;
  s->config().vrn = vrn;
  const int timeout = qEnvironmentVariableIntValue("NELD_CLI_SIGNIN_TIMEOUT");
  s->seam = std::make_shared<BrowserSignIn>(settings.value(QStringLiteral("oauth"), QStringLiteral("browser")),
                                            timeout > 0 ? timeout * 1000 : 300000);
  s->resetFrame();
  return s;
}

// The session for one VAT number: a business's own, or the agent's one session (made on the first
// client) moved on to this client.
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

// The agent's sign-in that failed in this run, once one has: every further client is told it.
std::optional<CallResult> &agentSignInFailure() {
  static std::optional<CallResult> failed;
  return failed;
}
// What a call that was never sent is reported as: after the agent's sign-in failed, that failure.
const CallResult &asTold(const CallResult &r) {
  const std::optional<CallResult> &failed = agentSignInFailure();
  const bool unsent = !r.ok() && r.status == 0 &&
                      (r.statusText == QLatin1String("Not sent") || r.statusText == QLatin1String("Not signed in"));
  return failed && unsent ? *failed : r;
}

// An agent whose sign-in failed is not asked to sign in again for every further client: those
// are reported "not signed in" with the same reason.
void stopAfterFailedSignIn(const Options &o, VatSession *agentSession, const CallResult &r) {
  if (!o.agent || !agentSession || r.statusText != QLatin1String("Not signed in")) return;
  agentSession->hooks.stopRequested = [] { return true; };
  if (!agentSignInFailure()) agentSignInFailure() = static_cast<const CallResult &>(r);
}

// How a call ended, as an exit status: 3 when HMRC did not answer, or answered that it could not
// serve the call now (a server error, or its rate limit, after the retries); 1 when it refused.
int statusOf(const CallResult &given) {
  const CallResult &r = asTold(given);
  if (r.ok()) return kOk;
  if (r.statusText == QLatin1String("Not signed in")) return r.signInUnanswered ? kNoConnection : kRefused;
  if (!r.unreadable.isEmpty()) return kRefused;
  if (r.status == 0 && r.statusText != QLatin1String("Not sent")) return kNoConnection;
  if (r.status >= 500 || r.status == 429) return kNoConnection;
  return kRefused;
}
int worse(int a, int b) { return a == kNoConnection || b == kNoConnection ? kNoConnection : qMax(a, b); }

QString describe(const CallResult &given) {
  const CallResult &r = asTold(given);
  if (!r.notAuthorised.isEmpty()) return QStringLiteral("%1 %2: ").arg(r.status).arg(r.statusText) + r.notAuthorised;
  if (!r.unreadable.isEmpty()) return QStringLiteral("HMRC sent an answer this program cannot read: ") + r.unreadable;
  if (r.statusText == QLatin1String("Not signed in"))
    return r.signInProblem.isEmpty() ? QStringLiteral("not signed in") : QStringLiteral("not signed in: ") + r.signInProblem;
  if (r.statusText == QLatin1String("Not sent")) return QStringLiteral("not sent: a setting is missing (see above)");
  if (r.status == 0) return QStringLiteral("no answer from HMRC (%1)").arg(r.statusText);
  const QString said = r.authorityMessage();
  return QStringLiteral("%1 %2").arg(r.status).arg(r.statusText) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

// HMRC's errors in an answer, each with its code, message and path (null where HMRC gives none):
// the top-level one, then each of "errors".
Json authorityDetails(const QByteArray &body) {
  Json list = Json::array();
  const Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  auto add = [&list](const Json &e) {
    if (!e.is_object() || !e.contains("code") || !e["code"].is_string()) return;
    Json d{{"code", e["code"]}, {"message", nullptr}, {"path", nullptr}};
    if (e.contains("message") && e["message"].is_string()) d["message"] = e["message"];
    if (e.contains("path") && e["path"].is_string()) d["path"] = e["path"];
    list.push_back(d);
  };
  if (!j.is_object()) return list;
  add(j);
  if (j.contains("errors") && j["errors"].is_array())
    for (const Json &e : j["errors"]) add(e);
  return list;
}

Json errorJson(const CallResult &given) {
  const CallResult &r = asTold(given);
  Json e;
  e["status"] = r.status;
  e["reason"] = r.reason().toStdString();
  e["message"] = describe(r).toStdString();
  const Json details = r.status >= 400 ? authorityDetails(r.body) : Json::array();
  e["code"] = details.empty() ? Json() : details[0]["code"];
  e["details"] = details;
  return e;
}

std::string s(const QString &t) { return t.toStdString(); }
// An amount as HMRC sent it, for a table: "GBP16,990.20" (the exact text when it cannot be read).
QString shown(const QString &amount) {
  if (amount.isEmpty()) return amount;
  try {
    return FormatAmount(amount);
  } catch (const std::exception &) {
    return amount;
  }
}
Json orNull(const QString &t) { return t.isEmpty() ? Json() : Json(t.toStdString()); }

void table(const QStringList &heads, const QList<QStringList> &rows, QTextStream &to = out()) {
  QList<int> width;
  for (const QString &h : heads) width << int(h.size());
  for (const QStringList &r : rows)
    for (int i = 0; i < r.size() && i < width.size(); ++i) width[i] = qMax(width[i], int(r[i].size()));
  auto line = [&](const QStringList &cells) {
    QString text;
    for (int i = 0; i < cells.size(); ++i)
      text += i + 1 < cells.size() ? cells[i].leftJustified(width[i] + 2) : cells[i];
    to << text.trimmed() << '\n';
  };
  line(heads);
  for (const QStringList &r : rows) line(r);
  if (rows.isEmpty()) to << "(none)\n";
}

// Flushes standard output; false (told on standard error) when what was written did not all arrive.
bool outputWritten() {
  out().flush();
  const bool ok = out().status() == QTextStream::Ok && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!ok) {
    static bool told = false;
    if (!told) progress(QStringLiteral("standard output could not be written (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    told = true;
  }
  return ok;
}

// The indentation of a JSON document on standard output: none with --jsonl (one line).
int indent(const Options &o) { return o.jsonl ? -1 : 2; }

// --jsonl: the result of one VAT number as one line, written as soon as it is known, so that an
// interrupted run keeps every result it had.
void emitLine(const Options &o, const Json &item) {
  if (!o.jsonl) return;
  Json line{{"command", o.command.toStdString()}, {"mode", o.sandbox ? "sandbox" : "live"}};
  for (auto it = item.begin(); it != item.end(); ++it) line[it.key()] = it.value();
  out() << QString::fromStdString(line.dump()) << '\n';
  outputWritten();
}

void section(const Options &o, const QString &vrn) {
  static bool first = true;
  if (!first) out() << '\n';
  first = false;
  out() << "VAT number " << vrn << (o.sandbox ? " (sandbox)" : "") << '\n';
}

// ---------------------------------------------------------------- the commands over VAT numbers

// Filings whose outcome was unknown and whose period the obligations now show fulfilled: the
// return HMRC holds is fetched and kept in the journal as their proof; each is told once, on
// standard error and as {"periodKey", "start", "end", "received", "proof", "matches", "problem"}.
Json settle(VatSession &session, const std::vector<Obligation> &obligations) {
  Json list = Json::array();
  try {
    QStringList warnings;
    const std::vector<Settlement> settled = session.settleFilings(obligations, &warnings);
    for (const QString &w : warnings) progress(QStringLiteral("Filing journal: ") + w);
    for (const Settlement &st : settled) {
      progress(DescribeSettlement(st));
      list.push_back({{"periodKey", s(st.attempt.periodKey)}, {"start", s(st.attempt.periodStart)},
                      {"end", s(st.attempt.periodEnd)}, {"received", orNull(st.received)},
                      {"recorded", st.recorded}, {"proof", st.proofKept}, {"matches", st.matches},
                      {"problem", orNull(st.problem)}});
    }
  } catch (const std::exception &e) {
    progress(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
  }
  return list;
}

// One VAT number's result done: a failure told (in its JSON, and below its section for tables),
// the run's status, its --jsonl line, and an agent's failed sign-in stopping the further clients.
void finishResult(const Options &o, const QString &vrn, const CallResult &outcome, Json &item, Json &results, int &exit,
                  VatSession *agentSession) {
  if (!outcome.ok()) {
    item["error"] = errorJson(outcome);
    if (!o.json) {
      section(o, vrn);
      out() << "Failed: " << describe(outcome) << '\n';
    }
  }
  exit = worse(exit, statusOf(outcome));
  emitLine(o, item);
  results.push_back(item);
  stopAfterFailedSignIn(o, agentSession, outcome);
}

int retrieval(Settings &settings, const Options &o) {
  Json results = Json::array();
  int exit = kOk;
  // An agent's one sign-in serves every client: one session goes from client to client.
  std::unique_ptr<VatSession> agentSession;
  for (const QString &vrn : o.vrns) {
    std::unique_ptr<VatSession> own;
    VatSession *session = sessionFor(settings, o, vrn, agentSession, own);
    Json item;
    item["vrn"] = s(vrn);
    CallResult outcome;
    if (o.command == QLatin1String("obligations")) {
      progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn));
      const ObligationsResult r = session->signedIn<ObligationsResult>(
          VatScope::Read, [&] { return session->obligations(o.from, o.to); });
      outcome = r;
      Json list = Json::array();
      QList<QStringList> rows;
      for (const Obligation &ob : r.obligations) {
        if (o.open && !ob.open()) continue;
        list.push_back({{"periodKey", s(ob.periodKey)}, {"start", s(ob.start)}, {"end", s(ob.end)}, {"due", s(ob.due)},
                        {"status", s(ob.status)}, {"received", orNull(ob.received)}});
        rows << QStringList{ob.periodKey, ob.start, ob.end, ob.due, ob.open() ? QStringLiteral("open") : QStringLiteral("fulfilled"), ob.received};
      }
      if (r.ok()) {
        item["obligations"] = list;
        if (!o.json) {
          section(o, vrn);
          table({"Period", "Start", "End", "Due", "Status", "Received"}, rows);
        }
        item["settled"] = settle(*session, r.obligations);
      }
    } else if (o.command == QLatin1String("liabilities")) {
      progress(QStringLiteral("Retrieving liabilities for %1…").arg(vrn));
      const LiabilitiesResult r = session->signedIn<LiabilitiesResult>(
          VatScope::Read, [&] { return session->liabilities(o.from, o.to); });
      outcome = r;
      Json list = Json::array();
      QList<QStringList> rows;
      for (const Liability &l : r.liabilities) {
        list.push_back({{"from", s(l.from)}, {"to", s(l.to)}, {"type", s(l.type)}, {"originalAmount", orNull(l.originalAmount)},
                        {"outstandingAmount", orNull(l.outstandingAmount)}, {"due", orNull(l.due)}});
        rows << QStringList{l.from, l.to, l.type, shown(l.originalAmount), shown(l.outstandingAmount), l.due};
      }
      if (r.ok()) {
        item["liabilities"] = list;
        if (!o.json) {
          section(o, vrn);
          table({"From", "To", "Type", "Original", "Outstanding", "Due"}, rows);
        }
      }
    } else {
      progress(QStringLiteral("Retrieving payments for %1…").arg(vrn));
      const PaymentsResult r =
          session->signedIn<PaymentsResult>(VatScope::Read, [&] { return session->payments(o.from, o.to); });
      outcome = r;
      Json list = Json::array();
      QList<QStringList> rows;
      for (const Payment &p : r.payments) {
        list.push_back({{"amount", orNull(p.amount)}, {"received", orNull(p.received)}});
        rows << QStringList{shown(p.amount), p.received};
      }
      if (r.ok()) {
        item["payments"] = list;
        if (!o.json) {
          section(o, vrn);
          table({"Amount", "Received"}, rows);
        }
      }
    }
    item["ok"] = outcome.ok();
    finishResult(o, vrn, outcome, item, results, exit, agentSession.get());
  }
  if (o.json && !o.jsonl) {
    Json doc;
    doc["command"] = s(o.command);
    doc["mode"] = o.sandbox ? "sandbox" : "live";
    doc["from"] = s(o.from.toString(Qt::ISODate));
    doc["to"] = s(o.to.toString(Qt::ISODate));
    doc["results"] = results;
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  }
  return exit;
}

int view(Settings &settings, const Options &o) {
  if (o.positional.size() != 1) return usage(QStringLiteral("view needs one period key"));
  const QString period = o.positional.first();
  Json results = Json::array();
  int exit = kOk;
  std::unique_ptr<VatSession> agentSession;
  for (const QString &vrn : o.vrns) {
    std::unique_ptr<VatSession> own;
    VatSession *session = sessionFor(settings, o, vrn, agentSession, own);
    progress(QStringLiteral("Retrieving the return %1 for %2…").arg(period, vrn));
    const ViewResult r = session->signedIn<ViewResult>(VatScope::Read, [&] { return session->viewReturn(period); });
    Json item;
    item["vrn"] = s(vrn);
    item["ok"] = r.ok();
    if (r.ok()) {
      item["periodKey"] = s(r.periodKey);
      Json boxes;
      for (int i = 0; i < 9; ++i) boxes[kBoxMembers[i]] = s(r.amounts[size_t(i)]);
      item["boxes"] = boxes;
      if (!o.json) {
        section(o, vrn);
        QList<QStringList> rows;
        for (int i = 0; i < 9; ++i) rows << QStringList{QStringLiteral("Box %1").arg(i + 1), QString::fromLatin1(kBoxMembers[i]), shown(r.amounts[size_t(i)])};
        out() << "Return " << r.periodKey << '\n';
        table({"Box", "Member", "Amount"}, rows);
      }
    }
    finishResult(o, vrn, r, item, results, exit, agentSession.get());
  }
  if (o.json && !o.jsonl) out() << QString::fromStdString(Json{{"command", "view"}, {"mode", o.sandbox ? "sandbox" : "live"}, {"results", results}}.dump(2)) << '\n';
  return exit;
}

// ---------------------------------------------------------------- penalties, charges, registration
// JSON: HMRC's member names; amounts and percentages as strings of HMRC's exact decimal text,
// counts as numbers, a member HMRC did not send as null.

// A count as a JSON number (its text when it is not a whole number).
Json count(const QString &t) {
  bool ok = false;
  const qlonglong n = t.toLongLong(&ok);
  return t.isEmpty() ? Json() : ok ? Json(n) : Json(t.toStdString());
}

Json appealsJson(const std::vector<PenaltyAppeal> &appeals) {
  Json list = Json::array();
  for (const PenaltyAppeal &a : appeals) list.push_back({{"appealStatus", s(a.status)}, {"appealLevel", s(a.level)}});
  return list;
}

Json penaltiesJson(const Penalties &p) {
  Json doc;
  doc["totalisations"] = {{"lateSubmissionPenaltyTotalValue", orNull(p.lateSubmissionPenaltyTotalValue)},
                          {"penalisedPrincipalTotal", orNull(p.penalisedPrincipalTotal)},
                          {"latePaymentPenaltyPostedTotal", orNull(p.latePaymentPenaltyPostedTotal)},
                          {"latePaymentPenaltyEstimateTotal", orNull(p.latePaymentPenaltyEstimateTotal)}};
  if (p.hasLateSubmissionSummary)
    doc["lateSubmissionSummary"] = {{"activePenaltyPoints", count(p.activePoints)},
                                    {"inactivePenaltyPoints", count(p.inactivePoints)},
                                    {"regimeThreshold", count(p.threshold)},
                                    {"periodOfComplianceAchievement", s(p.complianceDate)},
                                    {"penaltyChargeAmount", s(p.chargeAmount)}};
  else
    doc["lateSubmissionSummary"] = nullptr;
  Json ls = Json::array();
  for (const LateSubmissionPenalty &x : p.lateSubmissions) {
    Json subs = Json::array();
    for (const LateSubmission &l : x.lateSubmissions)
      subs.push_back({{"lateSubmissionID", s(l.id)}, {"taxReturnStatus", s(l.taxReturnStatus)},
                      {"taxPeriodStartDate", orNull(l.periodStart)}, {"taxPeriodEndDate", orNull(l.periodEnd)},
                      {"taxPeriodDueDate", orNull(l.periodDue)}, {"returnReceiptDate", orNull(l.receiptDate)}});
    ls.push_back({{"penaltyNumber", s(x.number)}, {"penaltyOrder", s(x.order)}, {"penaltyCategory", s(x.category)},
                  {"penaltyStatus", s(x.status)}, {"penaltyCreationDate", s(x.creationDate)},
                  {"penaltyExpiryDate", s(x.expiryDate)}, {"expiryReason", orNull(x.expiryReason)},
                  {"communicationsDate", orNull(x.communicationsDate)},
                  {"frequencyAdjustmentPointIndicator", orNull(x.frequencyAdjustment)}, {"lateSubmissions", subs},
                  {"appealInformation", appealsJson(x.appeals)}, {"chargeReference", orNull(x.chargeReference)},
                  {"chargeAmount", orNull(x.chargeAmount)}, {"chargeOutstandingAmount", orNull(x.chargeOutstandingAmount)},
                  {"chargeDueDate", orNull(x.chargeDueDate)}});
  }
  doc["lateSubmissionPenalties"] = ls;
  Json lp = Json::array();
  for (const LatePaymentPenalty &x : p.latePayments) {
    Json ttp = Json::array();
    for (const TimeToPay &t : x.timeToPay)
      ttp.push_back({{"timeToPayStartDate", orNull(t.start)}, {"timeToPayEndDate", orNull(t.end)}});
    lp.push_back({{"principalChargeReference", s(x.principalChargeReference)}, {"penaltyCategory", s(x.category)},
                  {"penaltyStatus", s(x.status)}, {"penaltyAmountAccruing", s(x.amountAccruing)},
                  {"penaltyAmountPosted", s(x.amountPosted)}, {"penaltyAmountPaid", orNull(x.amountPaid)},
                  {"penaltyAmountOutstanding", orNull(x.amountOutstanding)},
                  {"latePaymentPenalty1LowerRateCalculationAmount", orNull(x.lpp1LowerRateCalculationAmount)},
                  {"latePaymentPenalty1LowerRatePercentage", orNull(x.lpp1LowerRatePercentage)},
                  {"latePaymentPenalty1HigherRateCalculationAmount", orNull(x.lpp1HigherRateCalculationAmount)},
                  {"latePaymentPenalty1HigherRatePercentage", orNull(x.lpp1HigherRatePercentage)},
                  {"latePaymentPenalty2Days", orNull(x.lpp2Days)},
                  {"latePaymentPenalty2Percentage", orNull(x.lpp2Percentage)},
                  {"penaltyChargeCreationDate", orNull(x.chargeCreationDate)},
                  {"communicationsDate", orNull(x.communicationsDate)},
                  {"penaltyChargeReference", orNull(x.chargeReference)}, {"penaltyChargeDueDate", orNull(x.chargeDueDate)},
                  {"principalChargeDocNumber", s(x.principalChargeDocNumber)},
                  {"principalChargeBillingFrom", s(x.principalChargeBillingFrom)},
                  {"principalChargeBillingTo", s(x.principalChargeBillingTo)},
                  {"principalChargeDueDate", s(x.principalChargeDueDate)},
                  {"principalChargeLatestClearing", orNull(x.principalChargeLatestClearing)}, {"timeToPay", ttp},
                  {"appealInformation", appealsJson(x.appeals)}});
  }
  doc["latePaymentPenalties"] = lp;
  return doc;
}

void penaltiesTable(const Penalties &p) {
  if (p.hasLateSubmissionSummary)
    out() << "Late-submission points: " << PointsAgainstThreshold(p) << " (inactive " << p.inactivePoints
          << "), points expire on compliance by " << p.complianceDate << ", charges " << shown(p.chargeAmount) << '\n';
  else
    out() << "Late-submission points: none\n";
  out() << "Late-submission penalties:\n";
  QList<QStringList> rows;
  for (const LateSubmissionPenalty &x : p.lateSubmissions) {
    const LateSubmission l = x.lateSubmissions.empty() ? LateSubmission{} : x.lateSubmissions.front();
    rows << QStringList{x.number, x.category, x.status, l.periodStart, l.periodEnd, l.periodDue, l.receiptDate,
                        x.chargeReference, shown(x.chargeAmount), shown(x.chargeOutstandingAmount)};
  }
  table({"Number", "Category", "Status", "From", "To", "Due", "Received", "Charge", "Amount", "Outstanding"}, rows);
  out() << "Late-payment penalties:\n";
  rows.clear();
  for (const LatePaymentPenalty &x : p.latePayments)
    rows << QStringList{x.category, x.status, x.principalChargeBillingFrom, x.principalChargeBillingTo,
                        x.principalChargeDueDate, shown(x.amountAccruing), shown(x.amountPosted),
                        shown(x.amountOutstanding), x.chargeReference};
  table({"Category", "Status", "From", "To", "VAT due", "Accruing", "Posted", "Outstanding", "Charge"}, rows);
}

Json financialJson(const FinancialDetailsResult &r) {
  const FinancialDetails &f = r.details;
  Json doc;
  doc["chargeReference"] = s(r.chargeReference);
  doc["totalisations"] = {{"totalOverdue", orNull(f.totalOverdue)}, {"totalNotYetDue", orNull(f.totalNotYetDue)},
                          {"totalBalance", orNull(f.totalBalance)}, {"totalCredit", orNull(f.totalCredit)},
                          {"totalCleared", orNull(f.totalCleared)},
                          {"totalAccountPostedInterest", orNull(f.accountPostedInterest)},
                          {"totalAccountAccruingInterest", orNull(f.accountAccruingInterest)}};
  Json docs = Json::array();
  for (const ChargeDocument &d : f.documents) {
    Json lines = Json::array();
    for (const ChargeLine &l : d.lines)
      lines.push_back({{"chargeDescription", orNull(l.description)}, {"periodFromDate", orNull(l.periodFrom)},
                       {"periodToDate", orNull(l.periodTo)}, {"netDueDate", orNull(l.netDueDate)},
                       {"amount", orNull(l.amount)}, {"interestStartDate", orNull(l.interestStartDate)},
                       {"currentInterestRate", orNull(l.interestRate)}, {"interestPostedAmount", orNull(l.interestPosted)},
                       {"interestAccruingAmount", orNull(l.interestAccruing)}});
    docs.push_back({{"postingDate", orNull(d.postingDate)}, {"issueDate", orNull(d.issueDate)},
                    {"documentTotalAmount", orNull(d.totalAmount)}, {"documentClearedAmount", orNull(d.clearedAmount)},
                    {"documentOutstandingAmount", orNull(d.outstandingAmount)},
                    {"interestPostedAmount", orNull(d.interestPosted)}, {"interestAccruingAmount", orNull(d.interestAccruing)},
                    {"lineItems", lines}});
  }
  doc["documents"] = docs;
  return doc;
}

void financialTable(const FinancialDetailsResult &r) {
  const FinancialDetails &f = r.details;
  out() << "Charge " << r.chargeReference << '\n';
  table({"Overdue", "Not yet due", "Balance", "Credit", "Cleared"},
        {{shown(f.totalOverdue), shown(f.totalNotYetDue), shown(f.totalBalance), shown(f.totalCredit), shown(f.totalCleared)}});
  QList<QStringList> rows;
  for (const ChargeDocument &d : f.documents)
    for (const ChargeLine &l : d.lines)
      rows << QStringList{l.description, l.periodFrom, l.periodTo, l.netDueDate, shown(l.amount), d.postingDate,
                          shown(d.clearedAmount), shown(d.outstandingAmount)};
  table({"Charge", "From", "To", "Due", "Amount", "Posted", "Cleared", "Outstanding"}, rows);
}

Json informationJson(const RegistrationFacts &f) {
  Json doc;
  doc["customerDetails"] = f.hasCustomerDetails ? Json{{"effectiveRegistrationDate", orNull(f.effectiveRegistrationDate)}} : Json();
  doc["flatRateScheme"] = f.hasFlatRateScheme ? Json{{"frsCategory", orNull(f.flatRateCategory)},
                                                      {"frsCategoryName", orNull(FlatRateCategoryName(f.flatRateCategory))},
                                                      {"startDate", orNull(f.flatRateStartDate)}}
                                              : Json();
  return doc;
}

void informationTable(const RegistrationFacts &f) {
  const QString category = f.flatRateCategory.isEmpty() ? QString()
                                                        : f.flatRateCategory + QStringLiteral(" ") + FlatRateCategoryName(f.flatRateCategory);
  table({"Fact", "Value"}, {{"Effective registration date", f.effectiveRegistrationDate.isEmpty() ? QStringLiteral("(not sent)") : f.effectiveRegistrationDate},
                            {"Flat rate scheme", f.hasFlatRateScheme ? category.trimmed() : QStringLiteral("not in the scheme")},
                            {"Flat rate scheme since", f.flatRateStartDate}});
}

int account(Settings &settings, const Options &o) {
  const bool charge = o.command == QLatin1String("financial-details");
  if (charge && o.positional.size() != 1) return usage(QStringLiteral("financial-details needs one charge reference"));
  if (!charge && !o.positional.isEmpty()) return usage(o.command + QStringLiteral(" takes no arguments"));
  const QString reference = charge ? o.positional.first() : QString();
  Json results = Json::array();
  int exit = kOk;
  std::unique_ptr<VatSession> agentSession, own;
  for (const QString &vrn : o.vrns) {
    VatSession *session = sessionFor(settings, o, vrn, agentSession, own);
    Json item{{"vrn", s(vrn)}};
    CallResult outcome;
    if (o.command == QLatin1String("penalties")) {
      progress(QStringLiteral("Retrieving penalties for %1…").arg(vrn));
      const PenaltiesResult r = session->signedIn<PenaltiesResult>(VatScope::Read, [&] { return GetPenalties(*session); });
      outcome = r;
      if (r.ok()) {
        item.update(penaltiesJson(r.penalties));
        if (!o.json) {
          section(o, vrn);
          penaltiesTable(r.penalties);
        }
      }
    } else if (charge) {
      progress(QStringLiteral("Retrieving the charge %1 for %2…").arg(reference, vrn));
      const FinancialDetailsResult r = session->signedIn<FinancialDetailsResult>(
          VatScope::Read, [&] { return GetFinancialDetails(*session, reference); });
      outcome = r;
      if (r.ok()) {
        item.update(financialJson(r));
        if (!o.json) {
          section(o, vrn);
          financialTable(r);
        }
      }
    } else {
      progress(QStringLiteral("Retrieving the registration facts for %1…").arg(vrn));
      const InformationResult r = session->signedIn<InformationResult>(VatScope::Read, [&] { return GetInformation(*session); });
      outcome = r;
      if (r.ok()) {
        item.update(informationJson(r.facts));
        if (!o.json) {
          section(o, vrn);
          informationTable(r.facts);
        }
      }
    }
    item["ok"] = outcome.ok();
    if (charge) item["chargeReference"] = s(reference);
    finishResult(o, vrn, outcome, item, results, exit, agentSession.get());
  }
  if (o.json && !o.jsonl) {
    Json doc{{"command", s(o.command)}, {"mode", o.sandbox ? "sandbox" : "live"}};
    if (charge) doc["chargeReference"] = s(reference);
    doc["results"] = results;
    out() << QString::fromStdString(doc.dump(2)) << '\n';
  }
  return exit;
}

int signInOut(Settings &settings, const Options &o) {
  Json results = Json::array();
  int exit = kOk;
  // An agent signs in and out once, for every client.
  if (o.agent) {
    auto session = makeSession(settings, o, o.vrns.value(0));
    Json doc{{"command", s(o.command)}, {"mode", o.sandbox ? "sandbox" : "live"}, {"userType", "agent"}};
    bool ok = true;
    if (o.command == QLatin1String("login")) {
      session->signOut(VatScope::Read);
      ok = session->signIn(VatScope::Read);
      // --write: the agent's filing sign-in as well, kept for filings with nobody there.
      if (ok && o.write) {
        progress(QStringLiteral("Now the sign-in for filing (write:vat)…"));
        session->keepFilingSignIn = true;
        session->signOut(VatScope::Write);
        ok = session->signIn(VatScope::Write);
      }
      doc["filing"] = ok && o.write;
      if (!ok) {
        doc["error"] = {{"message", s(session->signInProblem().isEmpty() ? QStringLiteral("not signed in") : session->signInProblem())}};
        exit = session->signInUnanswered() ? kNoConnection : kRefused;
      }
      if (!o.json)
        out() << (ok ? (o.write ? QStringLiteral("Signed in as an agent (retrieving and filing): the sign-in serves every client who authorised you.")
                                : QStringLiteral("Signed in as an agent: the sign-in serves every client who authorised you."))
                     : QStringLiteral("Not signed in as an agent") +
                           (session->signInProblem().isEmpty() ? QString() : QStringLiteral(": ") + session->signInProblem()))
              << '\n';
    } else {
      session->forgetKeptSignIn();
      if (!o.json) out() << "Signed out as an agent\n";
    }
    doc["ok"] = ok;
    if (o.json) out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
    return exit;
  }
  for (const QString &vrn : o.vrns) {
    auto session = makeSession(settings, o, vrn);
    Json item{{"vrn", s(vrn)}};
    bool ok = true;
    if (o.command == QLatin1String("login")) {
      session->signOut(VatScope::Read);
      ok = session->signIn(VatScope::Read);
      // --write: the filing sign-in as well, kept for filings with nobody there.
      if (ok && o.write) {
        progress(QStringLiteral("Now the sign-in for filing (write:vat) for %1…").arg(vrn));
        session->keepFilingSignIn = true;
        session->signOut(VatScope::Write);
        ok = session->signIn(VatScope::Write);
      }
      const QString where = session->tokens().usesFile()
                                ? QStringLiteral("in the private file ") + session->tokens().file()
                                : QStringLiteral("in this computer's keyring");
      item["filing"] = ok && o.write;
      if (!o.json) {
        out() << (ok ? "Signed in for VAT number " : "Not signed in for VAT number ") << vrn;
        if (ok) out() << (o.write ? " (retrieving and filing), kept " : ", kept ") << where;
        if (!ok && !session->signInProblem().isEmpty()) out() << ": " << session->signInProblem();
        out() << '\n';
      }
      if (!ok) {
        item["error"] = {{"message", s(session->signInProblem().isEmpty() ? QStringLiteral("not signed in")
                                                                          : session->signInProblem())}};
        exit = worse(exit, session->signInUnanswered() ? kNoConnection : kRefused);
      }
    } else {
      session->forgetKeptSignIn();
      if (!o.json) out() << "Signed out for VAT number " << vrn << '\n';
    }
    item["ok"] = ok;
    emitLine(o, item);
    results.push_back(item);
  }
  if (o.json && !o.jsonl) out() << QString::fromStdString(Json{{"command", s(o.command)}, {"mode", o.sandbox ? "sandbox" : "live"}, {"results", results}}.dump(2)) << '\n';
  return exit;
}

int testUser(Settings &settings, const Options &o) {
  if (!o.sandbox) return usage(QStringLiteral("test-user works in the sandbox only: add --sandbox"));
  auto session = makeSession(settings, o, QString());
  progress(QStringLiteral("Creating a test user…"));
  const TestUserResult r = session->createTestUser();
  if (o.json) {
    Json doc{{"command", "test-user"}, {"mode", "sandbox"}, {"ok", r.created()}};
    if (r.created())
      doc["user"] = {{"userId", s(r.userId)}, {"password", s(r.password)}, {"vrn", s(r.vrn)}, {"name", s(r.name)},
                     {"email", s(r.email)}};
    else
      doc["error"] = errorJson(r);
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else if (r.created()) {
    table({"User ID", "Password", "VAT number", "Name"}, {{r.userId, r.password, r.vrn, r.name}});
  } else {
    out() << "Failed: " << describe(r) << '\n';
  }
  return r.created() ? kOk : worse(kRefused, statusOf(r));
}

int checkHeaders(Settings &settings, const Options &o) {
  auto session = makeSession(settings, o, QString());
  progress(QStringLiteral("Asking HMRC to check the fraud-prevention headers…"));
  const HeaderCheckResult r = session->checkFraudHeaders();
  // HMRC's feedback on the latest calls to the VAT API, for the same connection method.
  const HeaderFeedbackResult feedback = r.passed || r.status == 200 ? session->headerFeedback() : HeaderFeedbackResult();
  if (o.json) {
    Json doc{{"command", "check-headers"}, {"mode", o.sandbox ? "sandbox" : "live"}, {"ok", r.passed}};
    doc["connectionMethod"] = s(r.connectionMethod);
    doc["verdict"] = orNull(r.verdict);
    Json findings = Json::array();
    for (const QString &f : r.findings) findings.push_back(s(f));
    doc["findings"] = findings;
    if (!r.ok()) doc["error"] = errorJson(r);
    Json recent = Json::array();
    for (const auto &q : feedback.requests) {
      Json problems = Json::array();
      for (const QString &p : q.problems) problems.push_back(s(p));
      recent.push_back({{"method", s(q.method)}, {"path", s(q.path)}, {"code", s(q.code)}, {"problems", problems}});
    }
    doc["feedback"] = recent;
    if (feedback.status != 0 && !feedback.ok()) doc["feedbackError"] = errorJson(feedback);
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else {
    out() << "Connection method: " << r.connectionMethod << '\n';
    if (r.passed) out() << "Passed: " << r.verdict << '\n';
    else if (!r.verdict.isEmpty()) out() << "Failed: " << r.verdict << '\n';
    else out() << "Not checked: " << describe(r) << '\n';
    for (const QString &f : r.findings) out() << "  " << f << '\n';
    if (!feedback.requests.empty()) {
      out() << "HMRC's feedback on the latest calls:\n";
      for (const auto &q : feedback.requests) {
        out() << "  " << q.method << ' ' << q.path << ": " << q.code << '\n';
        for (const QString &p : q.problems) out() << "    " << p << '\n';
      }
    } else if (feedback.status != 0 && !feedback.ok()) {
      out() << "HMRC's feedback on the latest calls could not be had: " << describe(feedback) << '\n';
    }
  }
  if (r.passed) return kOk;
  return r.status == 200 ? kRefused : worse(kRefused, statusOf(r));
}

// ---------------------------------------------------------------- submit

// The figures of a JSON file: the nine members of the return body, as numbers or numeric text.
std::optional<money::ReturnFigures> figuresFromFile(const QString &path, QStringList &problems) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    problems << QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
    return std::nullopt;
  }
  // A member given twice is refused, never settled by taking one of the two.
  QStringList twice;
  std::set<std::string> seen;
  const nlohmann::json::parser_callback_t noteKeys = [&](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json &parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !seen.insert(parsed.get<std::string>()).second)
      twice << QString::fromStdString(parsed.get<std::string>());
    return true;
  };
  const QByteArray bytes = f.read(1024 * 1024);
  const nlohmann::json j = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), noteKeys, false);
  if (j.is_discarded()) {
    problems << QStringLiteral("%1 is not JSON").arg(path);
    return std::nullopt;
  }
  if (!j.is_object()) {
    problems << QStringLiteral("%1 must hold one object with the nine members").arg(path);
    return std::nullopt;
  }
  for (const QString &name : twice) problems << QStringLiteral("%1 is given more than once in %2").arg(name, path);
  money::ReturnFigures figures;
  for (int i = 0; i < 9; ++i) {
    const char *name = kBoxMembers[i];
    if (!j.contains(name) || !(j[name].is_number() || j[name].is_string())) {
      problems << QStringLiteral("%1 (Box %2) is missing").arg(QString::fromLatin1(name)).arg(i + 1);
      continue;
    }
    // The text exactly as written: every character reaches the money reader.
    const QString text = j[name].is_string() ? QString::fromStdString(j[name].get<std::string>())
                                             : QString::fromStdString(j[name].dump());
    const money::Reading r = money::readBox(i + 1, text, QLocale::c());
    if (r.ok) figures.pence[size_t(i)] = r.pence;
    else problems << QStringLiteral("%1 (Box %2) \"%3\": %4").arg(QString::fromLatin1(name)).arg(i + 1).arg(text, r.reason);
  }
  if (!problems.isEmpty()) return std::nullopt;
  return figures;
}

// The workbook of a filing, in a LibreOffice of its own without windows: its own profile and pipe,
// so that a LibreOffice the user has open is never touched. Ended when this goes.
struct Workbook {
  QTemporaryDir profile;
  std::unique_ptr<SpreadsheetLink> link;
  sheet::Document doc;
  QString path;
  ~Workbook() {
    if (!link) return;
    try {
      if (!doc.isNull()) link->close(doc);
    } catch (const std::exception &) {
    }
    link->endStarted(false);
  }
  void open(const QString &file) {
    path = QFileInfo(file).absoluteFilePath();
    SpreadsheetOptions options;
    options.headless = true;
    options.profileDir = profile.filePath(QStringLiteral("profile"));
    options.pipeName = QStringLiteral("neld-cli-%1").arg(QCoreApplication::applicationPid());
    // Known to the signal thread before anything of it exists, so an interruption clears it all.
    Interruptions::instance().addProfile(profile.path(), options.profileDir);
    Interruptions::instance().addWorkbook(path);
    link = std::make_unique<SpreadsheetLink>(options);
    link->started = Interruptions::instance().offices();
    progress(QStringLiteral("Opening %1 in LibreOffice…").arg(path));
    link->obtainDesktop();
    doc = link->load(path);
  }
};

void printFigures(const money::ReturnFigures &figures, QTextStream &to) {
  static const char *const labels[9] = {
      "Box 1 VAT due on sales and other outputs", "Box 2 VAT due on acquisitions from EC member states",
      "Box 3 Total VAT due", "Box 4 VAT reclaimed on purchases and other inputs", "Box 5 Net VAT to pay or reclaim",
      "Box 6 Total value of sales, excluding VAT", "Box 7 Total value of purchases, excluding VAT",
      "Box 8 Total value of supplies of goods to EC member states", "Box 9 Total value of acquisitions from EC member states"};
  QList<QStringList> rows;
  for (int i = 0; i < 9; ++i) rows << QStringList{QString::fromLatin1(labels[i]), figures.display(i)};
  table({"Box", "Amount"}, rows, to);
}

int submit(Settings &settings, const Options &o) {
  if (o.positional.size() != 1) return usage(QStringLiteral("submit needs one period key"));
  if (o.vrns.size() != 1) return usage(QStringLiteral("submit files for one VAT number: give exactly one --vrn"));
  if (int(!o.workbook.isEmpty()) + int(!o.figures.isEmpty()) + int(!o.gnucash.isEmpty()) != 1)
    return usage(QStringLiteral("submit needs the figures from --workbook FILE, --figures FILE.json or --gnucash BOOK (one of them)"));
  if (o.gnucash.isEmpty() != o.accounts.isEmpty())
    return usage(QStringLiteral("--gnucash BOOK and --accounts MAP.json go together"));
  const QString period = o.positional.first(), vrn = o.vrns.first();
  Json doc{{"command", "submit"}, {"mode", o.sandbox ? "sandbox" : "live"}, {"vrn", s(vrn)}, {"periodKey", s(period)}};
  auto refuse = [&](const QString &why, const QStringList &details = {}, int status = kRefused) {
    if (o.json) {
      doc["ok"] = false;
      doc["outcome"] = "not-sent";
      Json list = Json::array();
      for (const QString &d : details) list.push_back({{"code", nullptr}, {"message", s(d)}, {"path", nullptr}});
      doc["error"] = {{"message", s(why)}, {"details", list}};
      out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
    } else {
      out() << "Not filed: " << why << '\n';
      for (const QString &d : details) out() << "  " << d << '\n';
    }
    return status;
  };

  // The workbook first: before anything goes to HMRC it must be this business's own.
  Workbook workbook;
  QString workbookVrn, workbookName;
  if (!o.workbook.isEmpty()) {
    try {
      workbook.open(o.workbook);
      sheet::Sheet sh = workbook.link->sheet(workbook.doc, sheet::kSheetName);
      workbookVrn = sh.text(sheet::kVatRow, sheet::kSettingsCol).trimmed();
      workbookName = sh.text(sheet::kVatRow + 1, sheet::kSettingsCol).trimmed();
    } catch (const SpreadsheetError &e) {
      return refuse(QStringLiteral("the workbook %1 cannot be read: %2").arg(o.workbook, e.text()));
    }
    const QString cell = sheet::CellName(sheet::kVatRow, sheet::kSettingsCol);
    if (workbookVrn.isEmpty())
      return refuse(QStringLiteral("the workbook %1 does not say whose it is: fill cell %2 of the sheet %3 with its VAT "
                                   "number (%4 to file it under --vrn %4)")
                        .arg(workbook.path, cell, sheet::kSheetName, vrn));
    if (!SameVrn(workbookVrn, vrn))
      return refuse(QStringLiteral("the workbook %1 is for VAT number %2 (cell %3 of the sheet %4), not for %5")
                        .arg(workbook.path, workbookVrn, cell, sheet::kSheetName, vrn));
  }

  auto session = makeSession(settings, o, vrn);
  // The obligation: its dates, and whether it may be filed at all.
  progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn));
  const ObligationsResult obligations =
      session->signedIn<ObligationsResult>(VatScope::Read, [&] { return session->obligations(o.from, o.to); });
  if (!obligations.ok()) return refuse(QStringLiteral("the obligations could not be retrieved: ") + describe(obligations), {}, statusOf(obligations));
  // An earlier filing whose outcome was unknown is settled before anything else is decided.
  if (Json settled = settle(*session, obligations.obligations); !settled.empty()) doc["settled"] = settled;
  const Obligation *obligation = nullptr;
  for (const Obligation &ob : obligations.obligations)
    if (ob.periodKey == period) obligation = &ob;
  if (!obligation)
    return refuse(QStringLiteral("HMRC shows no obligation with period key %1 between %2 and %3 (use --from and --to for another range)")
                      .arg(period, o.from.toString(Qt::ISODate), o.to.toString(Qt::ISODate)));
  switch (submission::judgeObligation(obligation->status, obligation->end, QDate::currentDate())) {
  case submission::ObligationVerdict::Open:
    break;
  case submission::ObligationVerdict::NotRequired:
    return refuse(obligation->open() ? QStringLiteral("the period %1 has not ended yet (it ends %2)").arg(period, obligation->end)
                                     : QStringLiteral("the return for %1 has already been filed").arg(period));
  case submission::ObligationVerdict::Unreadable:
    return refuse(QStringLiteral("HMRC's end date of the period cannot be read: ") + obligation->end);
  }
  const QString start = IsoDateToDisplay(obligation->start), end = IsoDateToDisplay(obligation->end);

  // The figures, bound to this business and period with their source.
  FilingRequest request;
  request.sandbox = o.sandbox;
  request.vrn = vrn;
  request.businessName = workbookName;
  request.periodKey = period;
  request.periodStart = start;
  request.periodEnd = end;
  request.periodDue = IsoDateToDisplay(obligation->due);
  std::optional<money::ReturnFigures> figures;
  QStringList problems;
  std::optional<cli::GnuCashFigures> book;
  if (!o.gnucash.isEmpty()) {
    book = cli::ReadGnuCash(o.gnucash, o.accounts, QDate::fromString(obligation->start, Qt::ISODate),
                            QDate::fromString(obligation->end, Qt::ISODate), vrn);
    if (!book->refusal.isEmpty()) return refuse(book->refusal, book->reading.problems);
    figures = book->reading.figures;
    request.source = book->reading.source;
    if (request.businessName.isEmpty()) request.businessName = request.source.workbookName;
    for (const QString &w : book->figures->warnings) progress(w);
  } else if (!o.figures.isEmpty()) {
    figures = figuresFromFile(o.figures, problems);
    if (!figures) return refuse(QStringLiteral("the figures in %1 cannot be filed").arg(o.figures), problems);
    request.source.kind = FiguresSource::Kind::FiguresFile;
    request.source.file = QFileInfo(o.figures).absoluteFilePath();
    request.source.readAt = QDateTime::currentDateTimeUtc();
  } else {
    try {
      sheet::Sheet sh = workbook.link->sheet(workbook.doc, sheet::kSheetName);
      const sheet::CellReader read = [&sh](int r, int c) { return sh.text(r, c); };
      const sheet::PeriodBlock block = sheet::FindPeriodBlock(read, start, end);
      if (const QString problem = sheet::BlockProblem(block, start, end); !problem.isEmpty())
        return refuse(QStringLiteral("no figures were read from %1").arg(workbook.path), {problem});
      figures = sheet::ReadBlockFigures(block, &problems);
      if (!figures) return refuse(QStringLiteral("these cells of %1 cannot be read as amounts").arg(workbook.path), problems);
      request.source = sheet::SourceOf(block, workbook.path, read);
    } catch (const SpreadsheetError &e) {
      return refuse(QStringLiteral("the workbook %1 cannot be read: %2").arg(o.workbook, e.text()));
    }
  }
  request.figures = *figures;
  const QStringList broken = money::brokenRules(*figures);
  if (!broken.isEmpty()) return refuse(QStringLiteral("HMRC would refuse this return"), broken);

  // The declaration, after whose return it is.
  // The declaration that fits who files: the business's own, or the agent's for a client.
  request.agent = o.agent;
  const QString declaration = submission::DeclarationText(o.agent).trimmed();
  QString declared;
  {
    // With JSON on standard output, what is declared goes to standard error (the terminal), so
    // that it is in front of the user before the prompt and standard output stays one document.
    QTextStream &to = o.json ? err() : out();
    for (const QString &line : request.whose()) to << line << '\n';
    to << '\n';
    printFigures(*figures, to);
    if (book) {
      to << "\nHow each box was made:\n";
      for (const QString &line : book->figures->breakdownLines()) to << "  " << line << '\n';
    }
    to << '\n' << declaration << "\n\n";
    to.flush();
  }
  if (o.declare) {
    progress(QStringLiteral("Declared with --declare: ") + QString(declaration).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    declared = QStringLiteral("--declare on the command line: ") + declaration;
  } else {
    err() << "Type I confirm to file this return: ";
    err().flush();
    std::string typed;
    if (!std::getline(std::cin, typed) || QString::fromStdString(typed).trimmed() != QLatin1String("I confirm"))
      return refuse(QStringLiteral("the declaration was not confirmed"));
    declared = QStringLiteral("\"I confirm\" typed on the command line: ") + declaration;
  }

  // A book saved while the declaration waited is not filed on what was read before.
  if (book)
    if (const QString changed = request.source.stamp.changedSince(request.source.file); !changed.isEmpty())
      return refuse(changed + QStringLiteral(": read its figures again"));

  // The filing, with its own sign-in.
  request.declarationText = declaration;
  request.declaration = declared;
  progress(QStringLiteral("Submitting the return…"));
  // From the moment the filing goes out until its outcome is reported, a signal waits (see
  // Interruptions); a sign-in asked for again (an answer 401) is no filing.
  struct FilingPhase {
    bool on = false;
    ~FilingPhase() {
      if (on) Interruptions::instance().endFiling();
    }
  } phase;
  const FilingResult filed = session->signedIn<FilingResult>(VatScope::Write, [&] {
    if (!phase.on && !(phase.on = Interruptions::instance().beginFiling())) {
      FilingResult notSent;
      notSent.statusText = QStringLiteral("Not sent");
      return notSent;
    }
    FilingResult r = session->fileReturn(request);
    if (r.status == 401) {
      Interruptions::instance().endFiling();
      phase.on = false;
    }
    return r;
  });
  const QString journal = session->journal().path();
  doc["journal"] = {{"file", s(journal)}};
  // The answer arrived but is not in the journal: it goes on standard error whole, so that it is
  // in front of the user (and in any log of the run) whatever else happens.
  if (filed.outcomeUnsaved()) {
    doc["journal"]["error"] = s(filed.journalError);
    doc["answer"] = s(filed.answerText());
    progress(QStringLiteral("HMRC's answer could not be saved in the filing journal %1 (%2). Keep this copy of it:")
                 .arg(journal, filed.journalError));
    err() << "----- HMRC's answer -----\n" << filed.answerText() << "\n----- end of HMRC's answer -----" << Qt::endl;
  }
  int exit = kOk;
  switch (filed.outcome) {
  case FilingResult::Outcome::Accepted: {
    const submission::Receipt &r = filed.receipt;
    doc["ok"] = true;
    doc["outcome"] = "accepted";
    doc["receipt"] = {{"processingDate", s(r.processingDate)}, {"formBundleNumber", s(r.formBundleNumber)},
                      {"paymentIndicator", orNull(r.paymentIndicator)}, {"chargeRefNumber", orNull(filed.chargeReference)},
                      {"correlationId", orNull(r.correlationId)}, {"receiptId", orNull(r.receiptId)},
                      {"receiptTimestamp", orNull(r.receiptDate)}};
    Json missing = Json::array();
    for (const QString &m : r.missing) missing.push_back(s(m));
    doc["receipt"]["missing"] = missing;
    if (!r.missing.isEmpty())
      progress(QStringLiteral("The return was accepted, but the authority's reply lacked: ") + r.missing.join(QStringLiteral(", ")));
    if (filed.outcomeUnsaved()) exit = kReceiptNotSaved;
    if (!o.json) {
      out() << "Filed. HMRC's receipt:\n";
      table({"Item", "Value"}, {{"Processing date", r.processingDate}, {"Form bundle number", r.formBundleNumber},
                                {"Payment indicator", r.paymentIndicator}, {"Charge reference", filed.chargeReference},
                                {"Correlation ID", r.correlationId}, {"Receipt ID", r.receiptId}});
      if (!r.missing.isEmpty())
        out() << "The return was accepted, but the authority's reply lacked: " << r.missing.join(QStringLiteral(", ")) << '\n';
      if (filed.outcomeUnsaved())
        out() << "The receipt could NOT be saved in the filing journal " << journal << " (" << filed.journalError
              << "). HMRC's whole answer is printed on standard error: keep a copy of it.\n";
      else
        out() << "The receipt is kept in the filing journal " << journal << '\n';
    }
    if (!workbook.doc.isNull()) {
      try {
        sheet::Sheet sh = workbook.link->sheet(workbook.doc, sheet::kSheetName);
        const QString moved = sheet::ReceiptTargetProblem(request.source, [&sh](int r, int c) { return sh.text(r, c); });
        if (!moved.isEmpty()) throw SpreadsheetError(SpreadsheetError::Kind::NoDocument, moved);
        sheet::WriteReceipt(sh, sheet::PeriodMatch{true, request.source.row, request.source.col},
                            {r.processingDate.isEmpty() ? QString() : IsoTimestampToDisplayDate(r.processingDate),
                             r.paymentIndicator, r.formBundleNumber, r.correlationId});
        workbook.link->store(workbook.doc);
        doc["workbook"] = s(workbook.path);
        if (!o.json) out() << "The receipt was written to " << workbook.path << '\n';
      } catch (const SpreadsheetError &e) {
        doc["workbookError"] = s(e.text());
        progress(filed.outcomeUnsaved()
                     ? QStringLiteral("The receipt could not be written to %1 either (%2)").arg(workbook.path, e.text())
                     : QStringLiteral("The receipt could not be written to %1 (%2); it is kept in the filing journal %3")
                           .arg(workbook.path, e.text(), journal));
      }
    }
    break;
  }
  case FilingResult::Outcome::Unknown: {
    doc["ok"] = false;
    doc["outcome"] = "unknown";
    Json e = errorJson(filed);
    e["message"] = s(QStringLiteral("outcome unknown: ") + filed.unknownReason);
    doc["error"] = e;
    if (!o.json)
      out() << "Outcome unknown: " << filed.unknownReason << ". The return may have been filed.\n"
            << "Retrieve the obligations before filing again: if the period shows as fulfilled, HMRC received it,\n"
            << "and the return HMRC holds is kept in the filing journal as its proof.\n"
            << (filed.outcomeUnsaved() ? "The attempt is in the filing journal " : "The attempt and the answer are in the filing journal ")
            << journal << '\n';
    exit = kNoConnection;
    break;
  }
  case FilingResult::Outcome::Refused:
  case FilingResult::Outcome::NotSent: {
    doc["ok"] = false;
    doc["outcome"] = filed.outcome == FilingResult::Outcome::Refused ? "refused" : "not-sent";
    const bool journalBlocked = !filed.journalError.isEmpty() && filed.attemptId.isEmpty();
    Json e = errorJson(filed);
    if (journalBlocked) {
      e["reason"] = "journal";
      e["message"] = s(QStringLiteral("not sent: the filing journal cannot be written: ") + filed.journalError);
      doc["journal"]["error"] = s(filed.journalError);
    }
    doc["error"] = e;
    if (!o.json) {
      out() << "Not filed: " << (journalBlocked ? QStringLiteral("the filing journal cannot be written: ") + filed.journalError
                                                : describe(filed))
            << '\n';
      const Json details = authorityDetails(filed.body);
      if (!details.empty()) {
        for (const Json &d : details)
          out() << "  " << QString::fromStdString(d["code"].get<std::string>())
                << (d["path"].is_string() ? QStringLiteral(" at ") + QString::fromStdString(d["path"].get<std::string>()) : QString())
                << (d["message"].is_string() ? QStringLiteral(": ") + QString::fromStdString(d["message"].get<std::string>()) : QString())
                << '\n';
      } else {
        for (const QString &m : filed.errors.messages) out() << "  " << m << '\n';
      }
    }
    exit = kRefused;
    break;
  }
  }
  if (o.json) out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  return exit;
}

// ---------------------------------------------------------------- arguments

// The help of one command on standard output.
// ---------------------------------------------------------------- figures

// A period's figures from a GnuCash book, with how each box was made; nothing is filed.
int figures(Settings &settings, const Options &o) {
  if (o.vrns.size() != 1) return usage(QStringLiteral("figures reads for one VAT number: give exactly one --vrn"));
  if (o.gnucash.isEmpty() || o.accounts.isEmpty())
    return usage(QStringLiteral("figures needs a GnuCash book and its account map: --gnucash BOOK --accounts MAP.json"));
  const bool byDates = o.start.isValid() || o.end.isValid();
  if (byDates == !o.positional.isEmpty() || (byDates && !(o.start.isValid() && o.end.isValid())))
    return usage(QStringLiteral("figures needs the period: its key, or --start D and --end D (not both)"));
  if (byDates && o.start > o.end) return usage(QStringLiteral("--start is after --end"));
  const QString vrn = o.vrns.first();
  QDate start = o.start, end = o.end;
  Json doc{{"command", "figures"}, {"vrn", s(vrn)}};
  if (!byDates) {
    const QString period = o.positional.first();
    doc["periodKey"] = s(period);
    auto session = makeSession(settings, o, vrn);
    progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn));
    const ObligationsResult obligations =
        session->signedIn<ObligationsResult>(VatScope::Read, [&] { return session->obligations(o.from, o.to); });
    if (!obligations.ok()) {
      err() << "neld-cli: the obligations could not be retrieved: " << describe(obligations) << Qt::endl;
      return statusOf(obligations);
    }
    for (const Obligation &ob : obligations.obligations)
      if (ob.periodKey == period) start = QDate::fromString(ob.start, Qt::ISODate), end = QDate::fromString(ob.end, Qt::ISODate);
    if (!start.isValid() || !end.isValid()) {
      err() << "neld-cli: " << QStringLiteral("HMRC shows no obligation with period key %1 between %2 and %3 (use --from and --to for another range)")
                                   .arg(period, o.from.toString(Qt::ISODate), o.to.toString(Qt::ISODate))
            << Qt::endl;
      return kRefused;
    }
  }
  doc["start"] = s(start.toString(Qt::ISODate));
  doc["end"] = s(end.toString(Qt::ISODate));
  const cli::GnuCashFigures book = cli::ReadGnuCash(o.gnucash, o.accounts, start, end, vrn);
  const bool ok = book.refusal.isEmpty();
  if (o.json) {
    Json j = cli::GnuCashFiguresJson(book);
    for (auto it = j.begin(); it != j.end(); ++it) doc[it.key()] = it.value();
    doc["ok"] = ok;
    if (!ok) {
      Json list = Json::array();
      for (const QString &p : book.reading.problems) list.push_back(s(p));
      doc["error"] = {{"message", s(book.refusal)}, {"details", list}};
    }
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  } else if (ok) {
    for (const QString &line : cli::GnuCashFiguresText(book)) out() << line << '\n';
  } else {
    out() << "No figures: " << book.refusal << '\n';
    for (const QString &p : book.reading.problems) out() << "  " << p << '\n';
  }
  return ok ? kOk : kRefused;
}

void commandHelp(const CommandHelp &c) {
  out() << "Usage: " << c.synopsis << "\n\n" << c.text << "\n\nThe options of every command are listed by neld-cli --help.\n";
}

int parse(const QStringList &args, Options &o) {
  bool help = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    auto value = [&](QString &into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    QString v;
    if (a == QLatin1String("--sandbox")) o.sandbox = true;
    else if (a == QLatin1String("--json")) o.json = true;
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
    } else if (a == QLatin1String("--gnucash") || a == QLatin1String("--accounts")) {
      o.given << a;
      QString &into = a == QLatin1String("--gnucash") ? o.gnucash : o.accounts;
      if (!value(into) || into.isEmpty()) return usage(a + QStringLiteral(" needs a file"));
    } else if (a == QLatin1String("--start") || a == QLatin1String("--end")) {
      o.given << a;
      if (!value(v)) return usage(a + QStringLiteral(" needs a date (YYYY-MM-DD)"));
      const QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
      if (!d.isValid() || !IsIsoDate(v)) return usage(QStringLiteral("\"%1\" is not a date (YYYY-MM-DD)").arg(v));
      (a == QLatin1String("--start") ? o.start : o.end) = d;
    } else if (a == QLatin1String("--workbook") || a == QLatin1String("--figures")) {
      o.given << a;
      if (!value(a == QLatin1String("--workbook") ? o.workbook : o.figures) ||
          (a == QLatin1String("--workbook") ? o.workbook : o.figures).isEmpty())
        return usage(a + QStringLiteral(" needs a file"));
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      help = true;
    } else if (a == QLatin1String("--version")) {
      out() << "neld-cli " << NELD_VERSION_STRING << '\n';
      return kHelpShown;
    } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
      return usage(QStringLiteral("unknown option ") + a);
    } else if (o.command.isEmpty()) {
      o.command = a;
    } else {
      o.positional << a;
    }
  }
  if (o.command == QLatin1String("help")) {
    if (o.positional.isEmpty()) {
      out() << kUsageText;
      return kHelpShown;
    }
    const CommandHelp *c = o.positional.size() == 1 ? commandNamed(o.positional.first()) : nullptr;
    if (!c) return usage(QStringLiteral("help takes one command name: help ") + o.positional.join(QLatin1Char(' ')));
    commandHelp(*c);
    return kHelpShown;
  }
  const CommandHelp *command = commandNamed(o.command);
  if (help) {
    if (command) commandHelp(*command);
    else out() << kUsageText;
    return kHelpShown;
  }
  if (o.command.isEmpty()) return usage(QStringLiteral("no command given"));
  if (!command) return usage(QStringLiteral("unknown command ") + o.command);
  if (o.unattended && o.attended) return usage(QStringLiteral("--unattended and --attended exclude each other"));
  for (const QString &given : o.given)
    if (!command->options.contains(given)) return usage(QStringLiteral("%1 takes no %2").arg(o.command, given));
  if (o.positional.size() > command->positional)
    return usage(QStringLiteral("%1 does not take \"%2\"").arg(o.command, o.positional.at(command->positional)));
  // figures takes its period's key, or its dates (--start, --end) in its place.
  if (o.positional.size() < command->positional && o.command != QLatin1String("figures")) return usage(o.command + (o.command == QLatin1String("financial-details") ? QStringLiteral(" needs one charge reference") : QStringLiteral(" needs one period key")));
  for (const QString &p : o.positional)
    if (p.trimmed().isEmpty())
      return usage(o.command == QLatin1String("financial-details") ? QStringLiteral("the charge reference is empty")
                                                                   : QStringLiteral("the period key is empty"));
  const bool signInOut = o.command == QLatin1String("login") || o.command == QLatin1String("logout");
  const bool agentSignIn = o.agent && signInOut;
  const bool needsVrn = o.command != QLatin1String("test-user") && o.command != QLatin1String("check-headers") && !agentSignIn;
  // login and logout without --vrn may still be an agent's through the setting [user] type, which
  // is read with the settings: checked there.
  if (needsVrn && o.vrns.isEmpty() && !signInOut) return usage(o.command + QStringLiteral(" needs --vrn"));
  if (!needsVrn && !agentSignIn && !o.vrns.isEmpty()) return usage(o.command + QStringLiteral(" takes no --vrn"));
  o.vrns.removeDuplicates();
  // Nobody there: asked for, or no terminal on standard input (a scheduled job).
  if (!o.attended && !::isatty(STDIN_FILENO)) o.unattended = true;
  // The range HMRC is asked for: by default the year to today. HMRC holds nothing after today;
  // a reversed range, or one longer than HMRC takes for the call, is refused before anything is sent.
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

} // namespace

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
  if ((o.command == QLatin1String("login") || o.command == QLatin1String("logout")) && !o.agent && o.vrns.isEmpty()) {
    usage(o.command + QStringLiteral(" needs --vrn (or --agent)"));
    return kUsage;
  }
  for (const QString &line : PrepareStateFiles(settings)) progress(line);
  int status = kUsage;
  if (o.command == QLatin1String("obligations") || o.command == QLatin1String("liabilities") ||
      o.command == QLatin1String("payments"))
    status = retrieval(settings, o);
  else if (o.command == QLatin1String("view"))
    status = view(settings, o);
  else if (o.command == QLatin1String("penalties") || o.command == QLatin1String("financial-details") ||
           o.command == QLatin1String("information"))
    status = account(settings, o);
  else if (o.command == QLatin1String("submit"))
    status = submit(settings, o);
  else if (o.command == QLatin1String("figures"))
    status = figures(settings, o);
  else if (o.command == QLatin1String("login") || o.command == QLatin1String("logout"))
    status = signInOut(settings, o);
  else if (o.command == QLatin1String("test-user"))
    status = testUser(settings, o);
  else if (o.command == QLatin1String("check-headers"))
    status = checkHeaders(settings, o);
  err().flush();
  // What a script reads must have arrived whole: a failed write (a full disk, a closed pipe) is
  // the run's failure, whatever else went well.
  if (!outputWritten() && status != kReceiptNotSaved && status != kNoConnection) status = kOutputFailed;
  // A signal that came during a filing: the outcome has been reported, the workbook and its
  // LibreOffice are closed; the status says the tool was interrupted.
  if (const int sig = Interruptions::instance().pending()) return Interruptions::statusOf(sig);
  return status;
}
