// neld-cli at its edges, through the real tool against hmrc-sim: standard error and output as a
// script sets them up (files, closed pipes), figures files that must not be filed, the settings
// checked before anything is sent, and text from outside kept off the terminal raw.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include "common/SimServer.h"
#include "engine/TokenStore.h"

using Json = nlohmann::ordered_json;

namespace {

struct Run {
  int exit = -1;
  QByteArray out, err;
  Json json() const { return Json::parse(out.toStdString(), nullptr, false); }
};

// What a run's standard output and standard error are.
enum class Streams {
  Pipes,      // both read by the test
  ClosedOut,  // standard output a pipe whose reader has gone
  OutToErr,   // standard output the same file as standard error (>log 2>&1)
};

struct World {
  QTemporaryDir dir;
  QString redirect = SimServer::freeRedirect();
  SimServer sim;
  QString extraSettings; // further lines of the settings file
  QMap<QString, QString> env;
  explicit World(QStringList simArgs = {}) : sim(simArgs << "--redirect-uri" << redirect) {}

  bool start() {
    if (!sim.start()) return false;
    return writeSettings();
  }
  bool writeSettings() {
    QFile ini(dir.filePath("NELD.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    ini.write(QString("[sandbox]\nbase_url=%1\nclient_id=%2\n[oauth]\nredirect_uri=%3\nbrowser=%4\n"
                      "[journal]\nfile=%5\n[keyring]\nbackend=file\nfile=%6\n[network]\nprobe_url=\n%7")
                  .arg(sim.baseUrl(), SimServer::clientId(), redirect, CLI_TEST_BROWSER, dir.filePath("journal.jsonl"),
                       dir.filePath("secrets"), extraSettings)
                  .toUtf8());
    return true;
  }

  // The tool with its standard error as the given descriptor (-1: a pipe read by the test).
  std::unique_ptr<QProcess> launch(const QStringList &args, Streams streams = Streams::Pipes, int errFd = -1) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
    e.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
    e.insert("NELD_SANDBOX_SERVER_TOKEN", SimServer::serverToken());
    e.insert("NELD_CLI_SIGNIN_TIMEOUT", "30");
    e.remove("DISPLAY");
    for (auto it = env.cbegin(); it != env.cend(); ++it) it.value().isNull() ? e.remove(it.key()) : e.insert(it.key(), it.value());
    p->setProcessEnvironment(e);
    p->setChildProcessModifier([streams, errFd] {
      if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
      if (streams == Streams::OutToErr) ::dup2(STDERR_FILENO, STDOUT_FILENO);
      if (streams == Streams::ClosedOut) {
        int ends[2];
        if (::pipe(ends) == 0) {
          ::close(ends[0]);
          ::dup2(ends[1], STDOUT_FILENO);
        }
      }
    });
    p->start(NELD_CLI_PATH, QStringList{"--attended"} + args);
    if (p->waitForStarted(10000)) p->closeWriteChannel();
    return p;
  }
  static Run finish(QProcess &p) {
    Run r;
    const bool done = p.waitForFinished(120000);
    if (!done) p.kill();
    p.waitForFinished(5000);
    r.exit = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
  }
  Run cli(const QStringList &args, Streams streams = Streams::Pipes) {
    auto p = launch(args, streams);
    return finish(*p);
  }

  // A test user whose read sign-in is kept, as a morning run finds it.
  QString signedInUser() {
    const Json user = sim.createTestUser();
    const SimServer::Tokens t = sim.signIn(user, "read:vat", redirect);
    const QString vrn = QString::fromStdString(user.value("vrn", ""));
    TokenStore::Options o;
    o.backend = TokenStore::Backend::File;
    o.file = dir.filePath("secrets");
    TokenStore store(o);
    if (t.access.isEmpty() || !store.write(TokenStore::Key("sandbox", vrn, "access_token"), t.access) ||
        !store.write(TokenStore::Key("sandbox", vrn, "refresh_token"), t.refresh))
      return {};
    return vrn;
  }
  // The key of the user's open obligation whose period has ended.
  QString openPeriod(const QString &vrn) {
    const Json j = cli({"--sandbox", "--vrn", vrn, "--json", "obligations", "--open"}).json();
    if (!j.is_object()) return {};
    for (const Json &o : j["results"][0]["obligations"])
      if (QDate::fromString(QString::fromStdString(o["end"].get<std::string>()), Qt::ISODate) < QDate::currentDate())
        return QString::fromStdString(o["periodKey"].get<std::string>());
    return {};
  }
  QString file(const QString &name, const QByteArray &text) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return f.fileName();
  }
};

// A figures file of nine members, box 1 (and 3, 5: the arithmetic holds) written as given.
QByteArray figures(const QByteArray &box1, const QByteArray &extra = {}) {
  return "{" + extra + R"("vatDueSales":)" + box1 + R"(,"vatDueAcquisitions":0,"totalVatDue":)" + box1 +
         R"(,"vatReclaimedCurrPeriod":0,"netVatDue":)" + box1 +
         R"(,"totalValueSalesExVAT":500,"totalValuePurchasesExVAT":0,"totalValueGoodsSuppliedExVAT":0,)"
         R"("totalAcquisitionsExVAT":0})";
}

// Members and answers the tests give (outside the test class, where moc reads).
const char *const kOtherPeriod = R"("periodKey":"#099",)";
const char *const kThrottled = R"({"code":"MESSAGE_THROTTLED_OUT","message":"The request for the API is throttled"})";
const char *const kForged = R"({"code":"INVALID_REQUEST","message":"bad\r\nforged line \u202Eevil"})";

} // namespace

class CliEdgesTest : public QObject {
  Q_OBJECT

private slots:
  // A browser sign-in while standard error is a regular file that already holds a line (a job's
  // log appended to, or a file the shell's own line went into first): the browser program's
  // output joins the file at its end, the line survives, and no NUL byte appears. With standard
  // output in the same file (>log 2>&1) the result line is kept too.
  void browserOutputKeepsTheLog_data() {
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("outputToo");
    QTest::newRow("2>>job.log") << true << false;
    QTest::newRow("{ echo; neld-cli; } 2>job.log") << false << false;
    QTest::newRow(">job.log 2>&1 --jsonl") << false << true;
  }
  void browserOutputKeepsTheLog() {
    QFETCH(bool, append);
    QFETCH(bool, outputToo);
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const QString browser = w.file("browser.sh", QByteArray("#!/bin/sh\necho 'Opening in existing browser session.'\nexec ") +
                                                     CLI_TEST_BROWSER + " \"$@\"\n");
    QVERIFY(QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    w.env.insert("NELD_OAUTH_BROWSER", browser);

    const QString log = w.dir.filePath("job.log");
    if (append) w.file("job.log", "earlier line\n");
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
    QVERIFY(fd >= 0);
    if (!append) QCOMPARE(::write(fd, "earlier line\n", 13), ssize_t(13)); // the shell's line, at this offset
    auto p = w.launch({"--sandbox", "--vrn", vrn, outputToo ? "--jsonl" : "--json", "obligations", "--open"},
                      outputToo ? Streams::OutToErr : Streams::Pipes, fd);
    const Run r = World::finish(*p);
    ::close(fd);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(r.exit == 0, text.constData());
    QVERIFY2(text.startsWith("earlier line\n"), text.constData());
    QVERIFY2(!text.contains('\0'), text.toPercentEncoding().constData());
    QVERIFY2(text.contains("Opening in existing browser session."), text.constData());
    QVERIFY2(text.contains("Sign in to HMRC in your browser"), text.constData());
    if (outputToo) QVERIFY2(text.contains(("{\"command\":\"obligations\",\"mode\":\"sandbox\",\"vrn\":\"" + vrn + "\"").toUtf8()) &&
                                text.contains("\"ok\":true"),
                            text.constData());
    else QVERIFY2(r.json()["results"][0]["ok"] == true, r.out.constData());
  }

  // A figures file is filed only as written, for the period asked: a number is taken by its
  // digits, never through floating point; a member that is no figure is called so; another
  // period is refused. Each is refused with status 1 before anything is sent, with an error in the
  // shape of every other ({"status", "reason", "message", "code", "details"}), "settled" included.
  void figuresFileRefusals_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("neverSays");
    QTest::newRow("another period") << figures("10.00", kOtherPeriod) << "is for the period #099, not for" << "";
    QTest::newRow("digits beyond floating point") << figures("100.0000000000000001") << "\"100.0000000000000001\": more than two decimals" << "";
    QTest::newRow("exponent") << figures("1e2") << "\"1e2\": not an amount" << "";
    QTest::newRow("twenty digits") << figures("12345678901234567890") << "\"12345678901234567890\"" << "e+19";
    QTest::newRow("null") << figures("null") << "vatDueSales (Box 1) is null, not a figure" << "missing";
    QTest::newRow("false") << figures("false") << "vatDueSales (Box 1) is false, not a figure" << "missing";
    QTest::newRow("list") << figures("[100]") << "vatDueSales (Box 1) is a list, not a figure" << "missing";
    QTest::newRow("TRUE as text") << figures("\"TRUE\"") << "\"TRUE\": not an amount" << "negative";
    QTest::newRow("a minus in the wrong place") << figures("\"10-\"") << "write a negative figure" << "";
    QTest::newRow("NUL in text") << figures("\"1\\u000000\"") << "\"1\\x0000\": not an amount" << "";
    QTest::newRow("a folder") << QByteArray() << "is a folder, not a figures file" << "";
  }
  void figuresFileRefusals() {
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    QFETCH(QString, neverSays);
    World w;
    QVERIFY(w.start());
    const QString vrn = w.signedInUser();
    const QString key = w.openPeriod(vrn);
    QVERIFY(!key.isEmpty());
    const QString path = content.isEmpty() ? w.dir.filePath("figures") : w.file("figures.json", content);
    if (content.isEmpty()) QVERIFY(QDir().mkpath(path));

    const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", path, "--declare"});
    const QString all = QString::fromUtf8(r.out + r.err);
    QVERIFY2(r.exit == 1, qPrintable(all));
    const Json j = r.json();
    QVERIFY2(j.is_object() && j["outcome"] == "not-sent", r.out.constData());
    QString details;
    for (const Json &d : j["error"]["details"]) details += QString::fromStdString(d["message"].get<std::string>()) + '\n';
    QVERIFY2(details.contains(says), qPrintable(details));
    if (!neverSays.isEmpty()) QVERIFY2(!details.contains(neverSays), qPrintable(details));
    QCOMPARE(j["error"]["status"].get<int>(), 0);
    QCOMPARE(QString::fromStdString(j["error"]["reason"]), QString("refused here"));
    QVERIFY(j["error"]["code"].is_null());
    QVERIFY(j["settled"].is_array());
    QVERIFY2(!r.err.contains('\0') && !r.out.contains('\0'), "a NUL reached the terminal");
    QVERIFY(w.sim.lastReturnBody().isEmpty());
  }

  // A filing HMRC's rate limit turns away was not filed, and ends as every call HMRC could not
  // serve now: status 3, as the documentation says, with the outcome "refused".
  void filingTurnedAwayByRateLimit() {
    World w({"--auto-grant"}); // the filing sign-in through the browser
    QVERIFY(w.start());
    const QString vrn = w.signedInUser();
    const QString key = w.openPeriod(vrn);
    QVERIFY(!key.isEmpty());
    QVERIFY(w.sim.addFault("/returns", 429, 1, kThrottled));
    const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", w.file("f.json", figures("10.00")), "--declare"});
    QVERIFY2(r.exit == 3, (r.out + r.err).constData());
    const Json j = r.json();
    QVERIFY2(j["outcome"] == "refused" && j["error"]["status"] == 429, r.out.constData());
    QCOMPARE(w.openPeriod(vrn), key); // still open: nothing was filed
  }

  // Standard output that is lost (a closed pipe) ends the asking: with --jsonl the next client is
  // never asked (its answer would be held), and the run's outcome is told on standard error; a
  // refusal keeps its own status.
  void lostOutput_data() {
    QTest::addColumn<bool>("refusal");
    QTest::newRow("--jsonl over three clients") << false;
    QTest::newRow("a refused filing") << true;
  }
  void lostOutput() {
    QFETCH(bool, refusal);
    World w;
    QVERIFY(w.start());
    QStringList vrns;
    for (int i = 0; i < (refusal ? 1 : 3); ++i) vrns << w.signedInUser();
    QVERIFY(!vrns.contains(QString()));
    Run r;
    if (refusal) {
      const QString key = w.openPeriod(vrns[0]);
      const QString path = w.file("broken.json", figures("10.00", kOtherPeriod));
      r = w.cli({"--sandbox", "--vrn", vrns[0], "submit", key, "--figures", path, "--declare"}, Streams::ClosedOut);
      QVERIFY2(r.exit == 1, r.err.constData());
      QVERIFY2(r.err.contains("outcome: not filed: the figures in"), r.err.constData());
    } else {
      // Were the second client asked, its answer would be held and the run would not end.
      QVERIFY(w.sim.addFault(Json{{"pathSuffix", vrns[1].toStdString() + "/obligations"}, {"status", 0}, {"hold", true}}));
      r = w.cli({"--sandbox", "--vrn", vrns[0], "--vrn", vrns[1], "--vrn", vrns[2], "--jsonl", "obligations"},
                Streams::ClosedOut);
      QVERIFY2(r.exit == 5, r.err.constData());
      QCOMPARE(w.sim.heldAnswers(), 0);
      QVERIFY2(r.err.contains("2 more VAT number(s) not asked for (" + vrns[1].toUtf8() + ", " + vrns[2].toUtf8() + ")"),
               r.err.constData());
      QVERIFY2(r.err.contains("outcome: VAT number " + vrns[0].toUtf8() + ": done"), r.err.constData());
    }
    QVERIFY(r.err.contains("standard output could not be written"));
  }

  // What the settings say is checked before anything is sent: HMRC's address must be http(s);
  // rate and retries the session cannot take as written are said, with what is used instead; an
  // application token HMRC refuses names the settings to check.
  void settingsChecked_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("envName");
    QTest::addColumn<QString>("envValue");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    QTest::newRow("file: base URL") << "" << "NELD_SANDBOX_BASE_URL" << "file:///etc/" << "obligations" << 1
                                    << "[sandbox] base_url \"file:///etc/\" is not an http or https address";
    QTest::newRow("rate not a number") << "rate=fast\n" << "" << "" << "obligations" << 0
                                       << "[network] rate \"fast\" is not a number of requests a second";
    QTest::newRow("negative retries") << "retries=-2\n" << "" << "" << "obligations" << 0 << "[network] retries \"-2\" is not a whole number";
    QTest::newRow("too many retries") << "retries=50\n" << "" << "" << "obligations" << 0 << "[network] retries 50 is more than 10";
    QTest::newRow("refused application token") << "" << "NELD_SANDBOX_CLIENT_SECRET" << "not-the-secret" << "test-user" << 1 << "check the client ID and secret";
  }
  void settingsChecked() {
    QFETCH(QString, settings);
    QFETCH(QString, envName);
    QFETCH(QString, envValue);
    QFETCH(QString, command);
    QFETCH(int, exit);
    QFETCH(QString, says);
    World w;
    QVERIFY(w.start());
    const QString vrn = w.signedInUser();
    w.extraSettings = settings;
    QVERIFY(w.writeSettings());
    QStringList args{"--sandbox", command};
    if (command == "obligations") args = QStringList{"--sandbox", "--vrn", vrn, command};
    if (!envName.isEmpty()) w.env.insert(envName, envValue);
    if (command == "test-user") w.env.insert("NELD_SANDBOX_SERVER_TOKEN", QString()); // the client-credentials grant
    const Run r = w.cli(args);
    const QString all = QString::fromUtf8(r.out + r.err);
    QVERIFY2(r.exit == exit, qPrintable(QString::number(r.exit) + "\n" + all));
    QVERIFY2(all.contains(says), qPrintable(all));
  }

  // Text from outside reaches the terminal with its line breaks and direction marks shown as
  // \xNN: a period key given on the command line, HMRC's error message.
  void outsideTextEscaped() {
    World w;
    QVERIFY(w.start());
    const QString vrn = w.signedInUser();
    const Run view = w.cli({"--sandbox", "--vrn", vrn, "view", QString::fromUtf8("AB\r\n\u202Ex")});
    QVERIFY2(view.err.contains("Retrieving the return AB\\x0d\\x0a\\x202ex"), view.err.constData());

    QVERIFY(w.sim.addFault("/obligations", 400, 1,
                           QString::fromUtf8(kForged)));
    const Run r = w.cli({"--sandbox", "--vrn", vrn, "obligations"});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.out.contains("bad\\x0d\\x0aforged line \\x202eevil"), r.out.constData());
    for (const Run *run : {&view, &r}) {
      const QString all = QString::fromUtf8(run->out + run->err);
      QVERIFY2(!all.contains(QChar(0x202E)) && !all.contains('\r'), qPrintable(all));
    }
  }
};

QTEST_GUILESS_MAIN(CliEdgesTest)
#include "tst_cli_edges.moc"
