// The keyring layer with its private-file fallback, and the settings file: its template on first
// run, its permissions and edits that keep the user's comments.
#include <QSettings>
#include <QtTest>

#include "engine/FilingJournal.h"
#include "engine/StateFiles.h"
#include "engine/TokenStore.h"
#include "utils/Settings.h"

#include <sys/stat.h>

namespace {
constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
QString readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
bool writeBytes(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
int modeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

class DesktopCore : public QObject {
  Q_OBJECT
private slots:
  void fileFallbackKeepsSecretsPrivate() {
    QTemporaryDir dir;
    const QString file = dir.filePath("state/NELD/secrets");
    const QString key = TokenStore::Key("live", "123456789", "refresh_token");
    {
      TokenStore store({TokenStore::Backend::File, file});
      QVERIFY(store.usesFile());
      QVERIFY(store.write(key, "rt-1"));
      QVERIFY(store.write(TokenStore::Key("sandbox", QString(), "client_secret"), "cs"));
    }
    QCOMPARE(QFileInfo(file).permissions() & kOthers, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(dir.filePath("state/NELD")).permissions() & kOthers, QFileDevice::Permissions());
    TokenStore again({TokenStore::Backend::File, file});
    QCOMPARE(again.read(key), QString("rt-1"));
    QCOMPARE(again.read(TokenStore::Key("sandbox", QString(), "client_secret")), QString("cs"));
    QCOMPARE(again.read(TokenStore::Key("sandbox", "123456789", "refresh_token")), QString()); // other mode
    again.remove(key);
    QCOMPARE(TokenStore({TokenStore::Backend::File, file}).read(key), QString());
    QCOMPARE(TokenStore({TokenStore::Backend::File, file}).read(TokenStore::Key("sandbox", QString(), "client_secret")),
             QString("cs"));
    // rewritten over a file that someone made readable: private again
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QVERIFY(again.write(key, "rt-2"));
    QCOMPARE(QFileInfo(file).permissions() & kOthers, QFileDevice::Permissions());
  }

  void markerIsNeverAToken() {
    QTemporaryDir dir;
    const QString file = dir.filePath("secrets");
    TokenStore store({TokenStore::Backend::File, file});
    QVERIFY(!store.write("live/1/access_token", KeyringMarker()));
    QCOMPARE(store.read("live/1/access_token"), QString());
    // a marker that reached the file by hand reads as nothing
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString(R"({"live/2/access_token": "%1"})").arg(KeyringMarker()).toUtf8());
    f.close();
    QCOMPARE(TokenStore({TokenStore::Backend::File, file}).read("live/2/access_token"), QString());
    QVERIFY(IsKeyringMarker(KeyringMarker()));
    QVERIFY(IsKeyringMarker(" Kept in this computer's keyring "));
    QVERIFY(!IsKeyringMarker("0"));
    QVERIFY(!IsKeyringMarker("a1b2c3"));
  }

  void withoutDesktopSessionTheFileIsUsedAndSaidOnce() {
    QTemporaryDir dir;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS"), runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); // no bus socket in it
    QStringList notes;
    TokenStore store({TokenStore::Backend::Auto, dir.filePath("secrets")});
    store.onNotice = [&](const QString &line) { notes << line; };
    QVERIFY(store.write("live/1/refresh_token", "rt"));
    QCOMPARE(store.read("live/1/refresh_token"), QString("rt"));
    if (!bus.isNull()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    qputenv("XDG_RUNTIME_DIR", runtime);
    QVERIFY(store.usesFile());
    QCOMPARE(notes.size(), 1);
    QVERIFY(notes[0].contains(dir.filePath("secrets")));
    QVERIFY(!notes[0].contains("rt\"") && !notes[0].endsWith("rt"));
  }

  void templateOnFirstRun() {
    QTemporaryDir dir;
    const QString path = dir.filePath("config/NELD/NELD.ini");
    Settings s(path);
    const QStringList notes = s.prepareFile();
    QCOMPARE(notes.size(), 1);
    QVERIFY(notes[0].contains(path));
    QCOMPARE(QFileInfo(path).permissions() & kOthers, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(dir.filePath("config/NELD")).permissions() & kOthers, QFileDevice::Permissions());
    const QString text = readAll(path);
    // every key the program reads, with its default, in its group
    QSettings ini(path, QSettings::IniFormat);
    for (const Settings::Key &k : Settings::Keys()) {
      const QString def = QString::fromUtf8(k.defaultValue);
      const QString line = def.isEmpty() ? QString("\n%1=\n").arg(k.key) : QString("\n;%1=%2\n").arg(k.key, def);
      QVERIFY2(text.contains(line), k.key);
      QVERIFY2(text.contains(QString("[%1]").arg(k.group)), k.group);
      if (!s.fromEnvironment(k.group, k.key)) QCOMPARE(s.value(k.group, k.key), def);
    }
    QVERIFY(text.contains("client_secret"));
    // two rewrites of the same size in quick succession: the second one is what is read
    s.setValue("keyring", "file", "/tmp/a/secrets-x");
    s.setValue("keyring", "file", "/tmp/a/secrets-y");
    QCOMPARE(s.value("keyring", "file"), QString("/tmp/a/secrets-y"));
    // the template is written once: the second start finds it and keeps it
    s.setValue("live", "client_id", "my-id");
    QVERIFY(s.prepareFile().isEmpty());
    QCOMPARE(Settings(path).value("live", "client_id"), QString("my-id"));
  }

  void looseFileIsReported() {
    QTemporaryDir dir;
    const QString path = dir.filePath("NELD.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[live]\nclient_secret=abc\n");
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    const QStringList notes = Settings(path).prepareFile();
    QCOMPARE(notes.size(), 1);
    QVERIFY(notes[0].contains("mode 0644"));
    QVERIFY(notes[0].contains("chmod 600"));
    QVERIFY(!notes[0].contains("abc"));
  }

  void editsKeepCommentsAndValues_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "abc-123";
    QTest::newRow("address") << "http://localhost:8093/cb?x=1";
    QTest::newRow("comma and semicolon") << "a,b;c";
    QTest::newRow("quote and backslash") << R"(say "hi" \ there)";
    QTest::newRow("blanks around") << "  padded ";
    QTest::newRow("empty") << "";
  }
  void editsKeepCommentsAndValues() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath("NELD.ini");
    Settings s(path);
    s.prepareFile();
    s.setValue("sandbox", "client_id", value);   // a line of the template
    s.setValue("device", "id", "dev-1");          // another
    s.setValue("oauth", "redirect_uri", value);  // a commented-out default
    s.setValue("newgroup", "k", value);          // neither
    const QString text = readAll(path);
    QVERIFY(text.startsWith("; NELD settings."));
    QVERIFY(text.contains(";redirect_uri=http://localhost:8080\n"));
    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("sandbox/client_id").toString(), value);
    QCOMPARE(ini.value("oauth/redirect_uri").toString(), value);
    QCOMPARE(ini.value("newgroup/k").toString(), value);
    QCOMPARE(ini.value("device/id").toString(), QString("dev-1"));
    QCOMPARE(Settings(path).fileValue("sandbox", "client_id"), value); // and this class reads the same
    QCOMPARE(s.fileValue("newgroup", "k"), value);
    QCOMPARE(text.count("client_id="), 2); // live and sandbox: set in place, not added again
    QCOMPARE(QFileInfo(path).permissions() & kOthers, QFileDevice::Permissions());
  }

  // A settings, journal or secrets path that is a FIFO or a folder is refused with a sentence that
  // names it, at once (a FIFO opened for reading would wait for a writer for ever), and is left
  // as it is.
  void pathsThatAreNotFilesAreRefused_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fifo"); // else a folder
    for (const char *file : {"settings", "journal", "secrets"}) {
      QTest::addRow("%s FIFO", file) << file << true;
      QTest::addRow("%s folder", file) << file << false;
    }
  }
  void pathsThatAreNotFilesAreRefused() {
    QFETCH(QString, file);
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    const QString path = dir.filePath("the-" + file);
    QVERIFY(fifo ? ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 : QDir().mkdir(path));
    const QString kind = fifo ? "a named pipe (FIFO), not a regular file" : "a folder, not a regular file";
    QString said;
    if (file == "settings") {
      Settings s(path);
      const QStringList notes = s.prepareFile();
      QCOMPARE(notes.size(), 1);
      said = notes[0];
      QCOMPARE(s.value("oauth", "redirect_uri"), QString("http://localhost:8080")); // the defaults serve
      s.setValue("device", "id", "dev-1");                                           // and nothing is written
      QVERIFY(said.contains(s.problem()));
    } else if (file == "journal") {
      FilingJournal journal(path);
      FilingAttempt a;
      a.vrn = "123456789";
      try {
        journal.recordAttempt(a);
        QFAIL("an attempt was recorded");
      } catch (const JournalError &e) {
        said = QString::fromUtf8(e.what());
      }
      QVERIFY_THROWS_EXCEPTION(JournalError, journal.entries());
    } else {
      TokenStore store({TokenStore::Backend::File, path});
      QCOMPARE(store.read("live/123456789/refresh_token"), QString());
      QVERIFY(!store.write("live/123456789/refresh_token", "rt-1"));
      said = store.lastError();
    }
    QVERIFY2(said.contains(path + " is " + kind), qPrintable(said));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QVERIFY(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode)); // left as it was

    // The same is said at start for the journal and the secrets file.
    if (file != "settings") {
      QTemporaryDir conf;
      Settings s(conf.filePath("NELD.ini"));
      s.setValue(file == "journal" ? "journal" : "keyring", "file", path);
      const QStringList notes = PrepareStateFiles(s);
      QVERIFY2(notes.filter(path + " is " + kind).size() == 1, qPrintable(notes.join('\n')));
    }
  }

  // A settings file over 1 MB is not read (nor rewritten): start-up says so and goes on.
  void oversizeSettingsFileIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("NELD.ini");
    QByteArray big("[live]\nclient_id=from-the-file\n");
    big += QByteArray(Settings::kMaxFileBytes, ';');
    QVERIFY(writeBytes(path, big));
    Settings s(path);
    const QStringList notes = s.prepareFile();
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(QString("%1 bytes long, more than the 1 MB").arg(big.size())), qPrintable(notes[0]));
    QCOMPARE(s.value("live", "client_id"), QString());
    s.setValue("device", "id", "dev-1");
    QCOMPARE(bytesOf(path), big);
  }

  // Lines that are not UTF-8 (Latin-1 from an older editor) go back byte for byte when another
  // key is written, and read as the characters they were.
  void latin1LinesAreKeptOnRewrite() {
    QTemporaryDir dir;
    const QString path = dir.filePath("NELD.ini");
    const QByteArray comment("; Caf\xe9 accounts, \xa3 figures\n"), author("author=Caf\xe9 & Co\n");
    QVERIFY(writeBytes(path, comment + "[vendor]\n" + author + "[device]\nid=old\n"));
    Settings s(path);
    QCOMPARE(s.value("vendor", "author"), QString::fromUtf8("Caf\u00e9 & Co"));
    s.setValue("device", "id", QString::fromUtf8("d\u00e9v-1"));
    const QByteArray after = bytesOf(path);
    QCOMPARE(after, comment + "[vendor]\n" + author + "[device]\nid=d\xc3\xa9v-1\n");
    QCOMPARE(Settings(path).value("device", "id"), QString::fromUtf8("d\u00e9v-1"));
  }

  // At start the journal and the secrets file are made private, their folders too, and each
  // change is said; a second start has nothing to say.
  void stateFilesAreMadePrivate() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("share/NELD") && QDir(dir.path()).mkpath("state/NELD"));
    const QString journal = dir.filePath("share/NELD/filing-journal.jsonl"), secrets = dir.filePath("state/NELD/secrets");
    QVERIFY(writeBytes(journal, "{}\n") && writeBytes(secrets, "{}"));
    QVERIFY(::chmod(QFile::encodeName(journal).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(secrets).constData(), 0640) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("share/NELD")).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("state/NELD")).constData(), 0750) == 0);
    Settings s(dir.filePath("NELD.ini"));
    s.setValue("journal", "file", journal);
    s.setValue("keyring", "file", secrets);

    const QStringList notes = PrepareStateFiles(s);
    QCOMPARE(modeOf(journal), 0600);
    QCOMPARE(modeOf(secrets), 0600);
    QCOMPARE(modeOf(dir.filePath("share/NELD")), 0700);
    QCOMPARE(modeOf(dir.filePath("state/NELD")), 0700);
    QCOMPARE(notes.size(), 4);
    QVERIFY2(notes[0].contains(journal + " could be read by other users (mode 0644); it is now private"), qPrintable(notes[0]));
    QVERIFY2(notes[1].contains(dir.filePath("share/NELD") + " of the filing journal could be opened by other users (mode 0755)"),
             qPrintable(notes[1]));
    QVERIFY2(notes[2].contains(secrets + " could be read by other users (mode 0640)"), qPrintable(notes[2]));
    QVERIFY(notes[3].contains("(mode 0750); it is now private to you (mode 0700)"));
    QCOMPARE(bytesOf(journal), QByteArray("{}\n")); // only the mode changed
    QVERIFY(PrepareStateFiles(s).isEmpty());
  }

  // The keyring's own program lists every entry by its label: each says what it is and whose.
  void keyringLabels_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::newRow("client secret") << TokenStore::Key("sandbox", QString(), "client_secret") << "NELD sandbox client secret";
    QTest::newRow("server token") << TokenStore::Key("live", QString(), "server_token") << "NELD live server token";
    QTest::newRow("sign-in") << TokenStore::Key("sandbox", "999900001", "refresh_token")
                             << "NELD sign-in for VAT 999900001 (sandbox)";
    QTest::newRow("its access token") << TokenStore::Key("live", "123456789", "access_token")
                                      << "NELD sign-in for VAT 123456789 (live), current access";
    QTest::newRow("filing sign-in") << TokenStore::Key("live", "123456789", "filing_refresh_token")
                                    << "NELD sign-in for VAT 123456789 (live), filing";
    QTest::newRow("agent's sign-in") << TokenStore::Key("sandbox", "agent", "refresh_token") << "NELD agent's sign-in (sandbox)";
    QTest::newRow("agent's filing access") << TokenStore::Key("live", "agent", "filing_access_token")
                                           << "NELD agent's sign-in (live), filing, current access";
  }
  void keyringLabels() {
    QFETCH(QString, key);
    QFETCH(QString, label);
    QCOMPARE(TokenStore::Label(key), label);
  }
};

QTEST_GUILESS_MAIN(DesktopCore)
#include "tst_desktop_core.moc"
