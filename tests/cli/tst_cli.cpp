// neld-cli end to end: the real program against hmrc-sim, signing in through a browser program
// and the loopback server, reading the keyring file and writing the filing journal.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/SimServer.h"
#include "engine/FilingJournal.h"
#include "engine/TokenStore.h"

using Json = nlohmann::ordered_json;

namespace {
const QString kRedirect = QStringLiteral("http://localhost:8135");

struct Run {
  int exit = -1;
  QByteArray out, err;
  Json json() const { return Json::parse(out.toStdString(), nullptr, false); }
};
} // namespace

class CliTest : public QObject {
  Q_OBJECT

  struct World {
    QTemporaryDir dir;
    SimServer sim;
    QString journalFile = dir.filePath("journal.jsonl");
    bool serverToken = true;          // the tool is given the sandbox's server token
    QMap<QString, QString> extraEnv; // further environment of the tool
    explicit World(QStringList simArgs = {}) : sim(simArgs << "--redirect-uri" << kRedirect) {}

    bool start() {
      if (!sim.start()) return false;
      QFile ini(dir.filePath("NELD.ini"));
      if (!ini.open(QIODevice::WriteOnly)) return false;
      ini.write(QString("[sandbox]\nbase_url=%1\nclient_id=%2\n[oauth]\nredirect_uri=%3\nbrowser=%4\n"
                        "[journal]\nfile=%5\n[keyring]\nbackend=file\nfile=%6\n[network]\nprobe_url=\n")
                    .arg(sim.baseUrl(), SimServer::clientId(), kRedirect, CLI_TEST_BROWSER,
                         journalFile, dir.filePath("secrets"))
                    .toUtf8());
      return true;
    }

    // Starts the tool; finish() waits for its end.
    // `env` is this run's own environment on top (a null value takes the variable away).
    std::unique_ptr<QProcess> launch(const QStringList &args, const QByteArray &typed = {},
                                     const QMap<QString, QString> &ownEnv = {}) {
      auto p = std::make_unique<QProcess>();
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
      env.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
      if (serverToken) env.insert("NELD_SANDBOX_SERVER_TOKEN", SimServer::serverToken());
      env.insert("NELD_CLI_SIGNIN_TIMEOUT", "30");
      env.remove("DISPLAY");
      for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it) env.insert(it.key(), it.value());
      for (auto it = ownEnv.cbegin(); it != ownEnv.cend(); ++it) {
        if (it.value().isNull()) env.remove(it.key());
        else env.insert(it.key(), it.value());
      }
      p->setProcessEnvironment(env);
      // The tests type into a pipe: a person is there unless a test says otherwise.
      p->start(NELD_CLI_PATH, args.contains("--unattended") ? args : QStringList{"--attended"} + args);
      if (!p->waitForStarted(10000)) return p;
      if (!typed.isEmpty()) p->write(typed);
      p->closeWriteChannel();
      return p;
    }
    Run finish(QProcess &p) {
      Run r;
      if (p.state() == QProcess::NotRunning && p.exitStatus() != QProcess::NormalExit) return r;
      const bool done = p.waitForFinished(240000);
      const qint64 pid = p.processId();
      if (!done) p.kill();
      p.waitForFinished(5000);
      // Whatever LibreOffice the tool started goes with it, even when the tool did not end well.
      QProcess::execute("pkill", {"-KILL", "-f", QString("neld-cli-%1").arg(pid)});
      r.exit = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
      r.out = p.readAllStandardOutput();
      r.err = p.readAllStandardError();
      return r;
    }
    Run cli(const QStringList &args, const QByteArray &typed = {}) {
      auto p = launch(args, typed);
      return finish(*p);
    }

    // The private file the tool keeps its sign-ins in (the settings say so).
    TokenStore::Options secretsFile() const {
      TokenStore::Options o;
      o.backend = TokenStore::Backend::File;
      o.file = dir.filePath("secrets");
      return o;
    }

    // A user's sign-in kept in the keyring file as the program keeps it.
    bool keepSignIn(const Json &user) {
      const SimServer::Tokens t = sim.signIn(user, "read:vat", kRedirect);
      TokenStore store(secretsFile());
      const QString vrn = QString::fromStdString(user.value("vrn", ""));
      return !t.access.isEmpty() && store.write(TokenStore::Key("sandbox", vrn, "access_token"), t.access) &&
             store.write(TokenStore::Key("sandbox", vrn, "refresh_token"), t.refresh);
    }

    // The user's open obligation whose period has ended, through the tool itself.
    Json openObligation(const QString &vrn) {
      const Run r = cli({"--sandbox", "--vrn", vrn, "--json", "obligations", "--open"});
      const Json j = r.json();
      if (r.exit != 0 || !j.is_object()) return {};
      for (const Json &o : j["results"][0]["obligations"])
        if (QDate::fromString(QString::fromStdString(o["end"].get<std::string>()), Qt::ISODate) < QDate::currentDate())
          return o;
      return {};
    }

    std::vector<FilingEntry> journal() { return FilingJournal(journalFile).entries(); }

    QString figuresFile(const QString &name, const Json &figures) { return textFile(name, figures.dump().c_str()); }
    QString textFile(const QString &name, const QByteArray &text) {
      QFile f(dir.filePath(name));
      f.open(QIODevice::WriteOnly);
      f.write(text);
      return f.fileName();
    }
  };

  // The processes whose command line names the pipe of the tool's own LibreOffice (its pid in it).
  static QStringList officeOf(qint64 cliPid) {
    QStringList found;
    const QByteArray pipe = QStringLiteral("neld-cli-%1;").arg(cliPid).toUtf8();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile f("/proc/" + pid + "/cmdline");
      if (pid.toLongLong() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().contains(pipe)) found << pid;
    }
    return found;
  }

  static QProcessEnvironment environment(const QTemporaryDir &dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
    env.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
    env.insert("NELD_SANDBOX_SERVER_TOKEN", SimServer::serverToken());
    env.insert("NELD_CLI_SIGNIN_TIMEOUT", "30");
    env.remove("DISPLAY");
    return env;
  }

  static Json figures(const char *box1, const char *box3, const char *box5) {
    // numbers written as text so the file holds exactly these decimals
    return Json::parse(QString(R"({"vatDueSales":%1,"vatDueAcquisitions":0,"totalVatDue":%2,"vatReclaimedCurrPeriod":0,)"
                               R"("netVatDue":%3,"totalValueSalesExVAT":500,"totalValuePurchasesExVAT":0,)"
                               R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0})")
                           .arg(box1, box3, box5)
                           .toStdString());
  }

private slots:
  // An agent's morning: both clients' obligations in one command, one JSON object each, from the
  // sign-ins kept in the keyring (no browser needed); and the same as aligned tables.
  void obligationsOfTwoClients() {
    World w;
    QVERIFY(w.start());
    const Json a = w.sim.createTestUser(), b = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(a) && w.keepSignIn(b));
    const QString vrnA = QString::fromStdString(a["vrn"]), vrnB = QString::fromStdString(b["vrn"]);

    const Run r = w.cli({"--sandbox", "--vrn", vrnA, "--vrn", vrnB, "obligations", "--json"});
    QVERIFY2(r.exit == 0, r.err.constData());
    const Json j = r.json();
    QVERIFY2(j.is_object(), r.out.constData());
    QVERIFY(j["command"] == "obligations");
    QVERIFY(j["mode"] == "sandbox");
    QCOMPARE(j["results"].size(), size_t(2));
    QCOMPARE(QString::fromStdString(j["results"][0]["vrn"]), vrnA);
    QCOMPARE(QString::fromStdString(j["results"][1]["vrn"]), vrnB);
    for (const Json &client : j["results"]) {
      QVERIFY(client["ok"] == true);
      QVERIFY(!client["obligations"].empty());
      for (const Json &o : client["obligations"]) QVERIFY(!o["periodKey"].get<std::string>().empty());
    }

    const Run tables = w.cli({"--sandbox", "--vrn", vrnA, "--vrn", vrnB, "obligations"});
    QCOMPARE(tables.exit, 0);
    const QString text = QString::fromUtf8(tables.out);
    QVERIFY2(text.contains("VAT number " + vrnA + " (sandbox)") && text.contains("VAT number " + vrnB + " (sandbox)"),
             qPrintable(text));
    QVERIFY(text.contains(QRegularExpression("Period\\s+Start\\s+End\\s+Due\\s+Status\\s+Received")));
  }

  // An agent's morning: one sign-in (the browser opened once) serves every client, from --vrn and
  // a clients file alike; a client who has not authorised the agent is "ok": false with what to do,
  // and the others' results are kept. The sign-in is kept under the agent, not under a VAT number,
  // so the next run opens no browser. Filing for a client shows and journals the agent's declaration.
  void agentSignsInOnceForEveryClient() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    QStringList vrns;
    for (int i = 0; i < 4; ++i) vrns << QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json agent = w.sim.createTestAgent(); // created last: the user auto-grant signs in as
    QVERIFY(w.sim.authoriseAgent(agent, vrns.mid(0, 3)));
    const QString list = w.textFile("clients.txt", ("# my clients\n" + vrns[2] + "   # quarterly\n\nGB " + vrns[3] + "\n").toUtf8());
    // The sign-in seam of the tool is the browser program: this one counts its starts.
    const QString counter = w.dir.filePath("browser-starts");
    const QString browser = w.textFile("browser.sh", QString("#!/bin/sh\necho started >> '%1'\nexec '%2' \"$@\"\n")
                                                         .arg(counter, CLI_TEST_BROWSER).toUtf8());
    QFile::setPermissions(browser, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("NELD_OAUTH_BROWSER", browser.toUtf8());
    struct Unset {
      ~Unset() { qunsetenv("NELD_OAUTH_BROWSER"); }
    } unset;
    auto signIns = [&counter] {
      QFile f(counter);
      return f.open(QIODevice::ReadOnly) ? f.readAll().count("started") : 0;
    };

    const Run r = w.cli({"--sandbox", "--agent", "--vrn", vrns[0], "--vrn", vrns[1], "--clients", list, "--json",
                         "obligations", "--open"});
    QVERIFY2(r.exit == 1, (r.out + r.err).constData()); // one client refused
    const Json j = r.json();
    QVERIFY2(j.is_object() && j["results"].size() == 4, r.out.constData());
    for (int i = 0; i < 4; ++i) {
      const Json &res = j["results"][size_t(i)];
      QCOMPARE(QString::fromStdString(res["vrn"]), vrns[i]);
      QCOMPARE(res["ok"].get<bool>(), i < 3);
      if (i < 3) QVERIFY(!res["obligations"].empty());
    }
    const Json &refused = j["results"][3]["error"];
    QCOMPARE(refused["status"].get<int>(), 403);
    const QString said = QString::fromStdString(refused["message"]);
    QVERIFY2(said.contains(vrns[3]) && said.contains("has not authorised you as their agent") &&
                 said.contains("agent services account"),
             qPrintable(said));
    QCOMPARE(signIns(), 1);

    // Kept under the mode and the agent; no key of any VAT number.
    QFile secrets(w.dir.filePath("secrets"));
    QVERIFY(secrets.open(QIODevice::ReadOnly));
    const Json kept = Json::parse(secrets.readAll().toStdString());
    QVERIFY(kept.contains("sandbox/agent/refresh_token"));
    for (const QString &v : vrns) QVERIFY(!kept.contains(("sandbox/" + v + "/refresh_token").toStdString()));
    const Run again = w.cli({"--sandbox", "--vrn", vrns[0], "--vrn", vrns[2], "--json", "obligations", "--agent"});
    QVERIFY2(again.exit == 0, again.err.constData());
    QCOMPARE(signIns(), 1);

    // Filing for the first client: the agent's declaration, and the journal says which was accepted.
    const Run open = w.cli({"--sandbox", "--agent", "--vrn", vrns[0], "--json", "obligations", "--open"});
    QString key;
    const Json openList = open.json();
    for (const Json &o : openList["results"][0]["obligations"])
      if (QDate::fromString(QString::fromStdString(o["end"]), Qt::ISODate) < QDate::currentDate())
        key = QString::fromStdString(o["periodKey"]);
    QVERIFY(!key.isEmpty());
    const QString file = w.figuresFile("figures.json", figures("100.00", "100.00", "100.00"));
    const Run filed = w.cli({"--sandbox", "--agent", "--vrn", vrns[0], "submit", key, "--figures", file, "--declare"});
    QVERIFY2(filed.exit == 0, (filed.out + filed.err).constData());
    QVERIFY(filed.out.contains("I confirm that my client has received a copy of the information contained in this return"));
    QVERIFY(!filed.out.contains("legal declaration"));
    const std::vector<FilingEntry> entries = w.journal();
    QCOMPARE(int(entries.size()), 1);
    QVERIFY2(entries[0].attempt.filing.contains("userType"), entries[0].attempt.filing.dump().c_str());
    QCOMPARE(QString::fromStdString(entries[0].attempt.filing["userType"]), QString("agent"));
    QVERIFY(QString::fromStdString(entries[0].attempt.filing["declarationText"]).startsWith("I confirm that my client"));
    QVERIFY(entries[0].attempt.declaration.contains("I confirm that my client"));
  }

  // A business's kept sign-in that HMRC refuses for its VAT number (made by another business):
  // the answer says so and names the command that signs out.
  void businessSignInOfAnotherBusiness() {
    World w;
    QVERIFY(w.start());
    const Json a = w.sim.createTestUser(), b = w.sim.createTestUser();
    const SimServer::Tokens t = w.sim.signIn(a, "read:vat", kRedirect);
    TokenStore::Options opt;
    opt.backend = TokenStore::Backend::File;
    opt.file = w.dir.filePath("secrets");
    TokenStore store(opt);
    const QString vrnB = QString::fromStdString(b["vrn"]);
    QVERIFY(store.write(TokenStore::Key("sandbox", vrnB, "access_token"), t.access) &&
            store.write(TokenStore::Key("sandbox", vrnB, "refresh_token"), t.refresh));
    const Run r = w.cli({"--sandbox", "--vrn", vrnB, "obligations"});
    QCOMPARE(r.exit, 1);
    QVERIFY2(r.out.contains(("HMRC will not let this sign-in act for VAT number " + vrnB + ": the sign-in belongs to "
                             "another business. Sign out (neld-cli --vrn " + vrnB + " logout;").toUtf8()),
             r.out.constData());
  }

  // Wrong usage is 2; what a check here or HMRC refuses is 1, and nothing is filed.
  void usageAndRefusals() {
    World w;
    QVERIFY(w.start());
    const Json a = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(a));
    const QString vrn = QString::fromStdString(a["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    const QString broken = w.figuresFile("broken.json", figures("100.00", "90.00", "90.00"));
    const QString typo = w.figuresFile("typo.json", figures("100.005", "100.005", "100.005"));
    // a member given twice, and a quote inside a figure's text: neither may be filed
    const QString twice = w.textFile("twice.json", figures("100.00", "100.00", "100.00").dump().insert(1, R"("netVatDue":0,)").c_str());
    Json withQuote = figures("0", "0", "0");
    withQuote["vatDueSales"] = "1\"00.00";
    const QString quoted = w.figuresFile("quoted.json", withQuote);

    const struct {
      QStringList args;
      int exit;
      const char *says;
    } cases[] = {
        {{"obligations"}, 2, "needs --vrn"},
        {{"--vrn", "12345", "obligations"}, 2, "not a VAT number"},
        {{"--sandbox", "--vrn", vrn, "obligations", "--from", "2026-12-01", "--to", "2026-01-01"}, 2, "after --to"},
        {{"--sandbox", "--vrn", vrn, "submit", key, "--declare"}, 2, "--workbook FILE or --figures"},
        {{"--sandbox", "--vrn", vrn, "submit", key, "--figures", broken, "--declare"}, 1, "Box 3 must equal"},
        {{"--sandbox", "--vrn", vrn, "submit", key, "--figures", typo, "--declare"}, 1, "vatDueSales (Box 1)"},
        {{"--sandbox", "--vrn", vrn, "submit", key, "--figures", twice, "--declare"}, 1, "netVatDue is given more than once"},
        {{"--sandbox", "--vrn", vrn, "submit", key, "--figures", quoted, "--declare"}, 1, "vatDueSales (Box 1) \"1\"00.00\": not an amount"},
        {{"--sandbox", "--vrn", vrn, "submit", "NOPE", "--figures", broken, "--declare"}, 1, "no obligation with period key NOPE"},
        {{"--sandbox", "--vrn", vrn, "view", "NOPE"}, 1, "404"},
        {{"--vrn", vrn, "test-user"}, 2, "takes no --vrn"},
    };
    for (const auto &c : cases) {
      const Run r = w.cli(c.args);
      const QString all = QString::fromUtf8(r.out + r.err);
      QVERIFY2(r.exit == c.exit, qPrintable(c.args.join(' ') + " -> " + QString::number(r.exit) + "\n" + all));
      QVERIFY2(all.contains(c.says), qPrintable(c.args.join(' ') + "\n" + all));
    }
    QVERIFY(w.sim.lastReturnBody().isEmpty());
    QVERIFY(w.journal().empty());
  }

  // Filing from the figures of a file: nothing goes before "I confirm" is typed; with no answer
  // from HMRC the outcome is unknown (status 3), and the next retrieval tells that it arrived.
  void typedConfirmationAndUnknownOutcome() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn); // signs in through the browser (auto-grant)
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    const QString file = w.figuresFile("figures.json", figures("120.50", "120.50", "120.50"));

    const Run declined = w.cli({"--sandbox", "--vrn", vrn, "submit", key, "--figures", file}, "yes\n");
    QCOMPARE(declined.exit, 1);
    QVERIFY(declined.out.contains("legal declaration"));
    QVERIFY(!declined.out.contains("my client")); // a business's own declaration
    QVERIFY(declined.out.contains("GBP120.50"));
    QVERIFY(declined.out.contains("the declaration was not confirmed"));
    QVERIFY(w.sim.lastReturnBody().isEmpty());

    QVERIFY(w.sim.addFault("/returns", 0, 1, {}, 0, true)); // filed, then the connection drops
    const Run lost = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", file}, "I confirm\n");
    QVERIFY2(lost.exit == 3, lost.err.constData());
    QVERIFY2(lost.json()["outcome"] == "unknown", lost.out.constData());
    QVERIFY(w.sim.lastReturnBody().contains("\"vatDueSales\":120.50"));
    std::vector<FilingEntry> entries = w.journal();
    QCOMPARE(int(entries.size()), 1);
    QVERIFY(entries[0].unresolved());
    QVERIFY(entries[0].attempt.declaration.startsWith("\"I confirm\" typed"));
    QCOMPARE(QString::fromStdString(entries[0].attempt.filing["userType"]), QString("business"));

    const Run later = w.cli({"--sandbox", "--vrn", vrn, "obligations"});
    QCOMPARE(later.exit, 0);
    QVERIFY2(later.err.contains("was received by HMRC on"), later.err.constData());
    QVERIFY(later.err.contains("kept in the filing journal as the proof of this filing"));
    QVERIFY(!w.journal()[0].unresolved());
    QVERIFY(w.journal()[0].filedReturnMatches);
  }

  // Every answer that settles nothing exits 3 and names what came back; nothing is called filed
  // or refused. The last one was filed behind a gateway's 504: the next retrieval keeps the return
  // HMRC holds as its proof and tells it once, in the JSON too.
  void unknownOutcomesExitThree() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    const QString file = w.figuresFile("figures.json", figures("75.25", "75.25", "75.25"));

    // A journal that cannot be written stops the filing before anything is sent, and says so.
    QVERIFY(QDir().mkpath(w.journalFile)); // a folder where the journal should be
    const Run blocked = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", file, "--declare"});
    QCOMPARE(blocked.exit, 1);
    QVERIFY2(blocked.json()["outcome"] == "not-sent", blocked.out.constData());
    QVERIFY2(QString::fromStdString(blocked.json()["error"]["message"]).contains("the filing journal cannot be written"),
             blocked.out.constData());
    QVERIFY(!(blocked.out + blocked.err).contains("setting is missing"));
    QVERIFY(w.sim.lastReturnBody().isEmpty());
    QVERIFY(QDir(w.journalFile).removeRecursively());

    const struct {
      int status;
      const char *body;
      bool served;
      const char *says;
    } cases[] = {
        {500, "", false, "HMRC answered 500"},
        {302, "", false, "a redirection"},
        {200, "<html>", false, "instead of 201 Created"},
        {504, "", true, "HMRC answered 504"},
    };
    for (const auto &c : cases) {
      QVERIFY(w.sim.addFault(Json{{"pathSuffix", "/returns"}, {"status", c.status}, {"body", c.body}, {"serve", c.served}}));
      const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", file, "--declare"});
      QVERIFY2(r.exit == 3, qPrintable(QString::number(c.status) + ": " + r.out + r.err));
      const Json j = r.json();
      QVERIFY2(j["outcome"] == "unknown" && j["ok"] == false, r.out.constData());
      QVERIFY2(QString::fromStdString(j["error"]["message"]).contains(c.says), r.out.constData());
      QCOMPARE(j["error"]["status"].get<int>(), c.status);
    }
    const std::vector<FilingEntry> entries = w.journal();
    QCOMPARE(int(entries.size()), 4);
    for (const FilingEntry &e : entries) QVERIFY(e.unresolved());

    const Run later = w.cli({"--sandbox", "--vrn", vrn, "--json", "obligations"});
    QCOMPARE(later.exit, 0);
    QCOMPARE(later.err.count("was received by HMRC on"), 1);
    const Json settled = later.json()["results"][0]["settled"];
    QCOMPARE(settled.size(), size_t(1));
    QCOMPARE(QString::fromStdString(settled[0]["periodKey"]), key);
    QVERIFY(settled[0]["proof"] == true && settled[0]["matches"] == true);
    // dates as every other date of the JSON: yyyy-mm-dd
    for (const char *date : {"start", "end", "received"})
      QVERIFY2(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}$").match(QString::fromStdString(settled[0][date])).hasMatch(),
               settled[0].dump().c_str());
    for (const FilingEntry &e : w.journal()) {
      QVERIFY(!e.unresolved());
      QCOMPARE(QString::fromStdString(e.filedReturn.value("periodKey", "")), key);
    }
    const Run again = w.cli({"--sandbox", "--vrn", vrn, "--json", "obligations"});
    QVERIFY(again.json()["results"][0]["settled"].empty()); // told once
  }

  // The journal's disk fills while HMRC files the return: the receipt cannot be kept there, so it
  // is never called kept: it is printed whole on standard error and in the JSON, and the tool
  // exits 4. The disk is a small tmpfs mounted for the test, filled between the attempt record
  // and the answer.
  void fullDiskReceiptIsPrintedWithStatusFour() {
    World w({"--auto-grant"});
    const QString disk = w.dir.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    struct Mount {
      QString path;
      bool on = false;
      ~Mount() {
        if (on) QProcess::execute("umount", {path});
      }
    } mount{disk};
    mount.on = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", disk}) == 0;
    if (!mount.on) QSKIP("a tmpfs cannot be mounted here (needs root)");
    w.journalFile = disk + "/journal.jsonl";
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    const QString file = w.figuresFile("figures.json", figures("33.10", "33.10", "33.10"));

    // HMRC files the return and its receipt is held back until the disk is full. The receipt is
    // larger than what is left of the page the attempt record sits in, so its record needs room.
    const QString receiptBody = R"({"processingDate":"2026-04-01T09:30:00.000Z","formBundleNumber":"123456789012",)"
                                R"("paymentIndicator":"BANK","chargeRefNumber":"XD123456789012"})";
    QVERIFY(w.sim.addFault(Json{{"pathSuffix", "/returns"}, {"status", 201}, {"serve", true}, {"hold", true},
                                {"body", receiptBody.toStdString()},
                                {"headers", {{"Receipt-ID", "a7a4b5c6-0000-4d3e-9f00-1234567890ab"},
                                             {"X-CorrelationId", "c0ffee00-1111-2222-3333-444455556666"},
                                             {"Receipt-Timestamp", "2026-04-01T09:30:00.123Z"},
                                             {"Receipt-Signature", std::string(6000, 'S')}}}}));
    auto p = w.launch({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", file, "--declare"});
    QTRY_COMPARE_WITH_TIMEOUT(w.sim.heldAnswers(), 1, 120000);
    QCOMPARE(int(w.journal().size()), 1); // the attempt is on disk before anything was sent
    {
      QFile filler(disk + "/filler");
      QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
      const QByteArray chunk(4096, 'x');
      while (filler.write(chunk) == chunk.size()) {
      }
    }
    QVERIFY(w.sim.releaseHeld());
    const Run r = w.finish(*p);
    QVERIFY2(r.exit == 4, (QString::number(r.exit) + "\n" + r.out + r.err).toUtf8().constData());
    QVERIFY(!r.out.contains("is kept in the filing journal"));
    QVERIFY(!r.err.contains("is kept in the filing journal"));
    const Json j = r.json();
    QVERIFY2(j["outcome"] == "accepted", r.out.constData());
    QVERIFY(j["journal"]["error"].is_string());
    QVERIFY(QString::fromStdString(j["journal"]["error"]).contains("No space left"));
    QCOMPARE(QString::fromStdString(j["receipt"]["formBundleNumber"]), QString("123456789012"));
    QVERIFY(QString::fromStdString(j["answer"]).contains("Receipt-ID: a7a4b5c6-0000-4d3e-9f00-1234567890ab"));
    // the whole answer, headers and body, on standard error
    for (const char *part : {"HTTP 201", "Receipt-ID: a7a4b5c6-0000-4d3e-9f00-1234567890ab",
                             "X-CorrelationId: c0ffee00-1111-2222-3333-444455556666", "\"formBundleNumber\":\"123456789012\"",
                             "\"chargeRefNumber\":\"XD123456789012\""})
      QVERIFY2(r.err.contains(part), part);
    // the journal holds the attempt and no readable outcome
    const std::vector<FilingEntry> entries = w.journal();
    QCOMPARE(int(entries.size()), 1);
    QVERIFY(!entries[0].outcome);

    // Room again: the next retrieval settles the period, without claiming that no receipt reached
    // this program (it was printed above).
    QVERIFY(QFile::remove(disk + "/filler"));
    const Run later = w.cli({"--sandbox", "--vrn", vrn, "obligations"});
    QCOMPARE(later.exit, 0);
    QVERIFY2(later.err.contains("was received by HMRC on") && later.err.contains("the filing journal holds no answer"),
             later.err.constData());
    QVERIFY(!later.err.contains("no receipt reached"));
  }

  // A scheduled run and a person's run renew one kept sign-in at the same moment: a refresh token
  // serves one renewal, and the run that comes second takes what the first one kept instead of
  // losing the sign-in. The scheduled one runs as cron does (no XDG_RUNTIME_DIR, another state
  // folder): both still take the one lock, round after round. Both finish without a browser, and
  // the kept sign-in still serves a third.
  void twoRunsRenewOneKeptSignIn() {
    World w;
    QVERIFY(w.start());
    const Json user = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(user));
    const QString vrn = QString::fromStdString(user["vrn"]);
    const TokenStore::Options o = w.secretsFile();
    QTemporaryDir runtime;
    const QMap<QString, QString> desktop{{"XDG_RUNTIME_DIR", runtime.path()}};
    const QMap<QString, QString> cron{{"XDG_RUNTIME_DIR", QString()}, {"XDG_STATE_HOME", w.dir.filePath("cron-state")}};
    for (int round = 1; round <= 6; ++round) {
      QVERIFY(TokenStore(o).write(TokenStore::Key("sandbox", vrn, "access_token"), "expired-access-token"));
      // Both runs' first calls are answered 401 together, once both have read the kept sign-in.
      QVERIFY(w.sim.addFault(Json{{"pathSuffix", "/obligations"}, {"status", 0}, {"count", 2}, {"hold", true}}));
      auto a = w.launch({"--unattended", "--sandbox", "--vrn", vrn, "obligations"}, {}, desktop);
      auto b = w.launch({"--unattended", "--sandbox", "--vrn", vrn, "obligations"}, {}, cron);
      QTRY_COMPARE_WITH_TIMEOUT(w.sim.heldAnswers(), 2, 60000);
      QVERIFY(w.sim.releaseHeld());
      const Run ra = w.finish(*a), rb = w.finish(*b);
      const QByteArray said = "round " + QByteArray::number(round) + ":\n" + ra.err + rb.err;
      QVERIFY2(ra.exit == 0 && rb.exit == 0, said.constData());
      QCOMPARE((ra.err + rb.err).count("renewed by another NELD program"), 1);
      QVERIFY2(!TokenStore(o).read(TokenStore::Key("sandbox", vrn, "refresh_token")).isEmpty(), said.constData());
    }
    const Run third = w.cli({"--sandbox", "--vrn", vrn, "obligations"});
    QVERIFY2(third.exit == 0, third.err.constData());
    QVERIFY(!third.err.contains("Sign in to HMRC in your browser"));
  }

  // The demo workbook's period filed with --declare: the figures of its block go to HMRC, the
  // receipt is in the journal and written back into the workbook.
  void submitFromWorkbook() {
#ifndef NELD_DEMO_WORKBOOK
    QSKIP("built without LibreOffice");
#else
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    QProcess make;
    make.start(NELD_DEMO_WORKBOOK, {qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/templates", w.dir.filePath("books"),
                                    vrn, QString::fromStdString(open["start"]), QString::fromStdString(open["end"])});
    QVERIFY(make.waitForFinished(240000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    const QString book = w.dir.filePath("books/MTD-VAT-demo.ods");
    const QDateTime before = QFileInfo(book).lastModified();

    // Another business's VAT number with this workbook: refused before anything goes to HMRC.
    const QString other = vrn == "999999973" ? "999999974" : "999999973";
    const Run wrong = w.cli({"--sandbox", "--vrn", other, "submit", key, "--workbook", book, "--declare"});
    QCOMPARE(wrong.exit, 1);
    QVERIFY2(wrong.out.contains(QString("is for VAT number %1 (cell U5 of the sheet MTD-VAT), not for %2").arg(vrn, other).toUtf8()),
             wrong.out.constData());
    QVERIFY(w.sim.lastReturnBody().isEmpty());
    QVERIFY(w.journal().empty());
    QCOMPARE(QFileInfo(book).lastModified(), before);

    const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--workbook", book, "--declare"});
    QVERIFY2(r.exit == 0, (r.out + r.err).constData());
    const Json j = r.json();
    QVERIFY2(j["outcome"] == "accepted", r.out.constData());
    QVERIFY(!j["receipt"]["formBundleNumber"].get<std::string>().empty());
    QCOMPARE(QString::fromStdString(j["workbook"]), QFileInfo(book).absoluteFilePath());
    QVERIFY(QFileInfo(book).lastModified() > before);
    QVERIFY(r.err.contains("Declared with --declare"));

    const QByteArray sent = w.sim.lastReturnBody();
    QVERIFY2(sent.contains("\"vatDueSales\":1250.40") && sent.contains("\"netVatDue\":940.25") &&
                 sent.contains("\"totalValueSalesExVAT\":6252"),
             sent.constData());
    const std::vector<FilingEntry> entries = w.journal();
    QCOMPARE(int(entries.size()), 1);
    QCOMPARE(entries[0].attempt.body, sent);
    QVERIFY(entries[0].attempt.declaration.startsWith("--declare"));
    // the journal holds whose filing it was and where its figures came from
    const Json &filed = entries[0].attempt.filing;
    QCOMPARE(QString::fromStdString(filed["vrn"]), vrn);
    QCOMPARE(QString::fromStdString(filed["source"]["file"]), QFileInfo(book).absoluteFilePath());
    QCOMPARE(QString::fromStdString(filed["source"]["block"]), QString("C5:C15"));
    QVERIFY(filed["declarationText"].get<std::string>().find("legal declaration") != std::string::npos);
    QVERIFY(entries[0].outcome && entries[0].outcome->result == FilingOutcome::Result::Accepted);
    QCOMPARE(entries[0].outcome->member("formBundleNumber"), QString::fromStdString(j["receipt"]["formBundleNumber"]));
#endif
  }

  // Ctrl-C, kill or the terminal closing while the tool's own LibreOffice starts or holds the
  // workbook (waiting for "I confirm"): that LibreOffice is ended, its lock file beside the
  // workbook and its temporary profile are gone, and the status tells the signal.
  void interruptedWithItsLibreOffice_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("holding"); // false: while LibreOffice starts
    QTest::addColumn<int>("exit");
    QTest::newRow("SIGINT, workbook open") << int(SIGINT) << true << 130;
    QTest::newRow("SIGTERM, workbook open") << int(SIGTERM) << true << 143;
    QTest::newRow("SIGHUP, LibreOffice starting") << int(SIGHUP) << false << 143;
  }
  void interruptedWithItsLibreOffice() {
#ifndef NELD_DEMO_WORKBOOK
    QSKIP("built without LibreOffice");
#else
    QFETCH(int, sig);
    QFETCH(bool, holding);
    QFETCH(int, exit);
    World w;
    QVERIFY(w.start());
    const Json user = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(user));
    const QString vrn = QString::fromStdString(user["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    QProcess make;
    make.start(NELD_DEMO_WORKBOOK, {qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/templates", w.dir.filePath("books"),
                                    vrn, QString::fromStdString(open["start"]), QString::fromStdString(open["end"])});
    QVERIFY(make.waitForFinished(240000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    const QString book = w.dir.filePath("books/MTD-VAT-demo.ods");
    const QString lock = w.dir.filePath("books/.~lock.MTD-VAT-demo.ods#");
    const QString tmp = w.dir.filePath("tmp");
    QVERIFY(QDir().mkpath(tmp));

    QProcess p;
    QProcessEnvironment env = environment(w.dir);
    env.insert("TMPDIR", tmp); // where its temporary profile goes
    p.setProcessEnvironment(env);
    p.start(NELD_CLI_PATH, {"--attended", "--sandbox", "--vrn", vrn, "submit", QString::fromStdString(open["periodKey"]), "--workbook", book});
    QVERIFY(p.waitForStarted());
    const qint64 pid = p.processId();
    QByteArray said;
    if (holding) {
      QTRY_VERIFY2_WITH_TIMEOUT((said += p.readAllStandardError()).contains("Type I confirm"), said.constData(), 120000);
      QVERIFY(QFile::exists(lock));
    } else {
      QTRY_VERIFY2_WITH_TIMEOUT(!officeOf(pid).isEmpty(), (said += p.readAllStandardError()).constData(), 120000);
    }
    QVERIFY(!officeOf(pid).isEmpty());
    ::kill(pid_t(pid), sig);
    const bool ended = p.waitForFinished(30000);
    said += p.readAllStandardError();
    for (const QString &left : officeOf(pid)) ::kill(pid_t(left.toLongLong()), SIGKILL); // should a check fail
    QVERIFY2(ended, said.constData());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exit, said.constData());
    QVERIFY2(officeOf(pid).isEmpty(), said.constData());
    QVERIFY2(!QFile::exists(lock), said.constData());
    QVERIFY2(QDir(tmp).entryList({"NELD-*"}, QDir::AllEntries | QDir::Hidden).isEmpty(),
             qPrintable(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ')));
    QVERIFY(w.journal().empty());
#endif
  }

  // A signal while the filing is in flight: the tool waits for HMRC's answer, reports it and
  // journals it, and only then ends with the signal's status.
  void signalDuringFilingWaitsForTheAnswer() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const Json user = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(user));
    const QString vrn = QString::fromStdString(user["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString file = w.figuresFile("figures.json", figures("120.50", "120.50", "120.50"));
    QVERIFY(w.sim.addFault("/returns", 0, 1, {}, 3000)); // filed at once, answered 3 s later

    QProcess p;
    p.setProcessEnvironment(environment(w.dir));
    p.start(NELD_CLI_PATH, {"--attended", "--sandbox", "--vrn", vrn, "--json", "submit", QString::fromStdString(open["periodKey"]),
                            "--figures", file, "--declare"});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(w.sim.stderrLog().contains("/returns held"), w.sim.stderrLog().constData(), 60000);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
    const QByteArray said = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 143, said.constData());
    QVERIFY2(said.contains("waiting for HMRC's answer"), said.constData());
    const Json j = Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    QVERIFY2(j.is_object() && j["outcome"] == "accepted", said.constData());
    const std::vector<FilingEntry> entries = w.journal();
    QCOMPARE(int(entries.size()), 1);
    QVERIFY(entries[0].outcome && entries[0].outcome->result == FilingOutcome::Result::Accepted);
  }

  // How many requests the simulator logged whose line starts with `start` ("GET /organisations/...")
  // so far (its log is read as the event loop runs: use it in QTRY_COMPARE).
  static int logged(const SimServer &sim, const QString &start) {
    int n = 0;
    for (const QByteArray &line : sim.stderrLog().split('\n'))
      if (line.startsWith(start.toUtf8())) ++n;
    return n;
  }

  // A newly registered application has no server token: the test user and the header check are
  // made with a client-credentials token, fetched once for both calls of the check.
  void applicationCallsWithClientCredentials() {
    World w;
    w.serverToken = false;
    QVERIFY(w.start());
    const Run made = w.cli({"--sandbox", "--json", "test-user"});
    QVERIFY2(made.exit == 0, made.err.constData());
    QVERIFY2(made.json()["user"]["vrn"].get<std::string>().size() == 9, made.out.constData());
    const Run checked = w.cli({"--sandbox", "--json", "--unattended", "check-headers"});
    QVERIFY2(checked.exit == 0, (checked.out + checked.err).constData());
    // one token for each run: the check's two calls share theirs
    QTRY_COMPARE_WITH_TIMEOUT(logged(w.sim, "GET /test/fraud-prevention-headers/vat-mtd/validation-feedback"), 1, 10000);
    QCOMPARE(logged(w.sim, "POST /oauth/token"), 2);
    QVERIFY(checked.json()["feedback"].is_array());
  }

  // Retries of the shared request path, through the tool: a 429 waits for its Retry-After, a read
  // answered 503 is asked again; one that stays unavailable ends with status 3 (no answer), a
  // refusal is never asked again and ends with 1.
  void retriesOfReads_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("retryAfter");
    QTest::addColumn<int>("exit");
    QTest::addColumn<int>("requests");
    QTest::newRow("429 with Retry-After, then served") << 429 << 1 << "1" << 0 << 2;
    QTest::newRow("503 twice, then served") << 503 << 2 << "" << 0 << 3;
    QTest::newRow("503 beyond the retries") << 503 << 10 << "" << 3 << 4;
    QTest::newRow("404 is not asked again") << 404 << 1 << "" << 1 << 1;
  }
  void retriesOfReads() {
    QFETCH(int, status);
    QFETCH(int, count);
    QFETCH(QString, retryAfter);
    QFETCH(int, exit);
    QFETCH(int, requests);
    World w;
    QVERIFY(w.start());
    const Json user = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(user));
    const QString vrn = QString::fromStdString(user["vrn"]);
    Json fault{{"pathSuffix", "/obligations"}, {"status", status}, {"count", count},
               {"body", status == 429   ? R"({"code":"MESSAGE_THROTTLED_OUT","message":"The request for the API is throttled as you have exceeded your quota."})"
                        : status == 404 ? R"({"code":"MATCHING_RESOURCE_NOT_FOUND","message":"A resource with the name in the request can not be found in the API"})"
                                        : R"({"code":"SERVER_ERROR","message":"Service unavailable"})"}};
    if (!retryAfter.isEmpty()) fault["headers"] = {{"Retry-After", retryAfter.toStdString()}};
    QVERIFY(w.sim.addFault(fault));
    const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "obligations"});
    QVERIFY2(r.exit == exit, (r.out + r.err).constData());
    QTRY_COMPARE_WITH_TIMEOUT(logged(w.sim, "GET /organisations/vat/" + vrn + "/obligations"), requests, 10000);
    const Json j = r.json();
    QVERIFY2(j.is_object(), r.out.constData());
    QCOMPARE(j["results"][0]["ok"].get<bool>(), exit == 0);
    if (exit == 0) QVERIFY(!j["results"][0]["obligations"].empty());
    if (requests > 1) QVERIFY2(r.err.contains("trying again in"), r.err.constData());
    if (status == 404) { // HMRC's code in the error and in its details
      QVERIFY2(j["results"][0]["error"]["code"] == "MATCHING_RESOURCE_NOT_FOUND", r.out.constData());
      QVERIFY(j["results"][0]["error"]["details"][0]["code"] == "MATCHING_RESOURCE_NOT_FOUND");
      QVERIFY(j["results"][0]["error"]["details"][0]["path"].is_null());
    }
  }

  // A filing answered 503 is never sent again by the tool: its outcome is unknown (status 3) and
  // the simulator saw one filing.
  void filingIsNeverSentTwice() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString file = w.figuresFile("figures.json", figures("10.00", "10.00", "10.00"));
    QVERIFY(w.sim.addFault(Json{{"pathSuffix", "/returns"}, {"status", 503}, {"count", 5}}));
    const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", QString::fromStdString(open["periodKey"]),
                         "--figures", file, "--declare"});
    QVERIFY2(r.exit == 3, (r.out + r.err).constData());
    QVERIFY2(r.json()["outcome"] == "unknown", r.out.constData());
    QTRY_COMPARE_WITH_TIMEOUT(logged(w.sim, "POST /organisations/vat/" + vrn + "/returns"), 1, 10000);
    QVERIFY(!r.err.contains("trying again"));
  }

  // A browser program that prints (as many do) writes to the tool's standard error: the JSON on
  // standard output stays one document. With --json the figures and the declaration go to
  // standard error before the prompt.
  void printingBrowserLeavesTheJsonWhole() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const QString browser = w.textFile("browser.sh", QByteArray("#!/bin/sh\necho 'Opening in existing browser session.'\n"
                                                                "echo 'browser warning' >&2\nexec ") +
                                                         CLI_TEST_BROWSER + " \"$@\"\n");
    QVERIFY(QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    w.extraEnv.insert("NELD_OAUTH_BROWSER", browser);
    const Run r = w.cli({"--sandbox", "--vrn", vrn, "--json", "obligations", "--open"});
    QVERIFY2(r.exit == 0, (r.out + r.err).constData());
    const Json j = r.json();
    QVERIFY2(j.is_object() && j["results"][0]["ok"] == true, r.out.constData());
    QVERIFY2(r.err.contains("Opening in existing browser session."), r.err.constData());

    const QString key = QString::fromStdString(j["results"][0]["obligations"][0]["periodKey"]);
    const QString file = w.figuresFile("figures.json", figures("120.50", "120.50", "120.50"));
    const Run declined = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--figures", file}, "no\n");
    QCOMPARE(declined.exit, 1);
    QVERIFY2(declined.json()["outcome"] == "not-sent", declined.out.constData());
    const int figuresAt = declined.err.indexOf("GBP120.50"), promptAt = declined.err.indexOf("Type I confirm");
    QVERIFY2(figuresAt >= 0 && declined.err.contains("legal declaration") && figuresAt < promptAt, declined.err.constData());
    QVERIFY(!declined.out.contains("GBP120.50"));
  }

  // --jsonl writes each client's result as it is done: a run interrupted while the third client's
  // answer is awaited has the first two on standard output, each a JSON object of its own.
  void jsonLinesSurviveAnInterruption() {
    World w;
    QVERIFY(w.start());
    QStringList vrns;
    for (int i = 0; i < 3; ++i) {
      const Json user = w.sim.createTestUser();
      QVERIFY(w.keepSignIn(user));
      vrns << QString::fromStdString(user["vrn"]);
    }
    QVERIFY(w.sim.addFault(Json{{"pathSuffix", vrns[2].toStdString() + "/obligations"}, {"status", 0}, {"hold", true}}));
    auto p = w.launch({"--sandbox", "--vrn", vrns[0], "--vrn", vrns[1], "--vrn", vrns[2], "--jsonl", "obligations"});
    QTRY_COMPARE_WITH_TIMEOUT(w.sim.heldAnswers(), 1, 60000);
    ::kill(pid_t(p->processId()), SIGINT);
    const Run r = w.finish(*p);
    QVERIFY(w.sim.releaseHeld());
    QVERIFY2(r.exit == 130, r.err.constData());
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
      const Json j = Json::parse(lines[i].toStdString(), nullptr, false);
      QVERIFY2(j.is_object() && j["ok"] == true && j["command"] == "obligations", lines[i].constData());
      QCOMPARE(QString::fromStdString(j["vrn"]), vrns[i]);
    }
  }

  // A scheduled filing after one "login --write": the kept filing sign-in serves an unattended run
  // (renewed with its refresh token when HMRC refuses the kept access token), and no browser is
  // opened. Without a kept sign-in an unattended run ends at once with status 1 and the command
  // that keeps one.
  void unattendedFilingAfterLoginWrite() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Run none = w.cli({"--unattended", "--sandbox", "--vrn", vrn, "--json", "obligations"});
    QVERIFY2(none.exit == 1, (none.out + none.err).constData());
    const QString said = QString::fromStdString(none.json()["results"][0]["error"]["message"]);
    QVERIFY2(said.contains("neld-cli --sandbox --vrn " + vrn + " login"), qPrintable(said));
    QVERIFY(!none.err.contains("in your browser"));

    const Run login = w.cli({"--sandbox", "--vrn", vrn, "login", "--write"});
    QVERIFY2(login.exit == 0, (login.out + login.err).constData());
    QVERIFY2(login.out.contains("(retrieving and filing), kept in the private file"), login.out.constData());
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    // the kept filing access token has lapsed: HMRC answers 401 and the refresh token renews it
    const TokenStore::Options o = w.secretsFile();
    QVERIFY(TokenStore(o).write(TokenStore::Key("sandbox", vrn, "filing_access_token"), "lapsed"));
    const QString file = w.figuresFile("figures.json", figures("10.00", "10.00", "10.00"));
    const Run filed = w.cli({"--unattended", "--sandbox", "--vrn", vrn, "--json", "submit",
                             QString::fromStdString(open["periodKey"]), "--figures", file, "--declare"});
    QVERIFY2(filed.exit == 0, (filed.out + filed.err).constData());
    QVERIFY2(filed.json()["outcome"] == "accepted", filed.out.constData());
    QVERIFY(filed.err.contains("Signed in for filing as before"));
    QVERIFY(!filed.err.contains("in your browser"));
    QVERIFY(TokenStore(o).read(TokenStore::Key("sandbox", vrn, "filing_access_token")) != "lapsed");

    const Run out = w.cli({"--sandbox", "--vrn", vrn, "logout"});
    QCOMPARE(out.exit, 0);
    QVERIFY(TokenStore(o).read(TokenStore::Key("sandbox", vrn, "filing_refresh_token")).isEmpty());
  }

  // An agent's two scheduled filings, for two clients, renew the one kept filing sign-in at the same
  // moment: the run that comes second takes the first one's renewal instead of spending the
  // refresh token again, and the kept filing sign-in is still there for the next scheduled run.
  void twoScheduledFilingsRenewOneFilingSignIn() {
    World w({"--auto-grant"});
    QVERIFY(w.start());
    const QStringList vrns{QString::fromStdString(w.sim.createTestUser()["vrn"]),
                           QString::fromStdString(w.sim.createTestUser()["vrn"])};
    const Json agent = w.sim.createTestAgent(); // created last: the user auto-grant signs in as
    QVERIFY(w.sim.authoriseAgent(agent, vrns));
    const Run login = w.cli({"--sandbox", "--agent", "login", "--write"});
    QVERIFY2(login.exit == 0, (login.out + login.err).constData());
    QStringList keys;
    for (const QString &vrn : vrns) {
      const Run open = w.cli({"--sandbox", "--agent", "--vrn", vrn, "--json", "obligations", "--open"});
      QVERIFY2(open.exit == 0, (open.out + open.err).constData());
      const Json list = open.json();
      for (const Json &o : list["results"][0]["obligations"])
        if (QDate::fromString(QString::fromStdString(o["end"]), Qt::ISODate) < QDate::currentDate())
          keys << QString::fromStdString(o["periodKey"]);
    }
    QCOMPARE(keys.size(), 2);
    const TokenStore::Options o = w.secretsFile();
    QVERIFY(TokenStore(o).write(TokenStore::Key("sandbox", "agent", "filing_access_token"), "lapsed"));
    // Both filings are answered 401 together, once both runs have read the kept filing sign-in.
    QVERIFY(w.sim.addFault(Json{{"pathSuffix", "/returns"}, {"status", 0}, {"count", 2}, {"hold", true}}));
    const QString file = w.figuresFile("figures.json", figures("10.00", "10.00", "10.00"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 2; ++i)
      runs.push_back(w.launch({"--unattended", "--sandbox", "--agent", "--vrn", vrns[i], "--json", "submit", keys[i],
                               "--figures", file, "--declare"}));
    QTRY_COMPARE_WITH_TIMEOUT(w.sim.heldAnswers(), 2, 60000);
    QVERIFY(w.sim.releaseHeld());
    QByteArray said;
    for (auto &p : runs) {
      const Run r = w.finish(*p);
      QVERIFY2(r.exit == 0, (r.out + r.err).constData());
      QVERIFY2(r.json()["outcome"] == "accepted", r.out.constData());
      said += r.err;
    }
    QCOMPARE(said.count("filing sign-in was renewed by another NELD program"), 1);
    QVERIFY(!TokenStore(o).read(TokenStore::Key("sandbox", "agent", "filing_refresh_token")).isEmpty());
    QVERIFY(TokenStore(o).read(TokenStore::Key("sandbox", "agent", "filing_access_token")) != "lapsed");
  }

  // A scheduled run whose kept access token has lapsed while HMRC's token service cannot answer:
  // the run ends as one without an answer (status 3, "not signed in"), opens no sign-in, and
  // keeps the kept sign-in, which serves the next run once the service is back.
  void renewalUnansweredKeepsTheSignIn() {
    World w;
    QVERIFY(w.start());
    const Json user = w.sim.createTestUser();
    QVERIFY(w.keepSignIn(user));
    const QString vrn = QString::fromStdString(user["vrn"]);
    const TokenStore::Options o = w.secretsFile();
    const QString refresh = TokenStore(o).read(TokenStore::Key("sandbox", vrn, "refresh_token"));
    QVERIFY(TokenStore(o).write(TokenStore::Key("sandbox", vrn, "access_token"), "lapsed"));
    QVERIFY(w.sim.addFault("/oauth/token", 503, 1));
    const Run r = w.cli({"--unattended", "--sandbox", "--vrn", vrn, "--json", "obligations"});
    QVERIFY2(r.exit == 3, (r.out + r.err).constData());
    const Json e = r.json()["results"][0]["error"];
    QVERIFY2(e["reason"] == "not signed in", e.dump().c_str());
    QVERIFY2(!QString::fromStdString(e["message"]).contains("no sign-in is kept"), e.dump().c_str());
    QCOMPARE(TokenStore(o).read(TokenStore::Key("sandbox", vrn, "refresh_token")), refresh);
    const Run again = w.cli({"--unattended", "--sandbox", "--vrn", vrn, "--json", "obligations"});
    QVERIFY2(again.exit == 0, (again.out + again.err).constData());
  }

  // The same for an agent's one sign-in: the first client's result tells why, and every further
  // client is told the same, none of them sent.
  void agentRenewalUnansweredTellsEveryClient() {
    World w;
    QVERIFY(w.start());
    const QStringList vrns{QString::fromStdString(w.sim.createTestUser()["vrn"]),
                           QString::fromStdString(w.sim.createTestUser()["vrn"])};
    const Json agent = w.sim.createTestAgent();
    QVERIFY(w.sim.authoriseAgent(agent, vrns));
    const SimServer::Tokens t = w.sim.signIn(agent, "read:vat", kRedirect);
    const TokenStore::Options o = w.secretsFile();
    QVERIFY(TokenStore(o).write(TokenStore::Key("sandbox", "agent", "access_token"), "lapsed"));
    QVERIFY(TokenStore(o).write(TokenStore::Key("sandbox", "agent", "refresh_token"), t.refresh));
    QVERIFY(w.sim.addFault("/oauth/token", 503, 1));
    const Run r = w.cli({"--unattended", "--sandbox", "--agent", "--vrn", vrns[0], "--vrn", vrns[1], "--json", "obligations"});
    QVERIFY2(r.exit == 3, (r.out + r.err).constData());
    const Json j = r.json();
    QCOMPARE(j["results"].size(), size_t(2));
    for (const Json &result : j["results"]) {
      QVERIFY2(result["error"]["reason"] == "not signed in", result.dump().c_str());
      QVERIFY2(result["error"]["message"] == j["results"][0]["error"]["message"], result.dump().c_str());
    }
    QCOMPARE(TokenStore(o).read(TokenStore::Key("sandbox", "agent", "refresh_token")), t.refresh);
  }

  // The setting [user] type=agent makes login and logout the agent's, without --vrn.
  void agentBySetting() {
    World w;
    QVERIFY(w.start());
    QFile ini(w.dir.filePath("NELD.ini"));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("[user]\ntype=agent\n");
    ini.close();
    const Run out = w.cli({"--sandbox", "logout"});
    QVERIFY2(out.exit == 0, (out.out + out.err).constData());
    QVERIFY2(out.out.contains("Signed out as an agent"), out.out.constData());
  }

  // Wrong usage is found before anything is sent, with a sentence; help and the version are no
  // errors; output that cannot be written is one.
  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    const QString future = QDate::currentDate().addDays(3).toString(Qt::ISODate);
    QTest::newRow("signed VAT number") << QStringList{"--vrn", "+12345678", "obligations"} << 2 << "not a VAT number";
    QTest::newRow("VAT number with blanks") << QStringList{"--vrn", " 12345678", "obligations"} << 2 << "not a VAT number";
    QTest::newRow("empty period key") << QStringList{"--vrn", "123456789", "view", ""} << 2 << "period key is empty";
    QTest::newRow("stray argument") << QStringList{"--vrn", "123456789", "obligations", "extra"} << 2 << "does not take \"extra\"";
    QTest::newRow("second period key") << QStringList{"--vrn", "123456789", "view", "A1", "A2"} << 2 << "does not take \"A2\"";
    QTest::newRow("future date") << QStringList{"--vrn", "123456789", "obligations", "--to", future} << 2 << "is in the future";
    QTest::newRow("liabilities over 365 days")
        << QStringList{"--vrn", "123456789", "liabilities", "--from", "2025-01-01", "--to", "2026-01-02"} << 2 << "at most 365";
    QTest::newRow("obligations over 366 days")
        << QStringList{"--vrn", "123456789", "obligations", "--from", "2024-01-01", "--to", "2025-01-02"} << 2 << "at most 366";
    QTest::newRow("payments before 2017-12") << QStringList{"--vrn", "123456789", "payments", "--from", "2017-06-01", "--to", "2017-12-31"} << 2 << "from 2017-12-01 on";
    QTest::newRow("option of another command") << QStringList{"--vrn", "123456789", "obligations", "--declare"} << 2 << "obligations takes no --declare";
    QTest::newRow("unknown option") << QStringList{"--vrn", "123456789", "obligations", "--fast"} << 2 << "unknown option --fast";
    QTest::newRow("help of no command") << QStringList{"help", "nothing"} << 2 << "help takes one command name";
    QTest::newRow("help of a command") << QStringList{"help", "submit"} << 0 << "Usage: neld-cli [--sandbox] --vrn N [--json] submit";
    QTest::newRow("a command's --help") << QStringList{"login", "--help"} << 0 << "--write signs in for filing too";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "neld-cli " NELD_TEST_VERSION;
    QTest::newRow("--json with --jsonl") << QStringList{"--vrn", "123456789", "--json", "--jsonl", "obligations"} << 2
                                         << "--json and --jsonl exclude each other";
    QTest::newRow("--from twice") << QStringList{"--vrn", "123456789", "obligations", "--from", "2026-01-01", "--from", "2026-02-01"}
                                  << 2 << "--from is given more than once";
    QTest::newRow("--figures twice") << QStringList{"--vrn", "123456789", "submit", "A1", "--figures", "a.json", "--figures", "b.json"}
                                     << 2 << "--figures is given more than once";
    QTest::newRow("--workbook twice") << QStringList{"--vrn", "123456789", "submit", "A1", "--workbook", "a.ods", "--workbook", "b.ods"}
                                      << 2 << "--workbook is given more than once";
  }
  void usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, says);
    World w;
    QVERIFY(w.start());
    const Run r = w.cli(args);
    const QString all = QString::fromUtf8(r.out + r.err);
    QVERIFY2(r.exit == exit, qPrintable(QString::number(r.exit) + "\n" + all));
    QVERIFY2(all.contains(says), qPrintable(all));
    QVERIFY2(!w.sim.stderrLog().contains("/organisations/"), w.sim.stderrLog().constData());
  }
  void unwritableOutputFails() {
    QProcess p;
    p.setStandardOutputFile("/dev/full");
    p.start(NELD_CLI_PATH, {"--version"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 5);
    QVERIFY(p.readAllStandardError().contains("standard output could not be written"));
  }

  // The header set of each connection method, judged by the simulator's validator: a person at a
  // terminal that tells its size in pixels (the screens from the display) sends the desktop set,
  // an unattended run the batch set; a terminal that does not tell its size leaves the window size
  // out, and the check says so.
  void headerSetOfEachConnectionMethod_data() {
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<bool>("pixels");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("passes");
    QTest::newRow("terminal with pixel size") << false << true << "DESKTOP_APP_DIRECT" << true;
    QTest::newRow("terminal without pixel size") << false << false << "DESKTOP_APP_DIRECT" << false;
    QTest::newRow("unattended") << true << false << "BATCH_PROCESS_DIRECT" << true;
  }
  void headerSetOfEachConnectionMethod() {
    QFETCH(bool, unattended);
    QFETCH(bool, pixels);
    QFETCH(QString, method);
    QFETCH(bool, passes);
    World w;
    QVERIFY(w.start());
    QProcess p;
    QProcessEnvironment env = environment(w.dir);
    env.insert("DISPLAY", ":0"); // the offscreen platform's screen stands for the display
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    // Standard input is a terminal of its own, which tells (or not) its size in pixels.
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = 120;
    ws.ws_xpixel = pixels ? 1200 : 0;
    ws.ws_ypixel = pixels ? 800 : 0;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, &ws) == 0);
    p.setChildProcessModifier([slave] { ::dup2(slave, STDIN_FILENO); });
    QStringList args{"--sandbox", "--json", "check-headers"};
    if (unattended) args.prepend("--unattended");
    p.start(NELD_CLI_PATH, args);
    QVERIFY(p.waitForFinished(60000));
    ::close(slave);
    ::close(master);
    const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
    const Json j = Json::parse(out.toStdString(), nullptr, false);
    QVERIFY2(j.is_object(), (out + err).constData());
    QCOMPARE(QString::fromStdString(j["connectionMethod"]), method);
    QVERIFY2(j["ok"].get<bool>() == passes, out.constData());
    QCOMPARE(p.exitCode(), passes ? 0 : 1);
    const QString findings = QString::fromStdString(j["findings"].dump());
    if (!passes) QVERIFY2(findings.contains("gov-client-window-size") && !findings.contains("gov-client-screens"), qPrintable(findings));
    if (unattended) QVERIFY2(!findings.contains("multi-factor"), qPrintable(findings));
  }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
