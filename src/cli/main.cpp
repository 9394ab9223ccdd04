// neld-cli: the VAT conversation with HMRC from the command line, on the same session, settings,
// keyring and filing journal as the window. See the README's "Command line" section.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "api/core/LiabilitiesModel.h"
#include "engine/Clients.h"
#include "engine/StateFiles.h"
#include "engine/TokenStore.h"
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
constexpr int kHelpShown = 100; // parse(): the usage was asked for and printed; the tool ends with kOk

const char *const kUsageText =
    "Usage: neld-cli [--sandbox] [--agent] [--vrn N]... [--clients FILE] [--json] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  obligations [--from YYYY-MM-DD --to YYYY-MM-DD] [--open]\n"
    "  liabilities [--from YYYY-MM-DD --to YYYY-MM-DD]\n"
    "  payments [--from YYYY-MM-DD --to YYYY-MM-DD]\n"
    "  view PERIOD                  a return already filed, by its period key\n"
    "  submit PERIOD (--workbook FILE | --figures FILE.json) [--declare]\n"
    "  login                        sign in now and keep the sign-in in the keyring\n"
    "  logout                       forget the kept sign-in (an agent's: without --vrn)\n"
    "  test-user                    create a sandbox test user (with --sandbox)\n"
    "  check-headers                have HMRC check the fraud-prevention headers\n"
    "\n"
    "Options:\n"
    "  --sandbox   HMRC's sandbox instead of the live service\n"
    "  --agent     file as an agent (also the setting [user] type=agent): one sign-in serves every client\n"
    "  --vrn N     the VAT number; repeat it for several clients (not with submit)\n"
    "  --clients FILE  the clients' VAT numbers, one a line ('#' starts a comment), beside any --vrn\n"
    "  --json      JSON on standard output instead of tables\n"
    "  --declare   accept the declaration without typing \"I confirm\" (it is written to the log and the journal)\n"
    "\n"
    "Exit status: 0 done, 1 refused (by HMRC or by a check here), 2 wrong usage,\n"
    "3 no answer from HMRC, or a filing whose outcome is unknown (retrieve the obligations\n"
    "before filing again), 4 filed, but the receipt could not be saved in the filing journal\n"
    "(it is printed on standard error: keep it); 130 interrupted (Ctrl-C), 143 ended by\n"
    "SIGTERM or SIGHUP (a filing in flight is waited for first).\n";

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
  bool sandbox = false, json = false, open = false, declare = false, agent = false;
  QStringList vrns;
  QString command;
  QStringList positional;
  QDate from, to;
  QString workbook, figures;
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
      // The address goes as one argument; no shell reads it.
      if (!QProcess::startDetached(program, command << url))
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
  s->hooks.deviceFacts = [](DeviceFacts &f) {
    // Screens are known where there is a display; a terminal has no window size of its own.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
      for (QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        f.screens.append({qRound(screen->geometry().width() * ratio), qRound(screen->geometry().height() * ratio),
                          ratio, screen->depth()});
      }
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

// An agent whose sign-in failed is not asked to sign in again for every further client: those
// are reported "not signed in" with the same reason.
void stopAfterFailedSignIn(const Options &o, VatSession *agentSession, const CallResult &r) {
  if (o.agent && agentSession && r.statusText == QLatin1String("Not signed in"))
    agentSession->hooks.stopRequested = [] { return true; };
}

// How a call ended, as an exit status.
int statusOf(const CallResult &r) {
  if (r.ok()) return kOk;
  if (r.statusText == QLatin1String("Not signed in")) return r.signInUnanswered ? kNoConnection : kRefused;
  if (r.status == 0 && r.unreadable.isEmpty() && r.statusText != QLatin1String("Not sent") &&
      r.statusText != QLatin1String("Not signed in"))
    return kNoConnection;
  return kRefused;
}
int worse(int a, int b) { return a == kNoConnection || b == kNoConnection ? kNoConnection : qMax(a, b); }

QString describe(const CallResult &r) {
  if (!r.notAuthorised.isEmpty()) return QStringLiteral("%1 %2: ").arg(r.status).arg(r.statusText) + r.notAuthorised;
  if (!r.unreadable.isEmpty()) return QStringLiteral("HMRC sent an answer this program cannot read: ") + r.unreadable;
  if (r.statusText == QLatin1String("Not signed in"))
    return r.signInProblem.isEmpty() ? QStringLiteral("not signed in") : QStringLiteral("not signed in: ") + r.signInProblem;
  if (r.statusText == QLatin1String("Not sent")) return QStringLiteral("not sent: a setting is missing (see above)");
  if (r.status == 0) return QStringLiteral("no answer from HMRC (%1)").arg(r.statusText);
  const QString said = r.authorityMessage();
  return QStringLiteral("%1 %2").arg(r.status).arg(r.statusText) + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

Json errorJson(const CallResult &r) {
  Json e;
  e["status"] = r.status;
  e["reason"] = r.reason().toStdString();
  e["message"] = describe(r).toStdString();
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

void table(const QStringList &heads, const QList<QStringList> &rows) {
  QList<int> width;
  for (const QString &h : heads) width << int(h.size());
  for (const QStringList &r : rows)
    for (int i = 0; i < r.size() && i < width.size(); ++i) width[i] = qMax(width[i], int(r[i].size()));
  auto line = [&](const QStringList &cells) {
    QString text;
    for (int i = 0; i < cells.size(); ++i)
      text += i + 1 < cells.size() ? cells[i].leftJustified(width[i] + 2) : cells[i];
    out() << text.trimmed() << '\n';
  };
  line(heads);
  for (const QStringList &r : rows) line(r);
  if (rows.isEmpty()) out() << "(none)\n";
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
    if (!outcome.ok()) {
      item["error"] = errorJson(outcome);
      if (!o.json) {
        section(o, vrn);
        out() << "Failed: " << describe(outcome) << '\n';
      }
    }
    exit = worse(exit, statusOf(outcome));
    results.push_back(item);
    stopAfterFailedSignIn(o, agentSession.get(), outcome);
  }
  if (o.json) {
    Json doc;
    doc["command"] = s(o.command);
    doc["mode"] = o.sandbox ? "sandbox" : "live";
    doc["from"] = s(o.from.toString(Qt::ISODate));
    doc["to"] = s(o.to.toString(Qt::ISODate));
    doc["results"] = results;
    out() << QString::fromStdString(doc.dump(2)) << '\n';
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
    } else {
      item["error"] = errorJson(r);
      if (!o.json) {
        section(o, vrn);
        out() << "Failed: " << describe(r) << '\n';
      }
    }
    exit = worse(exit, statusOf(r));
    results.push_back(item);
    stopAfterFailedSignIn(o, agentSession.get(), r);
  }
  if (o.json) out() << QString::fromStdString(Json{{"command", "view"}, {"mode", o.sandbox ? "sandbox" : "live"}, {"results", results}}.dump(2)) << '\n';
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
      if (!ok) {
        doc["error"] = {{"message", s(session->signInProblem().isEmpty() ? QStringLiteral("not signed in") : session->signInProblem())}};
        exit = session->signInUnanswered() ? kNoConnection : kRefused;
      }
      if (!o.json)
        out() << (ok ? QStringLiteral("Signed in as an agent: the sign-in serves every client who authorised you.")
                     : QStringLiteral("Not signed in as an agent") +
                           (session->signInProblem().isEmpty() ? QString() : QStringLiteral(": ") + session->signInProblem()))
              << '\n';
    } else {
      session->forgetKeptSignIn();
      if (!o.json) out() << "Signed out as an agent\n";
    }
    doc["ok"] = ok;
    if (o.json) out() << QString::fromStdString(doc.dump(2)) << '\n';
    return exit;
  }
  for (const QString &vrn : o.vrns) {
    auto session = makeSession(settings, o, vrn);
    Json item{{"vrn", s(vrn)}};
    bool ok = true;
    if (o.command == QLatin1String("login")) {
      session->signOut(VatScope::Read);
      ok = session->signIn(VatScope::Read);
      if (!o.json) {
        out() << (ok ? "Signed in for VAT number " : "Not signed in for VAT number ") << vrn;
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
    results.push_back(item);
  }
  if (o.json) out() << QString::fromStdString(Json{{"command", s(o.command)}, {"mode", o.sandbox ? "sandbox" : "live"}, {"results", results}}.dump(2)) << '\n';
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
    out() << QString::fromStdString(doc.dump(2)) << '\n';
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
  if (o.json) {
    Json doc{{"command", "check-headers"}, {"mode", o.sandbox ? "sandbox" : "live"}, {"ok", r.passed}};
    doc["verdict"] = orNull(r.verdict);
    Json findings = Json::array();
    for (const QString &f : r.findings) findings.push_back(s(f));
    doc["findings"] = findings;
    if (!r.ok()) doc["error"] = errorJson(r);
    out() << QString::fromStdString(doc.dump(2)) << '\n';
  } else {
    out() << (r.passed ? "Passed" : "Failed") << ": " << (r.verdict.isEmpty() ? describe(r) : r.verdict) << '\n';
    for (const QString &f : r.findings) out() << "  " << f << '\n';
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

void printFigures(const money::ReturnFigures &figures) {
  static const char *const labels[9] = {
      "Box 1 VAT due on sales and other outputs", "Box 2 VAT due on acquisitions from EC member states",
      "Box 3 Total VAT due", "Box 4 VAT reclaimed on purchases and other inputs", "Box 5 Net VAT to pay or reclaim",
      "Box 6 Total value of sales, excluding VAT", "Box 7 Total value of purchases, excluding VAT",
      "Box 8 Total value of supplies of goods to EC member states", "Box 9 Total value of acquisitions from EC member states"};
  QList<QStringList> rows;
  for (int i = 0; i < 9; ++i) rows << QStringList{QString::fromLatin1(labels[i]), figures.display(i)};
  table({"Box", "Amount"}, rows);
}

int submit(Settings &settings, const Options &o) {
  if (o.positional.size() != 1) return usage(QStringLiteral("submit needs one period key"));
  if (o.vrns.size() != 1) return usage(QStringLiteral("submit files for one VAT number: give exactly one --vrn"));
  if (o.workbook.isEmpty() == o.figures.isEmpty())
    return usage(QStringLiteral("submit needs the figures from --workbook FILE or --figures FILE.json (one of them)"));
  const QString period = o.positional.first(), vrn = o.vrns.first();
  Json doc{{"command", "submit"}, {"mode", o.sandbox ? "sandbox" : "live"}, {"vrn", s(vrn)}, {"periodKey", s(period)}};
  auto refuse = [&](const QString &why, const QStringList &details = {}, int status = kRefused) {
    if (o.json) {
      doc["ok"] = false;
      doc["outcome"] = "not-sent";
      Json list = Json::array();
      for (const QString &d : details) list.push_back(s(d));
      doc["error"] = {{"message", s(why)}, {"details", list}};
      out() << QString::fromStdString(doc.dump(2)) << '\n';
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
  if (!o.figures.isEmpty()) {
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
  if (!o.json) {
    for (const QString &line : request.whose()) out() << line << '\n';
    out() << '\n';
    printFigures(*figures);
    out() << '\n' << declaration << "\n\n";
    out().flush();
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
    if (filed.outcomeUnsaved()) exit = kReceiptNotSaved;
    if (!o.json) {
      out() << "Filed. HMRC's receipt:\n";
      table({"Item", "Value"}, {{"Processing date", r.processingDate}, {"Form bundle number", r.formBundleNumber},
                                {"Payment indicator", r.paymentIndicator}, {"Charge reference", filed.chargeReference},
                                {"Correlation ID", r.correlationId}, {"Receipt ID", r.receiptId}});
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
    Json list = Json::array();
    for (const QString &m : filed.errors.messages) list.push_back(s(m));
    e["details"] = list;
    doc["error"] = e;
    if (!o.json) {
      out() << "Not filed: " << (journalBlocked ? QStringLiteral("the filing journal cannot be written: ") + filed.journalError
                                                : describe(filed))
            << '\n';
      for (const QString &m : filed.errors.messages) out() << "  " << m << '\n';
    }
    exit = kRefused;
    break;
  }
  }
  if (o.json) out() << QString::fromStdString(doc.dump(2)) << '\n';
  return exit;
}

// ---------------------------------------------------------------- arguments

int parse(const QStringList &args, Options &o) {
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
    else if (a == QLatin1String("--open")) o.open = true;
    else if (a == QLatin1String("--declare")) o.declare = true;
    else if (a == QLatin1String("--agent")) o.agent = true;
    else if (a == QLatin1String("--clients")) {
      if (!value(v)) return usage(QStringLiteral("--clients needs a file"));
      QStringList problems;
      const QStringList listed = ReadClientsFile(v, &problems);
      if (!problems.isEmpty()) return usage(QStringLiteral("the clients file %1: %2").arg(v, problems.join(QStringLiteral("; "))));
      if (listed.isEmpty()) return usage(QStringLiteral("the clients file %1 names no VAT number").arg(v));
      o.vrns << listed;
    }
    else if (a == QLatin1String("--vrn")) {
      if (!value(v)) return usage(QStringLiteral("--vrn needs a VAT number"));
      if (!IsInt32Text(v.trimmed()) || v.trimmed().startsWith(QLatin1Char('-')) || v.trimmed().size() != 9)
        return usage(QStringLiteral("%1 is not a VAT number (nine digits)").arg(v));
      o.vrns << v.trimmed();
    } else if (a == QLatin1String("--from") || a == QLatin1String("--to")) {
      if (!value(v)) return usage(a + QStringLiteral(" needs a date (YYYY-MM-DD)"));
      const QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
      if (!d.isValid()) return usage(QStringLiteral("%1 is not a date (YYYY-MM-DD)").arg(v));
      (a == QLatin1String("--from") ? o.from : o.to) = d;
    } else if (a == QLatin1String("--workbook")) {
      if (!value(o.workbook)) return usage(QStringLiteral("--workbook needs a file"));
    } else if (a == QLatin1String("--figures")) {
      if (!value(o.figures)) return usage(QStringLiteral("--figures needs a file"));
    } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      out() << kUsageText;
      return kHelpShown;
    } else if (a.startsWith(QLatin1String("--"))) {
      return usage(QStringLiteral("unknown option ") + a);
    } else if (o.command.isEmpty()) {
      o.command = a;
    } else {
      o.positional << a;
    }
  }
  static const QStringList commands{"obligations", "liabilities", "payments", "view", "submit",
                                    "login", "logout", "test-user", "check-headers"};
  if (o.command.isEmpty()) return usage(QStringLiteral("no command given"));
  if (!commands.contains(o.command)) return usage(QStringLiteral("unknown command ") + o.command);
  const bool agentSignIn = o.agent && (o.command == QLatin1String("login") || o.command == QLatin1String("logout"));
  const bool needsVrn = o.command != QLatin1String("test-user") && o.command != QLatin1String("check-headers") && !agentSignIn;
  if (needsVrn && o.vrns.isEmpty()) return usage(o.command + QStringLiteral(" needs --vrn"));
  if (!needsVrn && !agentSignIn && !o.vrns.isEmpty()) return usage(o.command + QStringLiteral(" takes no --vrn"));
  o.vrns.removeDuplicates();
  // The range HMRC is asked for: by default the year to today. Later dates are brought back to
  // today; a reversed range or one over 366 days is refused before anything is sent.
  const QDate today = QDate::currentDate();
  if (!o.to.isValid()) o.to = today;
  if (!o.from.isValid()) o.from = o.to.addDays(-365);
  if (o.to > today) o.to = today;
  if (o.from > today) o.from = today;
  if (o.from > o.to) return usage(QStringLiteral("--from is after --to"));
  if (o.from.daysTo(o.to) > 366)
    return usage(QStringLiteral("the range is %1 days long: HMRC accepts at most 366").arg(o.from.daysTo(o.to)));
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
  if (display && qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen"))
    app = std::make_unique<QGuiApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("NELD"));

  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  Options o;
  if (const int early = parse(args, o); early >= 0) return early == kHelpShown ? kOk : early;

  Settings settings;
  for (const QString &line : settings.prepareFile()) progress(line);
  // Who files: --agent, or the setting [user] type=agent.
  if (!o.agent) o.agent = AgentFromSettings(settings);
  for (const QString &line : PrepareStateFiles(settings)) progress(line);
  int status = kUsage;
  if (o.command == QLatin1String("obligations") || o.command == QLatin1String("liabilities") ||
      o.command == QLatin1String("payments"))
    status = retrieval(settings, o);
  else if (o.command == QLatin1String("view"))
    status = view(settings, o);
  else if (o.command == QLatin1String("submit"))
    status = submit(settings, o);
  else if (o.command == QLatin1String("login") || o.command == QLatin1String("logout"))
    status = signInOut(settings, o);
  else if (o.command == QLatin1String("test-user"))
    status = testUser(settings, o);
  else if (o.command == QLatin1String("check-headers"))
    status = checkHeaders(settings, o);
  out().flush();
  err().flush();
  // A signal that came during a filing: the outcome has been reported, the workbook and its
  // LibreOffice are closed; the status says the tool was interrupted.
  if (const int sig = Interruptions::instance().pending()) return Interruptions::statusOf(sig);
  return status;
}
