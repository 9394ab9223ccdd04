// The main window offscreen: start-up state, command line, resets, tab rules, terminal, error hook.
#include <QClipboard>
#include <QtTest>
#include <stdexcept>

#include "app/MTD.h"
#include "app/NeldApplication.h"
#include "common/WindowFixture.h"
#include "utils/utils.h"

namespace {
QStringList enabledToolbar(TForm2 &w) {
  QStringList names;
  for (QAction *a : w.ToolBar1->actions())
    if (!a->objectName().isEmpty() && a->isEnabled()) names << a->objectName();
  if (w.Submit_pb->isEnabled()) names << "Submit_pb";
  names.sort();
  return names;
}

QStringList readLog() {
  QFile f(DiagLogPath());
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
}

QStringList terminalLines(TForm2 &w) { return w.Memo1->toPlainText().split('\n'); }
} // namespace

class ShellWindow : public QObject {
  Q_OBJECT
private slots:
  void init() {
    QFile::remove(DiagLogPath());
    QDir(DiagLogPath()).removeRecursively();
  }

  void startUpState() {
    WindowFixture f;
    TForm2 &w = f.start();
    QCOMPARE(w.currentTab(), 0);
    QVERIFY(!w.PageControl1->isTabVisible(5));
    QCOMPARE(w.PageControl1->tabText(0), QStringLiteral("Retrieval "));
    QCOMPARE(w.PageControl1->tabText(5), QStringLiteral("Gov-Test-Scenario "));
    QCOMPARE(w.loginPanel(), QStringLiteral("Logged Off"));
    QCOMPARE(w.StatusPanel[0]->text(), QStringLiteral(" Status"));
    QCOMPARE(enabledToolbar(w), (QStringList{"About_PB", "ExitPB", "HMRC_sb", "Reset_sb", "Retrieve_sb"}));
    QCOMPARE(w.windowTitle(), QStringLiteral("Dedez EDOV EVU DEV Ozevadod Urevaduv  V3.17"));
    QCOMPARE(w.Version, QStringLiteral("3.17"));
    QCOMPARE(w.SpreadSheet_Type, 1);
    QVERIFY(!w.Debug);
    for (int r = 0; r < 2; ++r) QCOMPARE(w.Token_Array[r][0], QStringLiteral("0")); // read:vat, write:vat
    QCOMPARE(w.FObligation->topLevelItemCount(), 3);
    QCOMPARE(w.FObligation->topLevelItem(0)->text(0), QStringLiteral("Retrieve VAT Obligations"));
    QCOMPARE(w.Box[0]->text(), QStringLiteral("0.00"));
    QCOMPARE(w.Box[8]->text(), QStringLiteral("0"));
    QCOMPARE(w.Settings_VAT->text(), QStringLiteral("VAT Number Required"));
    QCOMPARE(w.ComboBox4->currentText(), QStringLiteral("SINGLE_LIABILITY"));
    QCOMPARE(w.ComboBox5->currentText(), QStringLiteral("SINGLE_PAYMENT"));
    QVERIFY(!w.SubmitVATPB->isEnabled());
    QCOMPARE(terminalLines(w), (QStringList{"", "******************* Excel Mode Selected ***************************", ""}));
    QVERIFY(!QFile::exists(DiagLogPath())); // no log without -diag
    // the hint of the three trees and the date range
    QCOMPARE(w.To_Date1->date(), QDate::currentDate());
    QCOMPARE(w.From_Date1->date(), QDate::currentDate().addDays(-90));
  }

  void commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("debug");
    QTest::newRow("none") << QStringList{} << 1 << false;
    QTest::newRow("-oo") << QStringList{"-oo"} << 2 << false;
    QTest::newRow("-openoffice") << QStringList{"-openoffice"} << 2 << false;
    QTest::newRow("upper case") << QStringList{"-OO", "-DIAG"} << 2 << true;
    QTest::newRow("diag first") << QStringList{"-diag", "-oo"} << 2 << true;
    QTest::newRow("diag last") << QStringList{"-oo", "-diag"} << 2 << true;
    QTest::newRow("longer word") << QStringList{"-diagx"} << 1 << false;
    QTest::newRow("no dash") << QStringList{"diag", "oo"} << 1 << false;
    QTest::newRow("twice") << QStringList{"-diag", "-diag"} << 1 << true;
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, type);
    QFETCH(bool, debug);
    WindowFixture f(args);
    TForm2 &w = f.start();
    QCOMPARE(w.SpreadSheet_Type, type);
    QCOMPARE(w.Debug, debug);
    QCOMPARE(QFile::exists(DiagLogPath()), debug);
    const QStringList t = terminalLines(w);
    QCOMPARE(t.contains("******************* Diagnositic Logging Enabled ***************************"), debug);
    QCOMPARE(t.contains("******************* Open Office Mode Selected ***************************"), type == 2);
  }

  void diagnosticLogLines() {
    {
      WindowFixture f({"-oo", "-diag"});
      TForm2 &w = f.start();
      w.Reset_sbClick();
      w.close();
    }
    const QStringList lines = readLog();
    QVERIFY(lines.size() >= 16);
    auto message = [](const QString &line) { return line.mid(line.indexOf(" : ") + 3); };
    QCOMPARE(message(lines.first()), QStringLiteral(">>>>>>>>>> NELD V3.17 Started"));
    for (int i = 1; i <= 12; ++i) QVERIFY2(message(lines[i]).startsWith("On Create - $00002 - Gov-"), qPrintable(lines[i]));
    // the mode line follows the header lines (the twelve, and any HMRC added since) at once, and
    // is written once
    int mode = 1;
    while (mode < lines.size() && message(lines[mode]).startsWith("On Create - $00002 - Gov-")) ++mode;
    QVERIFY(mode >= 13);
    QCOMPARE(message(lines[mode]), QStringLiteral("On Create - $00000 - Open Office Mode Selected"));
    QCOMPARE(int(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return message(l) == message(lines[mode]); })), 1);
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [&](const QString &l) { return message(l) == "Button Press - $00502 - reset button"; }));
    QCOMPARE(message(lines.last()), QStringLiteral("<<<<<<<<<< NELD V3.17 Stopped"));
    // A message holding " : " is kept whole after the first separator.
    WriteDiagLog("a : b");
    QCOMPARE(message(readLog().last()), QStringLiteral("a : b"));
  }

  void resetRoutines() {
    WindowFixture f;
    TForm2 &w = f.start();
    auto fillTokens = [&] {
      for (int r = 0; r < 2; ++r) w.Token_Array[r] = {"2", "code", "acc" + QString::number(r), "ref"};
    };
    // clear_all on tab 1 resets row 1's flow state only
    fillTokens();
    w.selectTab(1);
    w.Memo1->appendPlainText("old");
    w.Status_Array[0] = "saved";
    w.clear_all();
    QCOMPARE(w.Token_Array[1][0], QStringLiteral("0"));
    QCOMPARE(w.Token_Array[1][2], QStringLiteral("acc1"));
    QCOMPARE(w.Token_Array[0][0], QStringLiteral("2"));
    QCOMPARE(w.messagePanel(), QStringLiteral("  "));
    QCOMPARE(w.Memo1->toPlainText(), QString());
    QCOMPARE(w.Status_Array[0], QString());

    // clear_return keeps row 1's tokens and touches the panels only on tab 1
    fillTokens();
    w.selectTab(0);
    w.setMessagePanel("kept");
    w.Box[0]->setText("12.00");
    w.PeriodKey2->setText("18A1");
    w.Reciept_ID = "r";
    w.clear_return();
    QCOMPARE(w.Token_Array[1], (std::array<QString, 4>{"0", "code", "acc1", "ref"}));
    QCOMPARE(w.messagePanel(), QStringLiteral("kept"));
    QCOMPARE(w.Box[0]->text(), QStringLiteral("0.00"));
    QCOMPARE(w.PeriodKey2->text(), QString());
    QCOMPARE(w.Reciept_ID, QString());
    w.selectTab(1);
    w.clear_return();
    QCOMPARE(w.messagePanel(), QStringLiteral(" "));
    QCOMPARE(w.loginPanel(), QStringLiteral("Logged Off"));

    // Clear_User_Settings: both sign-ins forgotten, test user kept in live mode
    fillTokens();
    w.Test_User->setText("user");
    w.Settings_Name->setText("Acme");
    w.Settings_Name->setEnabled(false);
    w.Clear_User_Settings();
    for (int r = 0; r < 2; ++r) QCOMPARE(w.Token_Array[r], (std::array<QString, 4>{"0", "", "", ""}));
    QCOMPARE(w.Test_User->text(), QStringLiteral("user"));
    QCOMPARE(w.Settings_Name->text(), QString());
    QVERIFY(w.Settings_Name->isEnabled());
    QCOMPARE(w.Settings_VAT->text(), QStringLiteral("VAT Number Required"));
    w.development = true;
    w.Clear_User_Settings();
    QCOMPARE(w.Test_User->text(), QString());

    // Reset All: a fresh start's state, the submission form included: nothing of the business
    // before is left to file
    fillTokens();
    w.Box[1]->setText("5.00");
    w.PeriodKey2->setText("18A1");
    w.Reset_sbClick();
    QCOMPARE(w.messagePanel(), QStringLiteral("  "));
    QCOMPARE(w.loginPanel(), QStringLiteral("Logged Off"));
    QCOMPARE(w.Memo1->toPlainText(), QString());
    QCOMPARE(w.Box[1]->text(), QStringLiteral("0.00"));
    QCOMPARE(w.PeriodKey2->text(), QString());
    QVERIFY(!w.Submit_pb->isEnabled());
    for (const QString &s : w.Status_Array) QCOMPARE(s, QString());
  }

  void toolbarByTab_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("sandbox");
    QTest::addColumn<bool>("periodKey");
    QTest::addColumn<QStringList>("enabled");
    const QStringList always{"About_PB", "ExitPB", "HMRC_sb", "Reset_sb"};
    auto with = [&](QStringList extra) {
      extra += always;
      extra.sort();
      return extra;
    };
    QTest::newRow("retrieval") << 0 << false << false << with({"Retrieve_sb"});
    QTest::newRow("submit, no obligation") << 1 << false << false << with({"Clear_sb"});
    // Submit waits for the chosen period's figures to be read (see the spreadsheet window tests)
    QTest::newRow("submit, obligation chosen") << 1 << false << true << with({"Clear_sb", "Import_sb", "MapWorkbook_sb"});
    QTest::newRow("view, nothing viewed") << 2 << false << false << with({});
    QTest::newRow("view, return shown") << 2 << false << true << with({"Print_sb"});
    QTest::newRow("settings") << 3 << false << false << with({});
    QTest::newRow("terminal, live") << 4 << false << false << with({"Print_sb", "Save_sb"});
    QTest::newRow("terminal, sandbox") << 4 << true << false << with({"Header_pb", "Print_sb", "Save_sb"});
    QTest::newRow("gov test") << 5 << true << false << with({"Export_sb", "Refresh_sb", "create_sb"});
  }
  void toolbarByTab() {
    QFETCH(int, tab);
    QFETCH(bool, sandbox);
    QFETCH(bool, periodKey);
    QFETCH(QStringList, enabled);
    WindowFixture f;
    TForm2 &w = f.start();
    w.development = sandbox;
    w.PageControl1->setTabVisible(5, sandbox);
    if (periodKey) {
      w.PeriodKey2->setText("18A1");
      w.PeriodKey3->setText("18A1");
    }
    w.selectTab(tab == 3 ? 2 : 3); // start elsewhere so the user's choice is a change
    f.userSelectsTab(tab);
    QCOMPARE(enabledToolbar(w), enabled);
  }

  void statusFollowsTabs() {
    WindowFixture f;
    TForm2 &w = f.start();
    w.Settings_VAT->setText("123456789");
    w.Token_Array[0][0] = "2";
    w.Token_Array[0][2] = "access-0";
    w.Token_Array[0][3] = "refresh-0";
    w.Token_Array[1][2] = "newer";
    w.reportStatus("retrieved");
    f.userSelectsTab(4);
    QCOMPARE(w.messagePanel(), QString());
    QCOMPARE(w.loginPanel(), QString());
    f.userSelectsTab(0);
    QCOMPARE(w.messagePanel(), QStringLiteral("retrieved"));
    QCOMPARE(w.loginPanel(), QStringLiteral("Logged On"));
    f.userSelectsTab(3);
    QCOMPARE(w.loginPanel(), QString());
    f.userSelectsTab(1);
    QCOMPARE(w.loginPanel(), QStringLiteral("Logged Off"));
    // the test tab shows row 0's tokens, whatever row logged in last
    w.PageControl1->setTabVisible(5, true);
    f.userSelectsTab(5);
    QCOMPARE(w.AToken->text(), QStringLiteral("access-0"));
    QCOMPARE(w.RToken->text(), QStringLiteral("refresh-0"));
    // the VAT check replaces a saved text when the number is not usable
    w.Settings_VAT->setText("GB123");
    f.userSelectsTab(0);
    QCOMPARE(w.messagePanel(), QStringLiteral("Invalid VAT Number"));
  }

  void vatCheck_data() {
    QTest::addColumn<QString>("vrn");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<bool>("logged");
    QTest::newRow("valid") << "123456789" << 0 << "before" << false;
    QTest::newRow("GB prefix") << "GB123456789" << 1 << "Invalid VAT Number" << true;
    QTest::newRow("eleven digits") << "12345678901" << 1 << "Invalid VAT Number" << true;
    QTest::newRow("initial text") << "VAT Number Required" << 1 << "Invalid VAT Number" << true;
    QTest::newRow("empty") << "" << 1 << "No VAT Number" << false;
  }
  void vatCheck() {
    QFETCH(QString, vrn);
    QFETCH(int, result);
    QFETCH(QString, panel);
    QFETCH(bool, logged);
    WindowFixture f({"-diag"});
    TForm2 &w = f.start();
    QSignalBlocker block(w.Settings_VAT);
    w.Settings_VAT->setText(vrn);
    w.setMessagePanel("before");
    QFile::remove(DiagLogPath());
    QCOMPARE(w.VAT_Check(), result);
    QCOMPARE(w.messagePanel(), panel);
    const QStringList log = readLog();
    QCOMPARE(!log.isEmpty(), logged);
    if (logged) QVERIFY(log.last().endsWith("VAT_Check - $00200 - VAT entry not an integer - " + vrn));
  }

  void vatFieldEditsCheckAtOnce() {
    WindowFixture f;
    TForm2 &w = f.start();
    w.Settings_VAT->setText("123456789");
    w.setMessagePanel("old");
    w.Settings_VAT->clear();
    QCOMPARE(w.messagePanel(), QStringLiteral("No VAT Number"));
    w.Settings_VAT->setText("123456789");
    QCOMPARE(w.messagePanel(), QString());
  }

  // Boxes are read as the user leaves them: a readable figure takes its canonical form, anything
  // else keeps its text and is marked with the reason, never silently turned into nought.
  void returnFormBoxes() {
    WindowFixture f;
    TForm2 &w = f.startForTyping();
    f.userSelectsTab(1);
    auto typeAndLeave = [&](int box, const QString &keys) {
      w.Box[box]->selectAll();
      QTest::keyClicks(w.Box[box], keys);
      QTest::keyClick(w.Box[box], Qt::Key_Return);
    };
    typeAndLeave(0, "2,500.00");
    QCOMPARE(w.Box[0]->text(), QStringLiteral("2500.00"));
    QCOMPARE(w.Box[2]->text(), QStringLiteral("0.00")); // box 3 is never computed
    typeAndLeave(5, "12500.00");
    QCOMPARE(w.Box[5]->text(), QStringLiteral("12500"));
    QCOMPARE(w.Box[5]->toolTip(), QString());

    // every key reaches box 6; what cannot be read stays as typed and says why
    typeAndLeave(5, "12500.50");
    QCOMPARE(w.Box[5]->text(), QStringLiteral("12500.50"));
    QCOMPARE(w.Box[5]->toolTip(), QStringLiteral("Box 6: whole pounds only"));
    QVERIFY(w.Box[5]->property("refused").toBool());
    QCOMPARE(w.messagePanel(), QStringLiteral("Box 6: whole pounds only (\"12500.50\")"));
    // accountants' brackets are a negative figure, shown back with a minus
    typeAndLeave(5, "(2,000)");
    QCOMPARE(w.Box[5]->text(), QStringLiteral("-2000"));
    QVERIFY(!w.Box[5]->property("refused").toBool());
    typeAndLeave(0, "1e2");
    QCOMPARE(w.Box[0]->text(), QStringLiteral("1e2"));
    QCOMPARE(w.Box[0]->toolTip(), QStringLiteral("Box 1: not an amount (write a negative figure as -1234.56 or (1,234.56))"));
    typeAndLeave(0, "100");
    QCOMPARE(w.Box[0]->text(), QStringLiteral("100.00"));
    QCOMPARE(w.Box[0]->toolTip(), QString());
    QVERIFY(!w.Box[0]->property("refused").toBool());
    QCOMPARE(w.Box[5]->placeholderText(), QString::fromUtf8("Whole £ Only"));

    // Clear puts everything back, marks gone, and enables the boxes again
    for (QLineEdit *b : w.Box) b->setEnabled(false);
    w.Clear_sbClick();
    QCOMPARE(w.Box[5]->text(), QStringLiteral("0"));
    QCOMPARE(w.Box[5]->toolTip(), QString());
    for (QLineEdit *b : w.Box) QVERIFY(b->isEnabled());
  }

  void resizeKeepsThirds() {
    WindowFixture f;
    TForm2 &w = f.start();
    // 900 pixels of outer width, frame included
    w.resize(900 - (w.frameGeometry().width() - w.width()), 700);
    QVERIFY2(w.minimumSizeHint().width() <= 900, qPrintable(QString::number(w.minimumSizeHint().width())));
    QTRY_COMPARE(w.FObligation->width(), 300);
    QCOMPARE(w.Payments->width(), 300);
  }

  void terminalMenuAndSave() {
    WindowFixture f;
    TForm2 &w = f.start();
    w.Clear1Click();
    w.addLine("first");
    w.addLine("second");
    QGuiApplication::clipboard()->setText("before");
    w.Copy1Click(); // nothing selected: clipboard unchanged
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    w.CopyAll1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
    QVERIFY(w.Memo1->textCursor().hasSelection());

    const QString bare = f.dir.filePath("terminal");
    f.prompter->files.enqueue(bare);
    w.Save_sbClick();
    QCOMPARE(f.prompter->dialogTitles.last(), QStringLiteral("Save Terminal"));
    QFile saved(bare + ".txt");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("first\r\nsecond\r\n"));
    // cancelled: nothing written
    w.Save_sbClick();
    QVERIFY(!QFile::exists(bare));
  }

  void errorHookKeepsRunning() {
    WindowFixture f({"-diag"});
    TForm2 &w = f.start();
    auto *app = static_cast<NeldApplication *>(QCoreApplication::instance());
    app->setErrorHook([&w](QObject *sender, const QString &m) { w.ApplicationEvents1Exception(sender, m); });
    w.Clear1Click();
    // a handler that fails: saving the terminal into a folder that does not exist
    f.prompter->files.enqueue(f.dir.filePath("missing/terminal.txt"));
    w.Save_sb->setEnabled(true);
    w.Save_sb->trigger();
    QStringList t = terminalLines(w);
    const int at = t.indexOf("******************* Application Error ***************************");
    QVERIFY(at >= 1);
    QCOMPARE(t[at - 1], QString());
    QVERIFY2(t[at + 1].contains(" : Cannot save the terminal"), qPrintable(t[at + 1]));
    QCOMPARE(t[at + 2], QStringLiteral("*****************************************************************"));
    QCOMPARE(t[at + 3], QString());
    QVERIFY(readLog().last().contains("ApplicationEvents1Exception - $00400 - Cannot save the terminal"));
    // any exception that escapes an event reaches the hook and the program carries on
    QTimer::singleShot(0, &w, [] { throw std::runtime_error("boom"); });
    QTRY_VERIFY(w.Memo1->toPlainText().contains(" : boom"));
    w.addLine("still running");
    QCOMPARE(terminalLines(w).last(), QStringLiteral("still running"));
    app->setErrorHook({});
  }

  void failingLogReportsOnce() {
    // A log that cannot be written (here a folder stands in its place) is reported once
    // through the hook and never loops; the program carries on.
    QVERIFY(QDir().mkpath(DiagLogPath()));
    {
      WindowFixture f({"-diag"});
      TForm2 &w = f.start();
      QCOMPARE(w.Memo1->toPlainText().count("******************* Application Error ***************************"), 1);
      QVERIFY(w.Memo1->toPlainText().contains("Cannot open diagnostic log"));
      w.Clear_sbClick(); // writes a log line, which fails again, quietly
      w.Clear_sbClick();
      QCOMPARE(w.Memo1->toPlainText().count("Application Error"), 1);
    }
    QDir(DiagLogPath()).removeRecursively();
  }
};

int main(int argc, char **argv) {
  NeldApplication app(argc, argv);
  ShellWindow test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_shell_window.moc"
