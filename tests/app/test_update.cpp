// The soft-landing rule, the start-up update check with its splash and wizard, and the About box.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QtTest>

#include "app/core/UpdateCheck.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"

namespace {
const QDate kCutDay(2020, 4, 1);
const QString kNotice1 = "<b>As From 01/04/2020 The Soft Landing Period Has Expired!</b>";
const QString kNotice2 = "<b>VAT Submissions Will Only Be Possible Using SpreadSheet</b>";
// A loopback port where nothing listens: a refused connection, at once.
const QString kDeadUrl = "http://127.0.0.1:9/NELD.inf";

QStringList splashFor(const QString &outcome, bool locked) {
  QStringList e{"show", "<b></b>", "<b>Checking For Updates</b>"};
  if (!outcome.isEmpty()) e << outcome;
  if (locked) e << "<br>" << kNotice1 << kNotice2 << "<br>";
  e << "<b>Starting Application </b>" << "close";
  return e;
}
} // namespace

class UpdateAndAbout : public QObject {
  Q_OBJECT
  SimServer sim{{"--update-version", "3.18.0"}};

  std::unique_ptr<WindowFixture> window(const QDateTime &now, const QString &updateUrl, const QString &probe) {
    return std::make_unique<WindowFixture>(QStringList{}, [&](Settings &s) {
      s.setValue("update", "url", updateUrl);
      s.setValue("network", "probe_url", probe);
    }, now);
  }
  QString controlUrl() const { return sim.baseUrl() + "update/NELD.inf"; }

private slots:
  void initTestCase() { QVERIFY(sim.start()); }

  // ---------------------------------------------------------------- soft landing
  void softLandingCutOff_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("locked");
    QTest::newRow("half past midnight") << QDateTime(kCutDay, QTime(0, 30)) << false;
    QTest::newRow("the cut-off itself") << QDateTime(kCutDay, QTime(1, 0, 0)) << false;
    QTest::newRow("one second later") << QDateTime(kCutDay, QTime(1, 0, 1)) << true;
    QTest::newRow("today") << QDateTime::currentDateTime() << true;
  }
  void softLandingCutOff() {
    QFETCH(QDateTime, now);
    QFETCH(bool, locked);
    auto f = window(now, QString(), QString());
    TForm2 &w = f->start();
    QCOMPARE(w.Soft_Landing, locked);
    f->userSelectsTab(1);
    const QColor normal = w.Settings_VAT->palette().color(QPalette::Base);
    // The resets of a run: none of them lifts the lock.
    w.Reset_sbClick();
    w.Clear_sbClick();
    w.HMRC_sbClick(); // asks first; the scripted answer is Cancel
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick(); // into sandbox mode, which clears the return
    f->userSelectsTab(1);
    for (QLineEdit *b : w.Box) {
      QCOMPARE(b->isReadOnly(), locked);
      QCOMPARE(b->palette().color(QPalette::Base) != normal, locked);
    }
    w.Box[0]->setFocus();
    w.Box[0]->selectAll();
    QTest::keyClicks(w.Box[0], "12.5");
    QTest::keyClick(w.Box[0], Qt::Key_Return); // finishing the entry applies the money rule
    QCOMPARE(w.Box[0]->text(), locked ? QString("0.00") : QString("12.50"));
    w.Box[6]->setFocus();
    w.Box[6]->selectAll();
    QTest::keyClicks(w.Box[6], "42");
    QCOMPARE(w.Box[6]->text(), locked ? QString("0") : QString("42"));
    // figures that come from the workbook still show in locked boxes
    w.Box[1]->setText("7.25");
    QCOMPARE(w.Box[1]->text(), QString("7.25"));
  }

  // ---------------------------------------------------------------- splash and update check
  void splashSequence_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("controlFile"); // empty: the simulator's own (3.18.0)
    QTest::addColumn<QString>("splashOutcome");
    QTest::addColumn<QString>("terminal");     // the one line the check leaves, or empty
    QTest::newRow("offline, locked: nothing shown") << false << true << "" << "" << "";
    QTest::newRow("same version, locked") << true << true << "version=3.17.0\n" << "<b>No Updates Found</b>" << "";
    QTest::newRow("same version, editable") << true << false << "version=3.17\nnotes_url=\n" << "<b>No Updates Found</b>" << "";
    QTest::newRow("lower version") << true << true << "# old\nversion=3.16.9\nfuture_key=whatever\n"
                                   << "<b>No Updates Found</b>" << "Update check: the server offers 3.16.9, older than this version 3.17.0.0; nothing to do";
    QTest::newRow("malformed") << true << true << "<html>not found</html>" << "<b>Update Server Not Reached</b>"
                               << "Update check: the control file at %1 is not understood (line 1 is not key=value)";
    QTest::newRow("bad version") << true << false << "version=3.x\n" << "<b>Update Server Not Reached</b>"
                                 << "Update check: the control file at %1 is not understood (version \"3.x\" is not a version number)";
    QTest::newRow("unreachable") << true << true << "dead" << "<b>Update Server Not Reached</b>" << "Update check: no answer from %1";
  }
  void splashSequence() {
    QFETCH(bool, online);
    QFETCH(bool, locked);
    QFETCH(QString, controlFile);
    QFETCH(QString, splashOutcome);
    QFETCH(QString, terminal);
    const QString url = controlFile == "dead" ? kDeadUrl : controlUrl();
    if (!controlFile.isEmpty() && controlFile != "dead") QVERIFY(sim.addFault("/update/NELD.inf", 200, 1, controlFile));
    const QDateTime now = locked ? QDateTime::currentDateTime() : QDateTime(kCutDay, QTime(0, 30));
    auto f = window(now, url, online ? sim.baseUrl() : QString("http://127.0.0.1:9/"));
    TForm2 &w = f->start();
    QCOMPARE(w.Soft_Landing, locked);
    // The check runs in the background and ends by itself; offline nothing is shown at all.
    QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<QObject *>("UpdateCheck"), 10000); // the check is over
    if (online) QTRY_COMPARE_WITH_TIMEOUT(f->splash->events, splashFor(splashOutcome, locked), 10000);
    else QCOMPARE(f->splash->events, QStringList{});
    QVERIFY(f->prompter->dialogTitles.isEmpty()); // no wizard, no message box
    const QStringList lines = w.Memo1->toPlainText().split('\n');
    const QStringList checkLines = lines.filter("Update check:");
    if (terminal.isEmpty()) {
      QVERIFY2(checkLines.isEmpty(), qPrintable(checkLines.join('\n')));
    } else {
      QCOMPARE(checkLines.size(), 1);
      QVERIFY2(checkLines[0].startsWith(QString(terminal).replace("%1", url)), qPrintable(checkLines[0]));
    }
    // start-up went on to the end: the banner is there, the check's line after it
    const qsizetype banner = lines.indexOf("******************* Excel Mode Selected ***************************");
    QVERIFY(banner >= 0);
    if (!checkLines.isEmpty()) QVERIFY(lines.indexOf(checkLines[0]) > banner);
  }

  // An update server that accepts the connection and never answers: the window is shown and used
  // while the check waits, which then ends by itself as "not reached".
  void silentUpdateServerNeverDelaysTheWindow() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held; // accepted, never answered
    connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
    const QString url = QString("http://127.0.0.1:%1/NELD.inf").arg(silent.serverPort());
    auto f = window(QDateTime::currentDateTime(), url, sim.baseUrl());
    TForm2 &w = f->start();
    // start-up is over (banner written, window shown) with the check still waiting
    QVERIFY(w.Memo1->toPlainText().contains("Excel Mode Selected"));
    QVERIFY(w.isVisible());
    QVERIFY(!f->splash->events.contains("close"));
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f->splash->events, splashFor("<b>Update Server Not Reached</b>", true), 15000);
    const QStringList lines = w.Memo1->toPlainText().split('\n').filter("Update check:");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("Update check: no answer from " + url + " (no answer within 3 seconds)"), qPrintable(lines[0]));
  }

  // The real splash: name, version and the list items painted, closed on request.
  void qtSplashShowsItsItems() {
    auto splash = makeQtSplash("NELD", "Version 3.17");
    splash->show();
    splash->addItems({"<b>Checking For Updates</b>", "<b>No Updates Found</b>"});
    QWidget *screen = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
      if (t->objectName() == "AdvSmoothSplashScreen1" && t->isVisible()) screen = t;
    QVERIFY(screen);
    const QImage shot = screen->grab().toImage();
    if (!qEnvironmentVariableIsEmpty("NELD_SPLASH_SHOT")) shot.save(qEnvironmentVariable("NELD_SPLASH_SHOT"));
    // the list area below the progress bar holds dark text on the light background
    int dark = 0;
    for (int y = 100; y < 160; ++y)
      for (int x = 20; x < 300; ++x) dark += qGray(shot.pixel(x, y)) < 100;
    QVERIFY(dark > 50);
    splash->close();
    QVERIFY(!screen->isVisible());
  }

  void noUpdateServerConfigured() {
    auto f = window(QDateTime::currentDateTime(), QString(), sim.baseUrl());
    f->start();
    QVERIFY(f->splash->events.isEmpty());
    QVERIFY(f->window->Soft_Landing);
  }

  void newerVersionOffersTheReleasePage_data() {
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("desktopOpens");
    QTest::newRow("open the release page") << true << true;
    QTest::newRow("no browser answers") << true << false;
    QTest::newRow("not now") << false << true;
  }
  void newerVersionOffersTheReleasePage() {
    QFETCH(bool, open);
    QFETCH(bool, desktopOpens);
    auto f = window(QDateTime::currentDateTime(), controlUrl(), sim.baseUrl());
    f->openUrlSucceeds = desktopOpens;
    QString heading, notes, how;
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      heading = d.findChild<QLabel *>("UpdateVersion")->text();
      notes = d.findChild<QTextBrowser *>("UpdateNotes")->toPlainText();
      how = d.findChild<QLabel *>("UpdateHow")->text();
      d.findChild<QPushButton *>(open ? "OpenReleasePB" : "LaterPB")->click();
      return d.result();
    });
    TForm2 &w = f->start();
    QTRY_COMPARE_WITH_TIMEOUT(f->prompter->dialogTitles.value(0), QString("Talpen Systems Update Manager"), 10000);
    QCOMPARE(heading, QString("Version 3.18.0 is available. This is version 3.17.0.0."));
    QVERIFY2(notes.contains("What is new"), qPrintable(notes));
    QVERIFY(how.contains("SHA-256 checksum is "));
    QCOMPARE(f->openedUrls, open ? QList<QUrl>{QUrl(sim.baseUrl() + "update/notes.html")} : QList<QUrl>{});
    QCOMPARE(f->prompter->messages,
             open && !desktopOpens ? QStringList{"The release page could not be opened: " + sim.baseUrl() + "update/notes.html"}
                                   : QStringList{});
    // the wizard returns to the splash, which then closes
    QTRY_COMPARE_WITH_TIMEOUT(f->splash->events, splashFor(QString(), true), 10000);
    QVERIFY(w.Memo1->toPlainText().contains("Excel Mode Selected"));
    // the program fetched the control file and the notes, never the download
    const QByteArray log = sim.stderrLog();
    QVERIFY(log.contains("GET /update/NELD.inf 200"));
    QVERIFY(!log.contains("GET /update/NELD-3.18.0.txt"));
  }

  void controlFileRules_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("version"); // empty: refused
    QTest::addColumn<QString>("download");
    QTest::newRow("all keys, CRLF") << QByteArray("version=3.18.0\r\nnotes_url=https://a.example/n\r\n"
                                                  "download_url=https://a.example/d.tar.gz\r\nsha256=" + QByteArray(64, 'A') + "\r\n")
                                    << "3.18.0" << "https://a.example/d.tar.gz";
    QTest::newRow("version only") << QByteArray("version = 4\n") << "4" << "";
    QTest::newRow("no version") << QByteArray("notes_url=https://a.example/n\n") << "" << "";
    QTest::newRow("download not a web address") << QByteArray("version=4\ndownload_url=file:///bin/sh\n") << "" << "";
    QTest::newRow("short checksum") << QByteArray("version=4\nsha256=abc\n") << "" << "";
    QTest::newRow("binary") << QByteArray("version=4\n\0\1", 12) << "" << "";
  }
  void controlFileRules() {
    QFETCH(QByteArray, text);
    QFETCH(QString, version);
    QFETCH(QString, download);
    QString why;
    const auto f = update::ParseControlFile(text, &why);
    QCOMPARE(f.has_value(), !version.isEmpty());
    if (!f) {
      QVERIFY(!why.isEmpty());
      return;
    }
    QCOMPARE(f->version, version);
    QCOMPARE(f->downloadUrl, download);
  }

  void versionOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("3.18.0 > 3.17.0.0") << "3.18.0" << "3.17.0.0" << 1;
    QTest::newRow("3.17 = 3.17.0.0") << "3.17" << "3.17.0.0" << 0;
    QTest::newRow("3.9 < 3.17 (numbers, not text)") << "3.9" << "3.17" << -1;
    QTest::newRow("10.0 > 9.99") << "10.0" << "9.99" << 1;
    QTest::newRow("3.17.0.1 > 3.17") << "3.17.0.1" << "3.17" << 1;
  }
  void versionOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(update::CompareVersions(a, b), order);
    QCOMPARE(update::CompareVersions(b, a), -order);
  }

  // ---------------------------------------------------------------- About box
  void aboutBoxAndProblemReport_data() {
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("address");
    QTest::newRow("defaults") << QString() << QString();
    QTest::newRow("name with & and #") << "Ann & Bob #1" << "bugs+neld@example.org";
  }
  void aboutBoxAndProblemReport() {
    QFETCH(QString, author);
    QFETCH(QString, address);
    WindowFixture f({}, [&](Settings &s) {
      if (!author.isEmpty()) s.setValue("vendor", "author", author);
      if (!address.isEmpty()) s.setValue("vendor", "contact_email", address);
    });
    TForm2 &w = f.start();
    const QString expAuthor = author.isEmpty() ? Settings::defaultValue("vendor", "author") : author;
    const QString expAddress = address.isEmpty() ? Settings::defaultValue("vendor", "contact_email") : address;
    QVERIFY(!expAuthor.isEmpty() && expAddress.contains('@'));
    QMap<QString, QString> labels;
    QString text;
    int result = -1;
    bool picture = false;
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      for (const char *n : {"project", "ProductName", "Author", "Date", "email", "EmailCaption"})
        labels[n] = d.findChild<QLabel *>(n)->text();
      labels["hint"] = d.findChild<QLabel *>("email")->toolTip();
      labels["close"] = d.findChild<QPushButton *>("BitBtn1")->text();
      picture = !d.findChild<QLabel *>("EmailPicture")->pixmap().isNull();
      text = d.findChild<QPlainTextEdit *>("AboutText")->toPlainText();
      d.show();
      QTest::mouseDClick(d.findChild<QLabel *>("email"), Qt::LeftButton);
      result = d.result();
      return result;
    });
    w.About_PBClick();
    QCOMPARE(f.prompter->dialogTitles, QStringList{"About"});
    QCOMPARE(labels["project"], QString("Making Tax Digital - VAT"));
    QCOMPARE(labels["ProductName"], QString("Version : 3.17"));
    QCOMPARE(labels["Author"], "Author : " + expAuthor);
    QCOMPARE(labels["Date"], QString("Date : 29/03/2020"));
    QCOMPARE(labels["email"], expAddress);
    QCOMPARE(labels["EmailCaption"], QString("For bug reports email - "));
    QCOMPARE(labels["hint"], QString("Email the author"));
    QCOMPARE(labels["close"], QString("Close"));
    QVERIFY(picture);
    QVERIFY(text.startsWith(QString::fromUtf8("Vaduz IRU RAR Arozeviz Avaruziz, uses API’s to;\nRetrieve VAT obligations\n")));
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.value(lines.indexOf("Version History") + 1), QString("29/03/2020 V3.17"));
    QCOMPARE(result, int(QDialog::Accepted)); // the double click closed the box

    QCOMPARE(f.openedUrls.size(), 1);
    const QUrl mail = f.openedUrls[0];
    QCOMPARE(mail.scheme(), QString("mailto"));
    QCOMPARE(mail.path(), expAddress);
    const QUrlQuery q(mail);
    QCOMPARE(q.queryItemValue("Subject", QUrl::FullyDecoded), QString("Bug Report"));
    QCOMPARE(q.queryItemValue("Body", QUrl::FullyDecoded),
             "Tilte : Making Tax Digital - VAT\r\nVersion : 3.17\r\nIssue Date : 29/03/2020\r\nAuthor : " + expAuthor + "\r\n");
    QVERIFY(f.prompter->messages.isEmpty());
  }
};

QTEST_MAIN(UpdateAndAbout)
#include "test_update.moc"
