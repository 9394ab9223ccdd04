// Proof of filing: the journal of every filing, answers that never arrive, closing while a call
// is in flight, and receipts taken from the journal.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "SubmissionFixture.h"
#include "api/core/RestFrame.h"
#include "engine/FilingJournal.h"
#include "app/submission/Reports.h"
#include "utils/utils.h"

using namespace subtest;

namespace {
const QStringList kFigures = {"1234.50", "0.00", "1234.50", "100.00", "1134.50", "1234", "500", "0", "0"};
QString display(const QString &iso) { return iso.mid(8, 2) + '-' + iso.mid(5, 2) + '-' + iso.left(4); }
} // namespace

class FilingJournalWindow : public QObject {
  Q_OBJECT
  SimServer sim;
  std::unique_ptr<WindowFixture> f;

  TForm2 &readyToFile(const Organisation &o, QStringList args = {}) {
    f = std::make_unique<WindowFixture>(args, simSettings(sim));
    TForm2 &w = f->startForTyping();
    w.Settings_VAT->setText(o.vrn);
    fillSubmitTab(w, o.periodKey, display(o.start), display(o.end), display(o.due), kFigures);
    w.Token_Array[1] = {"2", "", o.writeToken, ""};
    f->userSelectsTab(1);
    return w;
  }
  std::vector<FilingEntry> journal() { return f->window->filingJournal().entries(); }
  QString terminal() const { return f->window->Memo1->toPlainText(); }
  QString returnsPath(const Organisation &o) const { return "/organisations/vat/" + o.vrn + "/returns"; }

private slots:
  void initTestCase() {
    QVERIFY(sim.start());
    QGuiApplication::setQuitOnLastWindowClosed(false);
  }
  void cleanup() { f.reset(); }

  void acceptedFilingIsJournalledAndItsReceiptReused() {
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    QString shownId, shownCharge;
    bool chargeRowShown = false;
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      shownId = fieldText(d, "Rec_ID");
      shownCharge = fieldText(d, "Charge_Ref");
      chargeRowShown = !d.findChild<QLineEdit *>("Charge_Ref")->isHidden();
      return int(QDialog::Accepted);
    });
    QCOMPARE(fileDeclared(w), 0);

    const auto all = journal();
    QCOMPARE(all.size(), size_t(1));
    const FilingEntry &e = all.front();
    QCOMPARE(e.attempt.body, w.session().frame().sentBody()); // the exact bytes that went out
    QCOMPARE(e.attempt.periodKey, o.periodKey);
    QCOMPARE(e.attempt.vrn, o.vrn);
    QCOMPARE(e.attempt.mode, QString("live"));
    QVERIFY(e.outcome);
    QCOMPARE(e.outcome->result, FilingOutcome::Result::Accepted);
    QCOMPARE(e.outcome->status, 201);
    QVERIFY(!shownId.isEmpty());
    QCOMPARE(e.outcome->header("Receipt-ID"), shownId);
    QVERIFY(!e.outcome->header("Receipt-Signature").isEmpty()); // every header, not just the receipt's
    // a debit return carries a charge reference: dialog, terminal and journal agree
    QVERIFY(!shownCharge.isEmpty());
    QVERIFY(chargeRowShown);
    QCOMPARE(e.outcome->member("chargeRefNumber"), shownCharge);
    QVERIFY(terminal().contains("Charge Reference " + shownCharge));

    // The printed copy of the viewed return takes the receipt from the journal.
    w.PeriodKey3->setText(o.periodKey);
    ReturnCopy copy = viewedReturnCopy(w);
    QCOMPARE(copy.Rec_ID, shownId);
    QCOMPARE(copy.ChargeRef, shownCharge);
    w.development = true; // a sandbox copy of the same period does not take a live receipt
    QCOMPARE(viewedReturnCopy(w).Rec_ID, QString("Not filed from this computer"));
    w.development = false;
    w.PeriodKey3->setText("#999");
    copy = viewedReturnCopy(w);
    QCOMPARE(copy.Rec_ID, QString("Not filed from this computer"));
    QVERIFY(copy.ChargeRef.isEmpty());
  }

  void noAnswerIsAnUnknownOutcomeThatRetrievalSettles() {
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    // HMRC files the return, then the connection drops before the answer
    QVERIFY(sim.addFault(returnsPath(o), 0, 1, {}, 0, /*drop=*/true));
    QVERIFY(fileDeclared(w) != 0);

    QVERIFY2(w.messagePanel().contains("outcome unknown"), qPrintable(w.messagePanel()));
    QVERIFY(!w.messagePanel().contains("Failed"));
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY(f->prompter->messages.first().contains("may have been filed"));
    QVERIFY(f->prompter->messages.first().contains("Retrieve the obligations before filing again"));
    // not ready to send the same return blind
    QVERIFY(w.PeriodKey2->text().isEmpty());
    QVERIFY(!w.Submit_pb->isEnabled());
    auto all = journal();
    QCOMPARE(all.size(), size_t(1));
    QVERIFY(all.front().unresolved());
    QCOMPARE(all.front().outcome->result, FilingOutcome::Result::Unknown);

    // The next retrieval finds the period fulfilled and says so, once.
    f->userSelectsTab(0);
    w.Token_Array[0] = {"2", "", o.readToken, ""};
    w.From_Date1->setDate(QDate::currentDate().addDays(-360));
    w.To_Date1->setDate(QDate::currentDate()); // the window started on a day before the cut-off
    const QString expected = QStringLiteral("The return for %1 to %2 was received by HMRC on %3; no receipt reached this program")
                                 .arg(display(o.start), display(o.end), QDate::currentDate().toString("dd-MM-yyyy"));
    w.retrieve_all();
    QVERIFY2(terminal().contains(expected), qPrintable(terminal().right(2000)));
    QVERIFY(terminal().contains("The return HMRC holds for the period is kept in the filing journal as the proof of "
                                "this filing: its figures are the ones sent."));
    QCOMPARE(QString::fromStdString(journal().front().filedReturn.value("periodKey", "")), o.periodKey);
    QVERIFY(w.messagePanel().contains(expected));
    all = journal();
    QVERIFY(!all.front().unresolved());
    w.retrieve_all();
    QCOMPARE(terminal().count(expected), 1);
  }

  void nothingIsSentWhenTheJournalCannotBeWritten() {
    Organisation o = signedInOrganisation(sim);
    f = std::make_unique<WindowFixture>(QStringList{}, [&](Settings &s) {
      simSettings(sim)(s);
      s.setValue("journal", "file", "/dev/full");
    });
    TForm2 &w = f->start();
    w.Settings_VAT->setText(o.vrn);
    fillSubmitTab(w, o.periodKey, display(o.start), display(o.end), display(o.due), kFigures);
    w.Token_Array[1] = {"2", "", o.writeToken, ""};
    QCOMPARE(fileDeclared(w), 1);
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY(f->prompter->messages.first().startsWith("The return was not sent"));
    QVERIFY(f->prompter->messages.first().contains("/dev/full"));
    // the authority never saw it: the period is still open and can be filed once the journal works
    const QDate today = QDate::currentDate();
    const auto list = simGet(sim,
                             QStringLiteral("organisations/vat/%1/obligations?from=%2&to=%3")
                                 .arg(o.vrn, today.addDays(-360).toString(Qt::ISODate), today.toString(Qt::ISODate)),
                             o.readToken);
    for (const auto &ob : list["obligations"])
      if (QString::fromStdString(ob.value("periodKey", std::string())) == o.periodKey)
        QCOMPARE(QString::fromStdString(ob.value("status", std::string())), QString("O"));
    QCOMPARE(w.PeriodKey2->text(), o.periodKey);
  }

  // HMRC accepts the return while the journal's disk fills: the receipt is not in the journal, so
  // the window never says it is kept there. HMRC's whole answer goes to the Terminal tab and a
  // dialog; the status panel says the receipt was not saved. The disk is a small tmpfs the test
  // mounts and fills between the attempt record and the answer.
  void acceptedFilingOnAFullDiskShowsTheWholeReceipt() {
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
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

    Organisation o = signedInOrganisation(sim);
    f = std::make_unique<WindowFixture>(QStringList{}, [&](Settings &s) {
      simSettings(sim)(s);
      s.setValue("journal", "file", disk + "/journal.jsonl");
    });
    TForm2 &w = f->startForTyping();
    w.Settings_VAT->setText(o.vrn);
    fillSubmitTab(w, o.periodKey, display(o.start), display(o.end), display(o.due), kFigures);
    w.Token_Array[1] = {"2", "", o.writeToken, ""};
    f->userSelectsTab(1);
    // HMRC files the return; its receipt is held back until the disk is full. A long signature
    // header makes the receipt's record larger than what is left of the page the attempt record
    // sits in, so that record needs room the disk no longer has.
    QVERIFY(sim.addFault(nlohmann::ordered_json{
        {"pathSuffix", returnsPath(o).toStdString()},
        {"status", 201},
        {"serve", true},
        {"hold", true},
        {"body", R"({"processingDate":"2026-04-01T09:30:00.000Z","formBundleNumber":"123456789012","paymentIndicator":"BANK"})"},
        {"headers",
         {{"Receipt-ID", "a7a4b5c6-0000-4d3e-9f00-1234567890ab"},
          {"X-CorrelationId", "c0ffee00-1111-2222-3333-444455556666"},
          {"Receipt-Timestamp", "2026-04-01T09:30:00.123Z"},
          {"Receipt-Signature", std::string(6000, 'S')}}}}));
    bool filled = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &w, [&] {
      if (filled || sim.heldAnswers() != 1) return;
      filled = true;
      QFile filler(disk + "/filler");
      if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QByteArray chunk(4096, 'x');
        while (filler.write(chunk) == chunk.size()) {
        }
      }
      sim.releaseHeld();
    });
    poll.start(100);
    f->prompter->dialogs.enqueue([](QDialog &) { return int(QDialog::Accepted); }); // the receipt dialog
    QCOMPARE(fileDeclared(w), 0);
    QVERIFY(filled);

    const std::vector<FilingEntry> all = journal();
    QCOMPARE(all.size(), size_t(1));
    QVERIFY(!all.front().outcome); // the disk took no readable outcome record
    // the whole answer: status, every header, the body
    for (const QString &part : {QString("HTTP 201"), QString("Receipt-ID: a7a4b5c6-0000-4d3e-9f00-1234567890ab"),
                                QString("Receipt-Signature: SSSS"), QString("\"formBundleNumber\":\"123456789012\"")}) {
      QVERIFY2(terminal().contains(part), qPrintable(part));
      QVERIFY2(!f->prompter->messages.isEmpty() && f->prompter->messages.first().contains(part), qPrintable(part));
    }
    QVERIFY(f->prompter->messages.first().contains("could not be saved in the filing journal"));
    QVERIFY(!terminal().contains("is kept in the filing journal"));
    for (const QString &m : f->prompter->messages) QVERIFY(!m.contains("is kept in the filing journal"));
    QVERIFY2(w.messagePanel().contains("could not be saved in the filing journal"), qPrintable(w.messagePanel()));
  }

  // A close asked for while the return is on its way waits for the answer, then runs the whole
  // close sequence; a close by a signal asks nothing and shows no dialog.
  void closeDuringFilingWaitsForTheAnswer_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("signal") << true;
    QTest::newRow("close box") << false;
  }
  void closeDuringFilingWaitsForTheAnswer() {
    QFETCH(bool, bySignal);
    fileAndClose(bySignal ? 1 : 0);
  }

  // Told twice to end (a second signal): the filing's answer is not awaited. The attempt stays in
  // the journal with its outcome unknown, and the close routine still runs to its end.
  void secondSignalDoesNotWaitForTheFiling() { fileAndClose(2); }

  // ends: 0 the close box, 1 one signal, 2 two signals
  void fileAndClose(int ends) {
    const bool bySignal = ends > 0;
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o, {"-diag"});
    QVERIFY(sim.addFault(returnsPath(o), 0, 1, {}, /*delayMs=*/ends == 2 ? 30000 : 1500));
    f->prompter->dialogs.enqueue(confirmDeclaration());
    f->prompter->dialogs.enqueue([](QDialog &) { return int(QDialog::Accepted); }); // receipt, when shown
    bool askedDuringCall = false;
    QElapsedTimer clock;
    QTimer::singleShot(500, &w, [&] {
      askedDuringCall = w.runInProgress();
      clock.start();
      if (bySignal) w.requestUnattendedClose();
      else w.close();
      if (ends == 2) w.requestUnattendedClose(/*urgent=*/true);
    });
    w.Submit_pb->click();
    QVERIFY(askedDuringCall);
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    if (ends == 2) QVERIFY2(clock.elapsed() < 20000, "the held answer was waited for");

    const auto all = journal();
    QCOMPARE(all.size(), size_t(1));
    QVERIFY(all.front().outcome);
    if (ends == 2) {
      QCOMPARE(all.front().outcome->result, FilingOutcome::Result::Unknown);
    } else {
      QCOMPARE(all.front().outcome->result, FilingOutcome::Result::Accepted);
      const QString receipt = all.front().outcome->header("Receipt-ID");
      QVERIFY(terminal().contains("Receipt ID " + receipt));
    }
    QCOMPARE(f->prompter->dialogTitles.contains("Submission Successful "), !bySignal);
    QFile log(DiagLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    QVERIFY2(lines.last().contains("Stopped"), lines.last().constData());
  }

  // A close during a retrieval (by a signal or the close box) abandons the call in flight, makes
  // no further call and closes at once, without waiting for the held answer.
  void closeDuringRetrievalStopsItAndCloses_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("signal") << true;
    QTest::newRow("close box") << false;
  }
  void closeDuringRetrievalStopsItAndCloses() {
    QFETCH(bool, bySignal);
    Organisation o = signedInOrganisation(sim);
    f = std::make_unique<WindowFixture>(QStringList{}, simSettings(sim));
    TForm2 &w = f->start();
    w.Settings_VAT->setText(o.vrn);
    w.Token_Array[0] = {"2", "", o.readToken, ""};
    QVERIFY(sim.addFault("/obligations", 0, 1, {}, 30000));
    const qsizetype logged = sim.stderrLog().size();
    QElapsedTimer clock;
    QTimer::singleShot(400, &w, [&] {
      clock.start();
      if (bySignal) w.requestUnattendedClose();
      else w.close();
    });
    w.retrieve_all();
    QVERIFY(clock.elapsed() < 10000); // the run ended long before the held answer
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    QVERIFY(w.FObligation->topLevelItemCount() == 0 || w.FObligation->topLevelItem(0)->text(0) != "Obligation 1");
    const QByteArray calls = sim.stderrLog().mid(logged);
    QVERIFY2(!calls.contains("/liabilities") && !calls.contains("/payments"), calls.constData());
  }

  void savingTheTerminalToAFullDiskSaysSo() {
    f = std::make_unique<WindowFixture>();
    TForm2 &w = f->start();
    QTemporaryDir dir;
    const QString target = dir.filePath("terminal.txt");
    QVERIFY(QFile::link("/dev/full", target));
    f->prompter->files.enqueue(target);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.Save_sbClick());
  }
};

QTEST_MAIN(FilingJournalWindow)
#include "tst_filing_journal.moc"
