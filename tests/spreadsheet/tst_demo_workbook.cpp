// The offline walk-through's demo workbooks: the simulator's demo user and the workbooks that
// scripts/run prepares for it must describe the same open period.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "OfficeFixture.h"
#include "common/HttpLoginWindow.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "spreadsheet/core/SheetLayout.h"

using namespace sheet;

namespace {
const QString kPassword = "walk-through-pw";
QString display(const QString &iso) { return QDate::fromString(iso, Qt::ISODate).toString("dd-MM-yyyy"); }
} // namespace

class DemoWorkbook : public QObject {
  Q_OBJECT
  OfficeFixture office;
  QTemporaryDir state;
  QStringList demo;   // the simulator's demo line: user, vrn, start, end, key
  QString demoDir;    // where the demo workbooks made from it are

  // Starts hmrc-sim as scripts/run does and returns its demo line's fields: user, vrn, start, end, key.
  QStringList demoLine(QProcess &p) {
    p.start(qEnvironmentVariable("HMRC_SIM"), {"--port", "0", "--state", state.filePath("sim.json"), "--demo-user",
                                                "--demo-password", kPassword});
    if (!p.waitForStarted(10000)) return {};
    QByteArray out;
    QDeadlineTimer deadline(10000);
    while (!out.contains("listening") && !deadline.hasExpired() && p.waitForReadyRead(int(deadline.remainingTime())))
      out += p.readAllStandardOutput();
    static const QRegularExpression re("hmrc-sim demo user (\\d+) vrn (\\d+) open period (\\S+) (\\S+) (\\S+)");
    const auto m = re.match(QString::fromUtf8(out));
    return m.hasMatch() ? m.capturedTexts().mid(1) : QStringList{};
  }

private slots:
  void initTestCase() { office.start(); }
  void cleanupTestCase() { office.stop(); }

  void periodBlockMatchesTheOpenObligation() {
    QProcess p;
    demo = demoLine(p);
    p.kill();
    p.waitForFinished();
    QCOMPARE(demo.size(), 5);
    QCOMPARE(demo[0], QString("900000000001"));
    QCOMPARE(demo[1], QString("999900001"));

    // The same user from a simulator on the stored state: signed in, its open obligation whose
    // period has ended is the one announced (and the history starts afresh with --demo-user).
    SimServer sim({"--state", state.filePath("sim.json"), "--demo-user", "--demo-password", kPassword});
    QVERIFY(sim.start());
    nlohmann::ordered_json user = {{"userId", demo[0].toStdString()}, {"password", kPassword.toStdString()}};
    const QString token = sim.signIn(user, "read:vat").access;
    QVERIFY(!token.isEmpty());
    QNetworkAccessManager nam;
    const QDate today = QDate::currentDate();
    QNetworkRequest req(QUrl(sim.baseUrl() + QString("organisations/vat/%1/obligations?from=%2&to=%3")
                                                 .arg(demo[1], today.addDays(-365).toString(Qt::ISODate),
                                                      today.toString(Qt::ISODate))));
    req.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
    req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply *reply = nam.get(req);
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(10000));
    const auto list = nlohmann::ordered_json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    QStringList open;
    for (const auto &ob : list.value("obligations", nlohmann::ordered_json::array()))
      if (ob.value("status", "") == "O" && QDate::fromString(QString::fromStdString(ob.value("end", "")), Qt::ISODate) < today)
        open << QString::fromStdString(ob.value("start", "") + " " + ob.value("end", "") + " " + ob.value("periodKey", ""));
    QCOMPARE(open, QStringList{demo[2] + ' ' + demo[3] + ' ' + demo[4]});

    // The workbooks scripts/run prepares from that line.
    const QString tool = QFileInfo(qEnvironmentVariable("NELD_BIN")).dir().filePath("neld-demo-workbook");
    const QString templates = qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/templates";
    const QString outDir = office.path("demo");
    QProcess make;
    make.start(tool, {templates, outDir, demo[1], demo[2], demo[3]});
    QVERIFY(make.waitForFinished(240000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());

    for (const QString ext : {"ods", "xlsx"}) {
      const QString file = outDir + "/MTD-VAT-demo." + ext;
      QVERIFY2(QFile::exists(file), qPrintable(file));
      Sheet s = office.link->sheet(office.link->load(file), kSheetName);
      QCOMPARE(s.text(kVatRow, kSettingsCol), demo[1]);
      QCOMPARE(s.text(kVatRow + 1, kSettingsCol), QString("Demo Joinery Ltd"));
      QStringList boxes(9);
      const PeriodMatch m = PeriodSearch([&](int r, int c) { return s.text(r, c); }, display(demo[2]), display(demo[3]),
                                         [&](int b, const QString &t) { boxes[b] = t; });
      QVERIFY2(m.found, qPrintable(ext));
      // box 3 and box 5 come from the template's formulas over the figures
      QCOMPARE(boxes, (QStringList{"1250.40", "0.00", "1250.40", "310.15", "940.25", "6252", "1550", "0", "0"}));
    }
    office.closeAll();
    demoDir = outDir;
  }

  // The README's walk-through, with today's clock (boxes locked): sandbox, settings from the
  // workbook, retrieve, the open obligation, figures from the workbook, file, receipt in the sheet.
  void walkThroughFilesFromTheDemoWorkbook_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ext");
    QTest::newRow("Open Office mode, .ods") << QStringList{"-oo"} << "ods";
    QTest::newRow("Excel mode, .xlsx") << QStringList{} << "xlsx";
  }
  void walkThroughFilesFromTheDemoWorkbook() {
    QFETCH(QStringList, args);
    QFETCH(QString, ext);
    if (demoDir.isEmpty()) QSKIP("needs the demo workbooks of the test before");
    const QString demoBook = demoDir + "/MTD-VAT-demo." + ext;
    const QString redirect = "http://localhost:8094";
    SimServer sim({"--state", state.filePath("sim.json"), "--demo-user", "--demo-password", kPassword, "--redirect-uri",
                   redirect, "--update-version", "3.18.0"});
    QVERIFY(sim.start());
    auto browser = std::make_shared<HttpLoginWindow>();
    browser->userId = demo[0];
    browser->password = kPassword;
    const auto opts = office.options();
    WindowFixture f(args, [&](Settings &s) {
      for (const char *mode : {"live", "sandbox"}) {
        s.setValue(mode, "base_url", sim.baseUrl());
        s.setValue(mode, "client_id", SimServer::clientId());
        s.setValue(mode, "client_secret", SimServer::clientSecret());
        s.setValue(mode, "server_token", SimServer::serverToken());
      }
      s.setValue("network", "probe_url", sim.baseUrl());
      s.setValue("update", "url", sim.baseUrl() + "update/NELD.inf");
      s.setValue("oauth", "redirect_uri", redirect);
      s.setValue("spreadsheet", "profile_dir", opts.profileDir);
      s.setValue("spreadsheet", "pipe_name", opts.pipeName);
      s.setValue("spreadsheet", "headless", "1");
    }, QDateTime(), browser);
    f.prompter->dialogs.enqueue([](QDialog &d) { return d.findChild<QPushButton *>("LaterPB")->click(), d.result(); });
    TForm2 &w = f.start();
    QVERIFY(w.Soft_Landing);
    // the update check runs in the background: its wizard and the splash's notice come soon after
    QTRY_VERIFY_WITH_TIMEOUT(f.splash->events.contains("<b>VAT Submissions Will Only Be Possible Using SpreadSheet</b>"), 10000);
    QCOMPARE(f.prompter->dialogTitles, QStringList{"Talpen Systems Update Manager"});

    f.prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    QVERIFY(w.development);
    f.userSelectsTab(3);
    w.WMDropFiles({demoBook});
    QCOMPARE(w.Settings_VAT->text(), demo[1]);
    f.userSelectsTab(0);
    w.Retrieve_sbClick();
    QTreeWidgetItem *node = nullptr;
    int row = 0;
    for (QTreeWidgetItemIterator it(w.FObligation); *it && !node; ++it, ++row)
      if (w.FObligation_Array[size_t(row)][1] == demo[4]) node = *it;
    QVERIFY2(node, qPrintable(w.Memo1->toPlainText().right(2000)));
    w.FObligation->setCurrentItem(node);
    w.SubmitVATPBClick();
    QCOMPARE(w.currentTab(), 1);
    QCOMPARE(w.Submit_DTF->text(), display(demo[2]));
    w.WMDropFiles({demoBook});
    const QStringList figures{"1250.40", "0.00", "1250.40", "310.15", "940.25", "6252", "1550", "0", "0"};
    for (int b = 0; b < 9; ++b) QCOMPARE(w.Box[b]->text(), figures[b]);

    QStringList receipt;
    f.prompter->dialogs.enqueue([](QDialog &d) {
      d.findChild<QCheckBox *>("ConfirmCB")->click();
      d.findChild<QPushButton *>("SubmitPB")->click();
      return d.result();
    });
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      for (const char *name : {"Corr_ID", "Rec_ID", "Rec_Date", "Proc_Date", "Pay", "Num"})
        receipt << d.findChild<QLineEdit *>(name)->text();
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    w.Submit_pb->click();
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    QCOMPARE(receipt.size(), 6);
    sheet::Sheet s = office.link->sheet(office.link->load(demoBook), kSheetName);
    const int r = PeriodBlockRows[0], c = PeriodBlockCols[0];
    QCOMPARE(s.text(r + kProcessingDateRow, c), receipt[3]);
    QCOMPARE(s.text(r + kFormBundleRow, c), receipt[5]);
    QCOMPARE(s.text(r + kCorrelationIdRow, c), receipt[0]);
    QVERIFY(!receipt[5].isEmpty());
    office.closeAll();
  }
};

QTEST_MAIN(DemoWorkbook)
#include "tst_demo_workbook.moc"
