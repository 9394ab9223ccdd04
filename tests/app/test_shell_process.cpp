// The program as a user starts it: offscreen, with -diag, ended by SIGTERM like a desktop does.
#include <QtTest>
#include <csignal>

#include "common/SimServer.h"
#include "engine/TokenStore.h"

namespace {
// The environment of a user of its own: config, state and runtime folders in `dir`.
QProcessEnvironment userEnvironment(const QTemporaryDir &dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("NELD_SETTINGS");
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_STATE_HOME", dir.filePath("state"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  QDir().mkpath(dir.filePath("run"));
  env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
  return env;
}
} // namespace

class ShellProcess : public QObject {
  Q_OBJECT
private slots:
  // The first start writes the commented settings template, private to the user; a second copy
  // started meanwhile says so and ends, and the first keeps running.
  void firstRunTemplateAndOneInstance() {
    QTemporaryDir dir;
    const QString ini = dir.filePath("config/NELD/NELD.ini");
    QProcess first;
    first.setProcessEnvironment(userEnvironment(dir));
    first.start(qEnvironmentVariable("NELD_BIN"), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ini), 20000);
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += first.readAllStandardError()).contains("commented settings file"), 20000);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                            QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(ini).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(dir.filePath("config/NELD")).permissions() & others, QFileDevice::Permissions());
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.startsWith("; NELD settings."));
    QVERIFY(text.contains("[live]\n") && text.contains("\nclient_secret=\n"));

    QProcess second;
    second.setProcessEnvironment(userEnvironment(dir));
    second.start(qEnvironmentVariable("NELD_BIN"), {});
    QVERIFY(second.waitForFinished(20000));
    QVERIFY(second.exitCode() != 0);
    QVERIFY(second.readAllStandardError().contains("already running"));
    QCOMPARE(first.state(), QProcess::Running);

    ::kill(first.processId(), SIGTERM);
    QVERIFY(first.waitForFinished(20000));
    // once the first has ended, a new start is allowed again
    QProcess third;
    third.setProcessEnvironment(userEnvironment(dir));
    third.start(qEnvironmentVariable("NELD_BIN"), {});
    QVERIFY(third.waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(third.state(), QProcess::Running);
    ::kill(third.processId(), SIGTERM);
    QVERIFY(third.waitForFinished(20000));
    QCOMPARE(third.exitCode(), 0);
  }

  void settingsSwitchNamesTheFile() {
    QTemporaryDir dir;
    QProcess p;
    p.setProcessEnvironment(userEnvironment(dir));
    p.start(qEnvironmentVariable("NELD_BIN"), {"--settings"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QString ini = dir.filePath("config/NELD/NELD.ini");
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed(), ini);
    QVERIFY(QFile::exists(ini));
  }

  void sigtermClosesLikeTheCloseBox() {
    QTemporaryDir dir;
    // The log is written beside the program, so run a copy in a folder of its own.
    const QString exe = dir.filePath("NELD");
    QVERIFY(QFile::copy(qEnvironmentVariable("NELD_BIN"), exe));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
    QDir().mkpath(dir.filePath("run"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    p.setProcessEnvironment(env);
    p.start(exe, {"-diag"});
    QVERIFY(p.waitForStarted());
    const QString log = dir.filePath("NELD.diag.log");
    // the mode line is the last line of the start-up sequence
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log) && QFile(log).size() > 0 &&
                                 [&] {
                                   QFile f(log);
                                   return f.open(QIODevice::ReadOnly) && f.readAll().contains("Excel Mode Selected");
                                 }(),
                             20000);
    // A run that has not signed in has not loaded the web engine (the sign-in window's module).
    QFile maps(QStringLiteral("/proc/%1/maps").arg(p.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(mapped.contains("libQt6Widgets"));
    QVERIFY2(!mapped.contains("WebEngine"), "the web engine is loaded before any sign-in");
    ::kill(p.processId(), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString &l : QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts))
      lines << l.mid(l.indexOf(" : ") + 3);
    QCOMPARE(lines.first(), QStringLiteral(">>>>>>>>>> NELD V3.17 Started"));
    QVERIFY(lines[1].startsWith("On Create - $00002 - Gov-Client-Connection-Method: "));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("On Create - $00001 - Excel Mode Selected"));
    QCOMPARE(lines.last(), QStringLiteral("<<<<<<<<<< NELD V3.17 Stopped"));
  }

  // The real program, retrieving with a kept sign-in while the simulator holds the liabilities
  // call, is told to end by the desktop (SIGTERM), by its terminal going away (SIGHUP), or twice in
  // a row: the run stops where it is (no payments call), the close routine runs to its end, and
  // the program ends without waiting for the held answer.
  void signalMidRetrieval_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<int>("times");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << 2;
  }
  void signalMidRetrieval() {
    QFETCH(int, sig);
    QFETCH(int, times);
    QTemporaryDir dir;
    const QString redirect = SimServer::freeRedirect();
    SimServer sim({"--redirect-uri", redirect});
    QVERIFY(sim.start());
    const auto user = sim.createTestUser();
    const QString vrn = QString::fromStdString(user.value("vrn", ""));
    const SimServer::Tokens tokens = sim.signIn(user, "read:vat", redirect);
    QVERIFY(!tokens.access.isEmpty());
    {
      TokenStore::Options o;
      o.backend = TokenStore::Backend::File;
      o.file = dir.filePath("secrets");
      TokenStore store(o);
      QVERIFY(store.write(TokenStore::Key("live", vrn, "access_token"), tokens.access));
      QVERIFY(store.write(TokenStore::Key("live", vrn, "refresh_token"), tokens.refresh));
    }
    QFile ini(dir.filePath("NELD.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[live]\nbase_url=%1\nclient_id=%2\n[oauth]\nredirect_uri=%3\n[network]\nprobe_url=%1\n"
                      "[keyring]\nbackend=file\nfile=%4\n[journal]\nfile=%5\n")
                  .arg(sim.baseUrl(), SimServer::clientId(), redirect, dir.filePath("secrets"), dir.filePath("journal.jsonl"))
                  .toUtf8());
    ini.close();
    QVERIFY(sim.addFault("/liabilities", 0, 1, {}, 120000));

    const QString exe = dir.filePath("NELD"); // the log is written beside the program
    QVERIFY(QFile::copy(qEnvironmentVariable("NELD_BIN"), exe));
    QProcessEnvironment env = userEnvironment(dir);
    env.insert("NELD_SETTINGS", ini.fileName());
    env.insert("NELD_LIVE_CLIENT_SECRET", SimServer::clientSecret());
    env.insert("QT_PLUGIN_PATH", NELD_TEST_PLUGINS);
    env.insert("QT_QPA_GENERIC_PLUGINS", "neldtestdriver");
    env.insert("NELD_TEST_DRIVER", "vrn=" + vrn + ";retrieve");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(exe, {"-diag"});
    QVERIFY(p.waitForStarted());
    // the obligations have come, and the liabilities call is held at the simulator
    QTRY_VERIFY2_WITH_TIMEOUT(sim.stderrLog().contains("/liabilities held"), (sim.stderrLog() + p.readAllStandardError()).constData(), 60000);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < times; ++i) ::kill(p.processId(), sig);
    QVERIFY2(p.waitForFinished(20000), "the program did not end");
    qInfo("ended %lld ms after the signal", clock.elapsed());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(sim.stderrLog().contains("/obligations"));
    QVERIFY2(!sim.stderrLog().contains("/payments"), sim.stderrLog().constData());
    QFile log(dir.filePath("NELD.diag.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QVERIFY(lines.last().endsWith(" Stopped"));
  }

  void noDisplayGivesAClearMessage() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("NELD_BIN"), {});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY(p.exitCode() != 0);
    QVERIFY(p.readAllStandardError().contains("needs a graphical display"));
  }
};

QTEST_GUILESS_MAIN(ShellProcess)
#include "test_shell_process.moc"
