// The program as a user starts it: offscreen, with -diag, ended by SIGTERM like a desktop does.
#include <QtTest>
#include <csignal>

class ShellProcess : public QObject {
  Q_OBJECT
private slots:
  void sigtermClosesLikeTheCloseBox() {
    QTemporaryDir dir;
    // The log is written beside the program, so run a copy in a folder of its own.
    const QString exe = dir.filePath("NELD");
    QVERIFY(QFile::copy(qEnvironmentVariable("NELD_BIN"), exe));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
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
