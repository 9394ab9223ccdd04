// neld-cli's sign-in when it cannot succeed, and its files at start: the real program against
// hmrc-sim, with a browser program that follows, refuses or answers with a crafted address.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

#include "common/SimServer.h"

namespace {
const quint16 kPort = 8136;
const QString kRedirect = QStringLiteral("http://localhost:%1").arg(kPort);

struct Run {
  int exit = -1;
  QString all; // standard output and error
};

int modeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

class CliSignInTest : public QObject {
  Q_OBJECT

  struct World {
    QTemporaryDir dir;
    SimServer sim;
    explicit World(QStringList simArgs) : sim(simArgs << "--redirect-uri" << kRedirect) {}

    // The settings file: the simulator (or another address), the browser program, files of the test's own.
    bool configure(const QString &browser, const QString &baseUrl = {}) {
      QFile ini(dir.filePath("NELD.ini"));
      if (!ini.open(QIODevice::WriteOnly)) return false;
      ini.write(QString("[sandbox]\nbase_url=%1\nclient_id=%2\n[oauth]\nredirect_uri=%3\nbrowser=%4\n"
                        "[journal]\nfile=%5\n[keyring]\nbackend=file\nfile=%6\n[network]\nprobe_url=\n")
                    .arg(baseUrl.isEmpty() ? sim.baseUrl() : baseUrl, SimServer::clientId(), kRedirect, browser,
                         dir.filePath("journal.jsonl"), dir.filePath("secrets"))
                    .toUtf8());
      return true;
    }

    Run cli(const QStringList &args, const QString &settings = {}) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("NELD_SETTINGS", settings.isEmpty() ? dir.filePath("NELD.ini") : settings);
      env.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
      // Far longer than any of these sign-ins may take: each must end because of its fault.
      env.insert("NELD_CLI_SIGNIN_TIMEOUT", "60");
      env.insert("CLI_TEST_BROWSER_PAGE", dir.filePath("page.html"));
      env.remove("DISPLAY");
      p.setProcessEnvironment(env);
      // A person signs in: the tests' standard input is a pipe, not a terminal.
      p.start(NELD_CLI_PATH, args.contains("--unattended") ? args : QStringList{"--attended"} + args);
      Run r;
      if (!p.waitForStarted(10000)) return r;
      p.closeWriteChannel();
      const bool done = p.waitForFinished(120000);
      if (!done) p.kill();
      p.waitForFinished(5000);
      r.exit = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
      r.all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
      return r;
    }

    QByteArray page() {
      QFile f(dir.filePath("page.html"));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no page)");
    }
  };

private slots:
  // Each ends at once with a sentence that says why: 1 for a refusal, 3 when HMRC did not answer.
  void signInFailures_data() {
    QTest::addColumn<QString>("browser"); // "follow", "deny", or "answer QUERY" (STATE: the real state)
    QTest::addColumn<QString>("fault");   // "", "port" (the return port taken), "dead" (no authority), "token"
    QTest::addColumn<int>("tokenStatus");
    QTest::addColumn<QString>("tokenBody");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QString>("page"); // what the browser is left with; "(no page)": it never ran
    QTest::newRow("refused by the user") << "deny" << "" << 0 << "" << 1
                                         << QStringList{"access was not granted to this program (access_denied)"}
                                         << "access was not granted";
    QTest::newRow("refusal with a description")
        << "answer error=access_denied&error_description=No%20%1B%5B2J%3Cb%3Ethanks%3C%2Fb%3E&state=STATE" << "" << 0
        << "" << 1 << QStringList{"(access_denied: No \\x1b[2J<b>thanks</b>)"} << "No \\x1b[2J&lt;b&gt;thanks&lt;/b&gt;";
    QTest::newRow("answer of another sign-in") << "answer code=stolen&state=forged" << "" << 0 << "" << 1
                                               << QStringList{"belongs to another sign-in"} << "belongs to another sign-in";
    QTest::newRow("return port taken") << "follow" << "port" << 0 << "" << 1
                                       << QStringList{QString("port %1 on 127.0.0.1 could not be opened").arg(kPort)}
                                       << "(no page)";
    QTest::newRow("authority not answering") << "follow" << "dead" << 0 << "" << 3
                                             << QStringList{"sign-in page http://127.0.0.1:9/oauth/authorize did not answer"}
                                             << "(no page)";
    QTest::newRow("token service 500")
        << "follow" << "token" << 500 << R"({"code":"INTERNAL_SERVER_ERROR","message":"Internal server error"})" << 1
        << QStringList{"token service", "answered 500", "INTERNAL_SERVER_ERROR: Internal server error"} << "Sign-in complete";
    QTest::newRow("token service 429")
        << "follow" << "token" << 429 << R"({"code":"MESSAGE_THROTTLED_OUT","message":"Too many requests"})" << 1
        << QStringList{"answered 429", "MESSAGE_THROTTLED_OUT: Too many requests"} << "Sign-in complete";
    QTest::newRow("token service HTML") << "follow" << "token" << 503
                                        << "<html><body><h1>Service unavailable</h1></body></html>" << 1
                                        << QStringList{"answered 503", "a page that is not JSON", "Service unavailable"}
                                        << "Sign-in complete";
  }
  void signInFailures() {
    QFETCH(QString, browser);
    QFETCH(QString, fault);
    QFETCH(int, tokenStatus);
    QFETCH(QString, tokenBody);
    QFETCH(int, exit);
    QFETCH(QStringList, says);
    QFETCH(QString, page);
    World w(browser == "deny" ? QStringList{} : QStringList{"--auto-grant"});
    QVERIFY(w.sim.start());
    const nlohmann::ordered_json user = w.sim.createTestUser();
    const QString vrn = QString::fromStdString(user.value("vrn", ""));
    QString program = QStringLiteral("\"%1\"").arg(CLI_TEST_BROWSER);
    if (browser == "deny")
      program += QString(" --deny \"%1\" \"%2\"").arg(QString::fromStdString(user["userId"]), QString::fromStdString(user["password"]));
    else if (browser.startsWith("answer "))
      program += " --answer \"" + browser.mid(7) + "\"";
    QVERIFY(w.configure(program, fault == "dead" ? "http://127.0.0.1:9/" : QString()));
    QTcpServer taken;
    if (fault == "port") QVERIFY(taken.listen(QHostAddress::LocalHost, kPort));
    if (fault == "token") QVERIFY(w.sim.addFault("oauth/token", tokenStatus, 1, tokenBody));

    const Run r = w.cli({"--sandbox", "--vrn", vrn, "login"});
    QVERIFY2(r.exit == exit, qPrintable(QString::number(r.exit) + "\n" + r.all));
    for (const QString &part : says) QVERIFY2(r.all.contains(part), qPrintable(r.all));
    QVERIFY2(r.all.contains("Not signed in for VAT number " + vrn + ": "), qPrintable(r.all));
    QVERIFY2(!r.all.contains("No sign-in came back"), qPrintable(r.all)); // not the time-out
    QVERIFY(!r.all.contains(QChar(0x1b)));
    // the browser program writes the page it was shown on its own time, after the tool has ended
    QTRY_VERIFY2_WITH_TIMEOUT(w.page().contains(page.toUtf8()), w.page().constData(), 10000);
    QVERIFY(!w.page().contains("<b>thanks"));
  }

  // At start the journal and the secrets file are made private and the change is said; a settings
  // path that is a FIFO is refused with a message, and the tool does not wait on it.
  void filesAtStart() {
    World w({});
    QVERIFY(w.configure("true"));
    const QString journal = w.dir.filePath("journal.jsonl"), secrets = w.dir.filePath("secrets");
    for (const QString &f : {journal, secrets}) {
      QFile file(f);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(f == journal ? "" : "{}");
      file.close();
      QVERIFY(::chmod(QFile::encodeName(f).constData(), 0644) == 0);
    }
    const Run r = w.cli({"--sandbox", "--vrn", "123456789", "logout"});
    QCOMPARE(r.exit, 0);
    QVERIFY2(r.all.contains("The filing journal " + journal + " could be read by other users (mode 0644); it is now private"),
             qPrintable(r.all));
    QVERIFY2(r.all.contains("The secrets file " + secrets + " could be read by other users"), qPrintable(r.all));
    QCOMPARE(modeOf(journal), 0600);
    QCOMPARE(modeOf(secrets), 0600);
    QVERIFY(!w.cli({"--sandbox", "--vrn", "123456789", "logout"}).all.contains("could be read by other users"));

    const QString fifo = w.dir.filePath("fifo.ini");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const Run blocked = w.cli({"--sandbox", "--vrn", "123456789", "logout"}, fifo);
    QCOMPARE(blocked.exit, 0);
    QVERIFY2(blocked.all.contains("The settings file " + fifo + " is a named pipe (FIFO), not a regular file"),
             qPrintable(blocked.all));
  }
};

QTEST_GUILESS_MAIN(CliSignInTest)
#include "tst_cli_signin.moc"
