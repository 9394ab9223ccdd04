// "Set Outlook Reminder": one not-started task per subject and period in the task file, due on the period end.
#include <QtTest>

#include "common/WindowFixture.h"
#include "submission/core/TaskStore.h"

namespace {
// One obligation node whose table row holds the given end date and status.
void chooseObligation(TForm2 &w, const QString &end, const QString &status) {
  w.FObligation->clear();
  auto *node = new QTreeWidgetItem(QStringList{"Obligation 1"});
  w.FObligation->addTopLevelItem(node);
  w.FObligation_Array[0] = {"1", "18A1", "2026-10-01", end, status, "", "2027-01-07", "", "", ""};
  w.FObligation->setCurrentItem(node);
}
} // namespace

class Reminder : public QObject {
  Q_OBJECT
private slots:
  void addsOneTaskDueOnThePeriodEnd() {
    WindowFixture f;
    const QString file = f.dir.filePath("tasks.ics");
    f.settings->setValue("reminder", "file", file);
    TForm2 &w = f.start();
    chooseObligation(w, "2027-03-31", "O"); // not ended yet: a reminder is still wanted
    w.OutlookPBClick();
    QVERIFY(f.prompter->messages.isEmpty());
    QList<StoredTask> tasks = TaskStore(file).tasks();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks[0].summary, QStringLiteral("VAT Submission Required"));
    QCOMPARE(tasks[0].due, QDate(2027, 3, 31));
    QCOMPARE(tasks[0].status, QStringLiteral("NEEDS-ACTION"));

    QCOMPARE(w.messagePanel(), QStringLiteral("Reminder set for 01-10-2026 to 31-03-2027, due 31-03-2027"));

    // the same period again: nothing added, and the user is told why
    w.OutlookPBClick();
    QCOMPARE(TaskStore(file).tasks().size(), 1);
    QCOMPARE(w.messagePanel(), QStringLiteral("A reminder for this period is already set"));

    // another period gets its own reminder while the first is still not started
    chooseObligation(w, "2027-06-30", "o");
    w.OutlookPBClick();
    tasks = TaskStore(file).tasks();
    QCOMPARE(tasks.size(), 2);
    QCOMPARE(tasks[1].due, QDate(2027, 6, 30));
    QVERIFY(f.prompter->messages.isEmpty());

    // once the first is completed elsewhere, its period may be reminded of again
    QFile ics(file);
    QVERIFY(ics.open(QIODevice::ReadOnly));
    QByteArray text = ics.readAll().replace("STATUS:NEEDS-ACTION", "STATUS:COMPLETED");
    ics.close();
    QVERIFY(ics.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ics.write(text);
    ics.close();
    chooseObligation(w, "2027-03-31", "O");
    w.OutlookPBClick();
    QCOMPARE(TaskStore(file).tasks().size(), 3);
  }

  void existingTaskInCapitalsCounts() {
    WindowFixture f;
    const QString file = f.dir.filePath("tasks.ics");
    f.settings->setValue("reminder", "file", file);
    TaskStore(file).add("VAT SUBMISSION REQUIRED", QDate(2027, 3, 31), QDateTime::currentDateTime());
    TForm2 &w = f.start();
    chooseObligation(w, "2027-03-31", "O");
    w.OutlookPBClick();
    QCOMPARE(TaskStore(file).tasks().size(), 1);
  }

  void refusals_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("storeBroken");
    QTest::addColumn<QString>("message");
    QTest::newRow("fulfilled") << "F" << true << false << "Submission Not Required";
    QTest::newRow("nothing selected") << "O" << false << false << "Select an Item";
    QTest::newRow("task file cannot be written") << "O" << true << true << "The reminder could not be set: ";
  }
  void refusals() {
    QFETCH(QString, status);
    QFETCH(bool, selected);
    QFETCH(bool, storeBroken);
    QFETCH(QString, message);
    WindowFixture f;
    const QString file = f.dir.filePath("tasks.ics");
    if (storeBroken) QVERIFY(QDir().mkpath(file)); // a folder where the file should be
    f.settings->setValue("reminder", "file", file);
    TForm2 &w = f.start();
    chooseObligation(w, "2026-09-30", status);
    if (!selected) w.FObligation->setCurrentItem(nullptr);
    w.OutlookPBClick();
    QCOMPARE(f.prompter->messages.size(), 1);
    QVERIFY2(f.prompter->messages[0].startsWith(message), qPrintable(f.prompter->messages[0]));
    if (!storeBroken) QVERIFY(!QFile::exists(file));
  }
};

QTEST_MAIN(Reminder)
#include "tst_reminder.moc"
