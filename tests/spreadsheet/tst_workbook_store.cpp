// What the program writes into a workbook reaches that workbook's file: the right workbook among
// several open ones, stores in a windowless LibreOffice, stale locks, a LibreOffice that dies, and
// the LibreOffice the program started ending with it.
#include <QSysInfo>
#include <QtTest>
#include <csignal>

#include "OfficeFixture.h"
#include "common/WindowFixture.h"
#include "engine/FilingJournal.h"
#include "utils/utils.h"

using namespace sheet;
using Answer = Prompter::Answer;

namespace {
const QDateTime kNow(QDate(2021, 2, 3), QTime(4, 5, 6));

// A workbook of one business: its VAT number in U5 and one period block at C22 whose Box 1 says
// whose it is.
std::function<void(Sheet &)> business(const QString &vat, const QString &box1) {
  return [=](Sheet &s) {
    s.setText(5, 21, vat);
    s.setDate(22, 3, QDate(2020, 4, 1));
    s.setDate(23, 3, QDate(2020, 6, 30));
    s.setText(24, 3, box1);
    for (int b = 1; b < 9; ++b) s.setText(24 + b, 3, "0");
  };
}

// The LibreOffice a window started runs in a process group of its own.
bool processGone(qint64 pid) { return ::kill(-pid_t(pid), 0) != 0 && errno == ESRCH; }
// Ends the LibreOffice a window started, should a check fail before the window ends it itself.
struct EndOwnOffice {
  TForm2 &w;
  ~EndOwnOffice() {
    if (w.sheets && w.sheets->startedGroup() > 0) ::kill(-pid_t(w.sheets->startedGroup()), SIGKILL);
  }
};
} // namespace

class TestWorkbookStore : public QObject {
  Q_OBJECT
  OfficeFixture office;

  // A window in Excel mode on the test's LibreOffice, or (ownOffice) on one it starts itself.
  std::unique_ptr<WindowFixture> window(bool ownOffice = false) {
    const auto o = office.options();
    auto f = std::make_unique<WindowFixture>(QStringList{}, [&](Settings &s) {
      s.setValue("spreadsheet", "profile_dir", ownOffice ? office.path("own-profile") : o.profileDir);
      s.setValue("spreadsheet", "pipe_name", ownOffice ? o.pipeName + "-own" : o.pipeName);
      s.setValue("spreadsheet", "headless", "1");
    }, kNow);
    (*f)->SpreadSheet_Type = 1;
    f->start();
    return f;
  }
  QString workbook(const QString &name, const std::function<void(Sheet &)> &fill) {
    const QString p = office.path(name);
    office.build(p, fill, "MTD-VAT");
    return p;
  }
  Sheet openSheet(const QString &path) { return office.link->sheet(office.link->load(path), "MTD-VAT"); }
  // The sheet as the file on disk holds it, not as an open document does.
  Sheet sheetOnDisk(const QString &path) {
    if (auto open = office.link->openDocument(path); !open.isNull()) office.link->close(open);
    return openSheet(path);
  }
  static void chooseObligation(TForm2 &w) {
    w.PeriodKey2->setText("20A1");
    w.Submit_DTF->setText("01-04-2020");
    w.Submit_DTT->setText("30-06-2020");
  }
  static void receipt(TForm2 &w, const QString &corr) {
    w.Processing_Date = "03-02-2021";
    w.Payment_Indicator = "DD";
    w.Form_Bundle_Number = "123456789012";
    w.Correlation_ID = corr;
  }
  static void ownLockFile(const QString &path, const QString &host, const QString &profile) {
    const QFileInfo fi(path);
    QFile lock(fi.absolutePath() + "/.~lock." + fi.fileName() + "#");
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral(",someone,%1,13.12.2026 01:00,%2;").arg(host, profile).toUtf8());
  }

private slots:
  void initTestCase() { office.start(); }
  void cleanupTestCase() { office.stop(); }
  void cleanup() { office.closeAll(); }

  void theDroppedWorkbookIsTheOneUsed() {
    const QString a = workbook("client-a.xlsx", business("111111111", "111.00"));
    const QString b = workbook("client-b.xlsx", business("222222222", "222.00"));
    openSheet(a); // client A's workbook is open first
    openSheet(b);
    auto f = window();
    TForm2 &w = *f->window;
    w.selectTab(3);
    w.WMDropFiles({b});
    QCOMPARE(w.Settings_VAT->text(), QString("222222222"));

    chooseObligation(w);
    w.selectTab(1);
    w.WMDropFiles({b});
    QCOMPARE(w.Box[0]->text(), QString("222.00"));

    receipt(w, "corr-b");
    QVERIFY(w.Read_Figures);
    w.Declared_Filing = *w.Read_Figures; // as the declaration fixes it
    w.Excel_Confirmation();
    QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
    QCOMPARE(openSheet(a).text(36, 3), QString());
    // the receipt is in B, and in B's file: a windowless document is stored at once
    QCOMPARE(sheetOnDisk(b).text(36, 3), QString("corr-b"));
    QCOMPARE(sheetOnDisk(a).text(36, 3), QString());
  }

  void staleLockIsRemovedOnlyWithConsent_data() {
    QTest::addColumn<bool>("consent");
    QTest::addColumn<int>("mode");
    QTest::newRow("excel yes") << true << 1;
    QTest::newRow("excel no") << false << 1;
    QTest::newRow("oo no") << false << 2;
  }
  void staleLockIsRemovedOnlyWithConsent() {
    QFETCH(bool, consent);
    QFETCH(int, mode);
    const QString path = workbook(QStringLiteral("locked-%1-%2.xlsx").arg(consent).arg(mode), business("333333333", "x"));
    ownLockFile(path, QSysInfo::machineHostName(), "file:///nonexistent/neld-test-profile");
    auto f = window();
    TForm2 &w = *f->window;
    w.SpreadSheet_Type = mode;
    f->prompter->answers << (consent ? Answer::Yes : Answer::No);
    w.selectTab(3);
    w.WMDropFiles({path});
    QCOMPARE(f->prompter->questions.size(), 1);
    const QString q = f->prompter->questions.first();
    QVERIFY2(q.contains("someone") && q.contains("no longer running") && q.contains(".~lock."), qPrintable(q));
    if (consent) {
      QCOMPARE(w.Settings_VAT->text(), QString("333333333"));
    } else {
      QCOMPARE(f->prompter->messages, QStringList{"Failed to open Spreadsheet, Ensure Spreadsheet Is Not In Edit Mode"});
      QVERIFY(w.Settings_VAT->text() != "333333333");
      QVERIFY(QFile::exists(QFileInfo(path).absolutePath() + "/.~lock." + QFileInfo(path).fileName() + "#"));
    }
  }

  void liveLockElsewhereIsNotStale() {
    const QString path = workbook("remote-lock.xlsx", business("444444444", "x"));
    ownLockFile(path, "another-host.example", "file:///home/someone/.config/libreoffice/4");
    auto lock = SpreadsheetLink::lockOf(path);
    QVERIFY(lock);
    QCOMPARE(lock->host, QString("another-host.example"));
    QVERIFY(!lock->stale);
    // on this host, with the profile of a LibreOffice that runs (the test's own): not stale either
    ownLockFile(path, QSysInfo::machineHostName(), SpreadsheetLink::fileUrl(office.options().profileDir));
    QVERIFY(!SpreadsheetLink::lockOf(path)->stale);
  }

  // A LibreOffice the program started itself without windows: the receipt and the tokens are on
  // disk when the program has closed, and that LibreOffice is gone with its lock.
  void ownWindowlessOfficeStoresAndEndsWithTheProgram() {
    const QString path = workbook("own.xlsx", business("555555555", "555.00"));
    auto f = window(/*ownOffice=*/true);
    TForm2 &w = *f->window;
    EndOwnOffice guard{w};
    w.Settings_VAT->setText("555555555");
    chooseObligation(w);
    w.selectTab(1);
    w.WMDropFiles({path});
    QCOMPARE(w.Box[0]->text(), QString("555.00"));
    w.Declared_Filing = *w.Read_Figures;
    const qint64 pid = w.sheets->startedGroup();
    QVERIFY(pid > 0);
    receipt(w, "corr-own");
    w.Token_Array[0] = {"2", "", "access-own", "refresh-own"};
    w.Excel_Confirmation();
    QVERIFY(w.close());
    QVERIFY2(f->prompter->questions.isEmpty(), qPrintable(f->prompter->questions.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 15000);
    QVERIFY(!QFile::exists(office.path(".~lock.own.xlsx#")));
    Sheet s = sheetOnDisk(path);
    QCOMPARE(s.text(36, 3), QString("corr-own"));
    QCOMPARE(s.text(14, 21), QString("2"));
  }

  // LibreOffice killed while the program holds the workbook: the write-back says which file and
  // why, and where the receipt is kept; the lock it left behind is then recognised as stale.
  void killedOfficeDuringWriteBack() {
    const QString path = workbook("killed.xlsx", business("666666666", "666.00"));
    auto f = window(/*ownOffice=*/true);
    TForm2 &w = *f->window;
    EndOwnOffice guard{w};
    w.Settings_VAT->setText("666666666");
    chooseObligation(w);
    w.selectTab(1);
    w.WMDropFiles({path});
    QVERIFY(w.Read_Figures);
    w.Declared_Filing = *w.Read_Figures;
    const qint64 pid = w.sheets->startedGroup();
    QVERIFY(pid > 0);
    ::kill(-pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);

    receipt(w, "corr-k");
    f->prompter->answers << Answer::No;
    w.Excel_Confirmation();
    QVERIFY2(f->prompter->messages.size() == 1, qPrintable(f->prompter->questions.join('|') + " // " + w.Memo1->toPlainText().right(1500)));
    const QString m = f->prompter->messages.first();
    QVERIFY2(m.contains(path) && m.contains("filing journal") && m.contains(w.filingJournal().path()), qPrintable(m));

    // the next drop: the dead instance's lock is offered for removal and the workbook opens again
    f->prompter->answers << Answer::Yes;
    w.selectTab(3);
    w.WMDropFiles({path});
    QVERIFY2(f->prompter->questions.last().contains("no longer running"), qPrintable(f->prompter->questions.join('|')));
    QCOMPARE(w.Settings_VAT->text(), QString("666666666"));
    QVERIFY(w.close());
  }
};

QTEST_MAIN(TestWorkbookStore)
#include "tst_workbook_store.moc"
