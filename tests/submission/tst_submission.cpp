// Filing a return through the window: choosing the obligation, the declaration, the call to the
// simulated authority, the receipt, and the printed copies.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTableWidget>

#include "SubmissionFixture.h"
#include "app/submission/Reports.h"
#include "engine/Clients.h"
#include "engine/FilingJournal.h"

using namespace subtest;

namespace {
const QStringList kGoodFigures = {"1234.50", "0.00", "1234.50", "100.00", "1134.50", "1234", "500", "0", "0"};
// A clock at which the boxes still take typed figures.
const QDateTime kTypingAllowed(QDate(2020, 3, 31), QTime(12, 0));
const QByteArray kReceiptBody =
    R"({"processingDate":"2019-04-10T10:11:12.345Z","paymentIndicator":"DD","formBundleNumber":"123456789012"})";

// Words of a PDF page with their boxes in points, by pdftotext -bbox.
struct Word {
  QString text;
  double x, y;
};
QList<Word> pdfWords(const QString &path) {
  QList<Word> out;
  const QString html = pdfText(path, {"-bbox"});
  static const QRegularExpression re("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
  for (auto it = re.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    out << Word{m.captured(3).replace("&amp;", "&"), m.captured(1).toDouble(), m.captured(2).toDouble()};
  }
  return out;
}
constexpr double kPt = 72.0 / 25.4; // points per millimetre
} // namespace

class Submission : public QObject {
  Q_OBJECT
  SimServer sim;
  std::unique_ptr<WindowFixture> f;

  TForm2 &window(QDateTime now = QDateTime()) {
    f = std::make_unique<WindowFixture>(QStringList{}, simSettings(sim), now);
    TForm2 &w = f->start();
    w.Settings_VAT->setText("123456789");
    return w;
  }
  // The window on the Submit tab, signed in for filing, with the organisation's open period chosen.
  TForm2 &readyToFile(const Organisation &o, const QStringList &figures = kGoodFigures, bool signedIn = true) {
    TForm2 &w = window(kTypingAllowed);
    w.Settings_VAT->setText(o.vrn);
    w.Settings_Name->setText("Acme Joinery Ltd");
    fillSubmitTab(w, o.periodKey, IsoText(o.start), IsoText(o.end), IsoText(o.due), figures);
    if (signedIn) w.Token_Array[1] = {"2", "", o.writeToken, ""};
    f->userSelectsTab(1); // the tab rules enable the submit commands for the chosen period
    return w;
  }
  static QString IsoText(const QString &iso) { return iso.mid(8, 2) + '-' + iso.mid(5, 2) + '-' + iso.left(4); }
  QString obligationStatus(const Organisation &o) {
    const QDate today = QDate::currentDate();
    const auto list = simGet(sim,
                             QStringLiteral("organisations/vat/%1/obligations?from=%2&to=%3")
                                 .arg(o.vrn, today.addDays(-360).toString(Qt::ISODate), today.toString(Qt::ISODate)),
                             o.readToken);
    for (const auto &ob : list.value("obligations", nlohmann::ordered_json::array()))
      if (QString::fromStdString(ob.value("periodKey", std::string())) == o.periodKey)
        return QString::fromStdString(ob.value("status", std::string()));
    return QString();
  }
  QString terminal() const { return f->window->Memo1->toPlainText(); }

private slots:
  void initTestCase() { QVERIFY(sim.start()); }
  void cleanup() { f.reset(); }

  // ---------------------------------------------------------------- choosing the obligation
  void chooseObligation_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("said");
    // HMRC takes a return from the day after the period's end (TAX_PERIOD_NOT_ENDED before).
    QTest::newRow("open, ended yesterday") << "o" << "2019-03-31" << true << "";
    QTest::newRow("open, ends today")
        << "O" << "2019-04-01" << false << "The period ends on 01/04/2019; its return can be filed from 02/04/2019.";
    QTest::newRow("open, ends tomorrow")
        << "O" << "2019-04-02" << false << "The period ends on 02/04/2019; its return can be filed from 03/04/2019.";
    QTest::newRow("fulfilled") << "F" << "2019-03-31" << false << "Submission Not Required";
  }
  void chooseObligation() {
    QFETCH(QString, status);
    QFETCH(QString, end);
    QFETCH(bool, taken);
    QFETCH(QString, said);
    TForm2 &w = window(QDateTime(QDate(2019, 4, 1), QTime(9, 30)));
    w.Token_Array[0][0] = "2";
    w.FObligation->clear();
    addObligation(w, "18A4", "2018-10-01", "2018-12-31", "F", "2019-02-07");
    QTreeWidgetItem *node = addObligation(w, "19A1", "2019-01-01", end, status, "2019-05-07");
    w.FObligation->setCurrentItem(node->child(2)); // the due-date line picks its obligation
    w.SubmitVATPBClick();
    if (!taken) {
      QCOMPARE(f->prompter->messages, QStringList{said});
      QVERIFY(w.PeriodKey2->text().isEmpty());
      QCOMPARE(w.currentTab(), 0);
      return;
    }
    QVERIFY(f->prompter->messages.isEmpty());
    QCOMPARE(w.PeriodKey2->text(), QString("19A1"));
    QCOMPARE(w.Submit_DTF->text(), QString("01-01-2019"));
    QCOMPARE(w.Submit_DTT->text(), IsoText(end));
    QCOMPARE(w.Submit_DTD->text(), QString("07-05-2019"));
    QCOMPARE(w.Submit_Period->text(), end.mid(5, 2) + " 19");
    QCOMPARE(w.currentTab(), 1);
    QCOMPARE(w.loginPanel(), QString("Logged Off"));
    QCOMPARE(w.messagePanel(), QString("Complete Form and Submit"));
    QCOMPARE(w.Token_Array[1][0], QString("0"));
    QVERIFY(w.Submit_sb->isEnabled() && w.Submit_pb->isEnabled() && w.Import_sb->isEnabled());
    QVERIFY(w.Clear_sb->isEnabled());
    QVERIFY(!w.Retrieve_sb->isEnabled());
  }

  // Figures belong to the period they were entered for: choosing the same obligation again keeps
  // them, choosing another one empties the boxes.
  void choosingAnotherObligationEmptiesTheBoxes() {
    TForm2 &w = window(QDateTime(QDate(2019, 7, 15), QTime(9, 30)));
    w.FObligation->clear();
    QTreeWidgetItem *first = addObligation(w, "19A1", "2019-01-01", "2019-03-31", "O", "2019-05-07");
    QTreeWidgetItem *second = addObligation(w, "19A2", "2019-04-01", "2019-06-30", "O", "2019-08-07");
    w.FObligation->setCurrentItem(first);
    w.SubmitVATPBClick();
    w.Box[0]->setText("10.00");
    w.Box[5]->setText("55");
    w.selectTab(0);
    w.FObligation->setCurrentItem(first);
    w.SubmitVATPBClick();
    QCOMPARE(w.Box[0]->text(), QString("10.00"));
    QCOMPARE(w.Box[5]->text(), QString("55"));
    w.selectTab(0);
    w.FObligation->setCurrentItem(second);
    w.SubmitVATPBClick();
    QCOMPARE(w.PeriodKey2->text(), QString("19A2"));
    QCOMPARE(w.Submit_Period->text(), QString("06 19"));
    QCOMPARE(w.Box[0]->text(), QString("0.00"));
    QCOMPARE(w.Box[5]->text(), QString("0"));

    w.FObligation->setCurrentItem(nullptr);
    w.SubmitVATPBClick();
    QCOMPARE(f->prompter->messages, QStringList{"Select an Item"});
  }

  // ---------------------------------------------------------------- the run's checks and the declaration
  void runChecksBeforeTheDeclaration() {
    TForm2 &w = window();
    f->userSelectsTab(1);
    w.Submit_sbClick();
    w.PeriodKey2->setText("19A1");
    w.Settings_VAT->clear();
    w.Submit_sbClick();
    // started today, after the soft-landing cut-off: locked boxes that no workbook filled
    QVERIFY(w.Soft_Landing);
    w.Settings_VAT->setText("123456789");
    w.Submit_sbClick();
    QCOMPARE(f->prompter->messages,
             (QStringList{"No Open Obligation Selected, Use Retrival Tab to Select Obligation",
                          "No VAT Number - Add VAT Number into User Settings",
                          "The figures must come from your workbook: drop it on the Submit VAT Return tab "
                          "(or use Import) to read this period's figures before submitting."}));
    QVERIFY(f->prompter->dialogTitles.isEmpty());
  }

  void declarationShowsFiguresAndCancels() {
    Organisation o = signedInOrganisation(sim);
    QVERIFY(!o.periodKey.isEmpty());
    TForm2 &w = readyToFile(o, {"1234.5", "0.00", "1234.50", "0", "1234.50", "0", "1234567", "0", "9"});
    QStringList seen;
    bool fixedSize = false, noCloseButton = false, allReadOnly = true;
    QString afterTyping;
    QList<bool> submitEnabled;
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      // 1014 x 687 and not resizable; on a screen with less room, that room (its content scrolls)
      const QSize room = d.screen()->availableGeometry().size() - QSize(16, 48);
      fixedSize = d.minimumSize() == d.maximumSize() && d.size() == QSize(1014, 687).boundedTo(room);
      noCloseButton = !(d.windowFlags() & Qt::WindowCloseButtonHint);
      for (const char *name : {"Figure1", "Figure6", "Figure7", "Figure9"}) seen << fieldText(d, name);
      for (int i = 1; i <= 9; ++i)
        allReadOnly = allReadOnly && d.findChild<QLineEdit *>(QStringLiteral("Figure%1").arg(i))->isReadOnly();
      auto *figure1 = d.findChild<QLineEdit *>("Figure1");
      QTest::keyClicks(figure1, "9");
      afterTyping = figure1->text();
      auto *confirm = d.findChild<QCheckBox *>("ConfirmCB");
      auto *submit = d.findChild<QPushButton *>("SubmitPB");
      submitEnabled << submit->isEnabled();
      QTest::keyClick(confirm, Qt::Key_Space); // ticked from the keyboard
      submitEnabled << submit->isEnabled();
      confirm->click();
      submitEnabled << submit->isEnabled();
      d.findChild<QPushButton *>("BitBtn2")->click();
      return d.result();
    });
    w.Submit_sbClick();
    QCOMPARE(f->prompter->dialogTitles, QStringList{"Submission Acceptance Declaration"});
    QVERIFY(fixedSize && noCloseButton);
    QVERIFY2(allReadOnly, "no declared figure can be edited in the declaration");
    QCOMPARE(afterTyping, QString("GBP1,234.50"));
    QCOMPARE(seen, (QStringList{"GBP1,234.50", "GBP0", "GBP1,234,567", "GBP9"}));
    QCOMPARE(submitEnabled, (QList<bool>{false, true, false}));
    QVERIFY(!w.Accept);
    QCOMPARE(w.messagePanel(), QString(" Submission Cancelled "));
    QCOMPARE(w.PeriodKey2->text(), o.periodKey);
    QCOMPARE(w.Box[0]->text(), QString("1234.50"));
    QCOMPARE(w.Box[6]->text(), QString("1234567"));
    QCOMPARE(obligationStatus(o), QString("O")); // nothing was sent
  }

  // The declaration that fits who files, chosen in User Settings' "User Type" from the keyboard: a
  // business reads its own legal declaration, an agent the confirmation that the client saw and
  // approved the return; the journal keeps the text that was accepted and who accepted it.
  void declarationFitsWhoFiles_data() {
    QTest::addColumn<bool>("agent");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("absent");
    QTest::newRow("business") << false
                              << "When you submit this VAT information you are making a legal declaration that the "
                                 "information is true and complete. A false declaration can result in prosecution."
                              << "my client";
    QTest::newRow("agent") << true
                           << "I confirm that my client has received a copy of the information contained in this return "
                              "and approved the information as being correct and complete to the best of their "
                              "knowledge and belief."
                           << "legal declaration";
  }
  void declarationFitsWhoFiles() {
    QFETCH(bool, agent);
    QFETCH(QString, shown);
    QFETCH(QString, absent);
    Organisation o = signedInOrganisation(sim);
    QVERIFY(!o.periodKey.isEmpty());
    TForm2 &w = readyToFile(o);
    f->userSelectsTab(3);
    w.Settings_UserType->setFocus();
    QTest::keyClick(w.Settings_UserType, agent ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(w.Settings_UserType->currentText(), QString(agent ? "Agent" : "Business"));
    QCOMPARE(w.settings().value("user", "type"), QString(agent ? "agent" : "business"));
    w.Token_Array[1] = {"2", "", o.writeToken, ""}; // a change of user type signed the window out
    f->userSelectsTab(1);
    QString text;
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      text = d.findChild<QPlainTextEdit *>("Declaration")->toPlainText();
      return confirmDeclaration()(d);
    });
    f->prompter->dialogs.enqueue([](QDialog &d) {
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    w.Submit_sbClick();
    QCOMPARE(text.trimmed(), shown);
    QVERIFY(!text.contains(absent));
    const std::vector<FilingEntry> entries = FilingJournal(w.settings().value("journal", "file")).entries();
    QVERIFY(!entries.empty());
    const nlohmann::ordered_json &filed = entries.back().attempt.filing;
    QCOMPARE(QString::fromStdString(filed.value("declarationText", std::string())), shown);
    QCOMPARE(QString::fromStdString(filed.value("userType", std::string())), QString(agent ? "agent" : "business"));
    QVERIFY(entries.back().outcome && entries.back().outcome->result == FilingOutcome::Result::Accepted);
  }

  // Figures typed the way a person types them, the last one still in its box when the toolbar's
  // Submit is clicked: the declaration shows them and the authority receives exactly them.
  void typedFiguresReachTheAuthorityAsDeclared() {
    Organisation o = signedInOrganisation(sim);
    QVERIFY(!o.periodKey.isEmpty());
    TForm2 &w = readyToFile(o);
    const QStringList typed = {"2,500.00", "0", "2500", QString::fromUtf8("\u00a3") + "1,000.50", "", "12500.00",
                               "1,000", " 0 ", "GBP0"};
    for (int i = 0; i < 9; ++i) {
      if (i == 4) continue;
      w.Box[i]->selectAll();
      QTest::keyClicks(w.Box[i], typed[i]);
    }
    w.Box[4]->setFocus();
    w.Box[4]->selectAll();
    QTest::keyClicks(w.Box[4], "1,499.50"); // focus stays here: no leaving before Submit
    QStringList declared;
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      for (int i = 1; i <= 9; ++i) declared << fieldText(d, qPrintable(QStringLiteral("Figure%1").arg(i)));
      return confirmDeclaration()(d);
    });
    f->prompter->dialogs.enqueue([](QDialog &d) {
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    QWidget *button = w.ToolBar1->widgetForAction(w.Submit_sb);
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(declarationFormOf(sim.lastReturnBody()), declared);
    QCOMPARE(declared, (QStringList{"GBP2,500.00", "GBP0.00", "GBP2,500.00", "GBP1,000.50", "GBP1,499.50",
                                    "GBP12,500", "GBP1,000", "GBP0", "GBP0"}));
    const QByteArray expected = "{\"periodKey\":\"" + o.periodKey.toUtf8() + "\"," +
                                R"("vatDueSales":2500.00,"vatDueAcquisitions":0.00,"totalVatDue":2500.00,)"
                                R"("vatReclaimedCurrPeriod":1000.50,"netVatDue":1499.50,"totalValueSalesExVAT":12500,)"
                                R"("totalValuePurchasesExVAT":1000,"totalValueGoodsSuppliedExVAT":0,)"
                                R"("totalAcquisitionsExVAT":0,"finalised":true})";
    QCOMPARE(sim.lastReturnBody(), expected);
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    QCOMPARE(obligationStatus(o), QString("F"));
  }

  // A period of the client list's due table, filed: its row says so, and opens the period no more.
  void filedPeriodIsMarkedInTheDueTable() {
    Organisation o = signedInOrganisation(sim);
    QVERIFY(!o.periodKey.isEmpty());
    TForm2 &w = readyToFile(o);
    w.Token_Array[0] = {"2", "", o.readToken, ""};
    SaveClients(w.settings(), {{o.vrn, "Acme Joinery Ltd", ""}});
    f->userSelectsTab(3);
    QTest::mouseClick(w.Clients_pb, Qt::LeftButton);
    auto *list = w.findChild<QDialog *>("ClientList");
    QVERIFY(list && list->isVisible());
    auto *due = list->findChild<QTableWidget *>("DueTable");
    f->fixtureClock->moment = QDateTime::currentDateTime(); // the periods due now
    QTest::mouseClick(list->findChild<QPushButton *>("RetrieveAll"), Qt::LeftButton);
    f->fixtureClock->moment.reset();
    int row = -1;
    for (int r = 0; r < due->rowCount(); ++r)
      if (due->item(r, 2)->text() == IsoText(o.start)) row = r;
    QVERIFY2(row >= 0, qPrintable(list->findChild<QLabel *>("DueSummary")->text()));
    QVERIFY(due->item(row, 6)->text() != "Filed");
    list->close();

    f->userSelectsTab(1);
    f->prompter->dialogs.enqueue(confirmDeclaration());
    f->prompter->dialogs.enqueue([](QDialog &d) {
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    QTest::mouseClick(w.ToolBar1->widgetForAction(w.Submit_sb), Qt::LeftButton);
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    QCOMPARE(due->item(row, 6)->text(), QString("Filed"));
    QVERIFY(!due->item(row, 0)->font().bold());

    // Enter on the filed row: said so, nothing opened.
    list->show();
    due->setFocus();
    due->setCurrentCell(row, 0);
    QTest::keyClick(due, Qt::Key_Return);
    QVERIFY(w.PeriodKey2->text().isEmpty());
    QVERIFY2(!f->prompter->messages.isEmpty() && f->prompter->messages.last().contains("has been filed"),
             qPrintable(f->prompter->messages.join('|')));
  }

  // A figure the reader refuses, or figures that break the authority's arithmetic, stop the run
  // before the declaration with a message that says which box and why; nothing is sent.
  void refusedFiguresNeverReachTheDeclaration_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("shown"); // the box afterwards: a refused text stays as typed
    QTest::newRow("exponent") << 1 << "1e2" << "Box 1 \"1e2\": not an amount" << "1e2";
    QTest::newRow("pound and letters") << 1 << QString::fromUtf8("\u00a3abc")
                                       << QString::fromUtf8("Box 1 \"\u00a3abc\": not an amount") << QString::fromUtf8("\u00a3abc");
    QTest::newRow("pence in box 6") << 6 << "12500.50" << "Box 6 \"12500.50\": whole pounds only" << "12500.50";
    QTest::newRow("box 8 too small") << 8 << "-10000000000000"
                                     << "Box 8 \"-10000000000000\": outside the range -9,999,999,999,999 to 9,999,999,999,999"
                                     << "-10000000000000";
    QTest::newRow("empty box 7") << 7 << "" << "Box 7 \"\": no figure entered (enter 0 for nothing)" << "";
    QTest::newRow("box 3 does not add up") << 3 << "1,234.00" << "Box 3 must equal Box 1 + Box 2: 1,234.50" << "1234.00";
    QTest::newRow("box 5 does not subtract") << 5 << "1134.00"
                                             << "Box 5 must equal the difference between Box 3 and Box 4: 1,134.50" << "1134.00";
  }
  void refusedFiguresNeverReachTheDeclaration() {
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(QString, said);
    QFETCH(QString, shown);
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    QLineEdit *edit = w.Box[size_t(box - 1)];
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    if (typed.isEmpty()) QTest::keyClick(edit, Qt::Key_Backspace);
    const QByteArray before = sim.lastReturnBody();
    QTest::mouseClick(w.ToolBar1->widgetForAction(w.Submit_sb), Qt::LeftButton);
    QVERIFY(f->prompter->dialogTitles.isEmpty());
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY2(f->prompter->messages.first().contains(said), qPrintable(f->prompter->messages.first()));
    QCOMPARE(edit->text(), shown);
    QCOMPARE(sim.lastReturnBody(), before);
    QCOMPARE(obligationStatus(o), QString("O"));
  }

  // ---------------------------------------------------------------- the submission call
  // Only 201 with a readable receipt is accepted and only 4xx with HMRC's error body refused; any
  // other answer leaves the outcome unknown: the return may have been filed, so it is not offered
  // again until a retrieval.
  void replyStatuses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome");
    const QByteArray refusal = R"({"code":"INVALID_REQUEST","message":"Invalid request"})";
    QTest::newRow("201 from the authority") << 0 << QByteArray() << "accepted";
    QTest::newRow("201 without receipt headers") << 201 << kReceiptBody << "accepted";
    QTest::newRow("200") << 200 << kReceiptBody << "unknown";
    QTest::newRow("299") << 299 << kReceiptBody << "unknown";
    QTest::newRow("199") << 199 << kReceiptBody << "unknown";
    QTest::newRow("300") << 300 << kReceiptBody << "unknown";
    QTest::newRow("400") << 400 << refusal << "refused";
    QTest::newRow("403") << 403 << refusal << "refused";
    QTest::newRow("403 with a receipt") << 403 << kReceiptBody << "unknown";
    QTest::newRow("400 page of a gateway") << 400 << QByteArray("<html>gateway trouble</html>") << "unknown";
  }
  void replyStatuses() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    if (status != 0) QVERIFY(sim.addFault("/organisations/vat/" + o.vrn + "/returns", status, 1, QString::fromUtf8(body)));
    QStringList shown;
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      for (const char *name : {"Corr_ID", "Rec_ID", "Rec_Date", "Proc_Date", "Pay", "Num"}) shown << fieldText(d, name);
      return int(QDialog::Accepted);
    });
    const int result = fileDeclared(w);
    QCOMPARE(w.Token_Array[1][0], QString("0"));
    QCOMPARE(w.loginPanel(), QString("Logged Off"));
    if (outcome == "refused") {
      QCOMPARE(result, status);
      QVERIFY(f->prompter->dialogTitles.isEmpty());
      QVERIFY(w.messagePanel().startsWith(" Submit VAT Return Failed - "));
      QCOMPARE(w.PeriodKey2->text(), o.periodKey); // figures kept to correct and file again
      QCOMPARE(w.Box[0]->text(), QString("1234.50"));
      QCOMPARE(w.Status_Array[1], w.messagePanel());
      return;
    }
    if (outcome == "unknown") {
      QCOMPARE(result, 1);
      QVERIFY(f->prompter->dialogTitles.isEmpty()); // no receipt is shown
      QVERIFY2(w.messagePanel().contains("outcome unknown"), qPrintable(w.messagePanel()));
      QCOMPARE(f->prompter->messages.size(), 1);
      QVERIFY(f->prompter->messages.first().contains(QString("HMRC answered %1").arg(status)));
      QVERIFY(w.PeriodKey2->text().isEmpty()); // not offered again before a retrieval
      return;
    }
    QCOMPARE(result, 0);
    QCOMPARE(f->prompter->dialogTitles, QStringList{"Submission Successful "});
    QCOMPARE(shown.size(), 6);
    if (status == 0) {
      // the simulator's own reply: receipt headers found whatever their letter case
      QVERIFY(!shown[0].isEmpty() && !shown[1].isEmpty());
      QVERIFY(QRegularExpression("^[0-9]{2}-[0-9]{2}-20[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$").match(shown[2]).hasMatch());
      QCOMPARE(shown[3], QDate::currentDate().toString("dd-MM-yyyy"));
      QCOMPARE(shown[4], QString("DD"));
      QCOMPARE(shown[5].size(), 12);
      QVERIFY(terminal().contains("Receipt ID " + shown[1]));
      QCOMPARE(obligationStatus(o), QString("F"));
    } else {
      // an answer without the receipt headers is still an accepted return
      QCOMPARE(shown, (QStringList{"", "", "", "10-04-2019", "DD", "123456789012"}));
      QVERIFY(terminal().contains("lacked: X-CorrelationId, Receipt-ID, Receipt-Timestamp"));
    }
    QVERIFY(terminal().contains("Form Bundle Number " + shown[5]));
    QVERIFY(w.PeriodKey2->text().isEmpty()); // cleared: the same return cannot be sent twice
    QCOMPARE(w.Box[0]->text(), QString("0.00"));
    QVERIFY(w.Reciept_ID.isEmpty());
    QVERIFY(!w.SubmitVATPB->isEnabled());
  }

  void authorityErrorTexts_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("errors array: last shown, each logged")
        << QByteArray(R"({"code":"INVALID_REQUEST","message":"Invalid request","errors":[)"
                      R"({"code":"A","message":"first problem","path":"/vatDueSales"},)"
                      R"({"code":"B","message":"second problem","path":"/netVatDue"}]})")
        << " Submit VAT Return Failed - second problem" << QStringList{"first problem", "second problem"};
    QTest::newRow("top-level message") << QByteArray(R"({"code":"X","message":"Only this"})")
                                       << " Submit VAT Return Failed - Only this" << QStringList{"Only this"};

  }
  void authorityErrorTexts() {
    QFETCH(QByteArray, body);
    QFETCH(QString, panel);
    QFETCH(QStringList, logged);
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    QVERIFY(sim.addFault("/returns", 400, 1, body));
    QCOMPARE(fileDeclared(w), 400);
    QCOMPARE(w.messagePanel(), panel);
    QCOMPARE(w.Status_Array[1], panel);
    for (const QString &m : logged) QVERIFY2(terminal().contains(m), qPrintable(m));
  }

  void duplicateRefusedByTheAuthority() {
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    f->prompter->dialogs.enqueue([](QDialog &) { return int(QDialog::Accepted); });
    QCOMPARE(fileDeclared(w), 0);
    fillSubmitTab(w, o.periodKey, IsoText(o.start), IsoText(o.end), IsoText(o.due), kGoodFigures);
    w.Token_Array[1] = {"2", "", o.writeToken, ""};
    QCOMPARE(fileDeclared(w), 403);
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Failed - The VAT return was already submitted for the given period"));
    QCOMPARE(w.PeriodKey2->text(), o.periodKey);
  }

  // ---------------------------------------------------------------- the whole run
  void fullRunWithDeclarationReceiptAndPrintedCopy() {
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    QTemporaryDir dir;
    const QString pdf = dir.filePath("copy.pdf");
    QStringList receipt;
    QString docName;
    bool receiptSelectable = false;
    f->prompter->dialogs.enqueue(confirmDeclaration());
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      for (const char *name : {"Corr_ID", "Rec_ID", "Rec_Date", "Proc_Date", "Pay", "Num"}) receipt << fieldText(d, name);
      auto *id = d.findChild<QLineEdit *>("Rec_ID");
      receiptSelectable = id->isEnabled() && id->isReadOnly();
      d.findChild<QPushButton *>("BitBtn2")->click(); // Print Return, twice
      d.findChild<QPushButton *>("BitBtn2")->click();
      d.findChild<QPushButton *>("BitBtn1")->click(); // Close
      return d.result();
    });
    auto preview = [&](QDialog &d) {
      auto *pv = qobject_cast<QPrintPreviewDialog *>(&d);
      if (!pv) return int(QDialog::Rejected);
      docName = pv->printer()->docName();
      pv->printer()->setOutputFormat(QPrinter::PdfFormat);
      pv->printer()->setOutputFileName(pdf);
      emit pv->paintRequested(pv->printer());
      return int(QDialog::Rejected);
    };
    f->prompter->dialogs.enqueue(preview);
    f->prompter->dialogs.enqueue(preview);
    QVERIFY(w.Submit_pb->isEnabled());
    w.Submit_pb->click();
    QVERIFY(!f->prompter->dialogTitles.isEmpty());
    QCOMPARE(f->prompter->dialogTitles.first(), QString("Submission Acceptance Declaration"));
    QVERIFY(w.Accept);
    QCOMPARE(receipt.size(), 6);
    QVERIFY(!receipt[1].isEmpty());
    QVERIFY2(receiptSelectable, "the receipt stays selectable and copyable");
    QCOMPARE(f->prompter->dialogTitles.size(), 4);
    QCOMPARE(docName, "VAT Return " + o.end.mid(5, 2) + ' ' + o.end.mid(2, 2));
    const QString page = pdfText(pdf);
    // in the same form as the copy of a viewed return
    QVERIFY(page.contains("GBP1,234.50"));
    QVERIFY(page.contains("GBP1,234.00"));
    QVERIFY(page.contains(receipt[1]));
    QVERIFY(page.contains("Acme Joinery Ltd"));
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    QCOMPARE(declarationFormOf(sim.lastReturnBody()), lastDeclared());
    QVERIFY(w.PeriodKey2->text().isEmpty());
    QCOMPARE(w.Token_Array[1][0], QString("0"));
    QVERIFY(terminal().contains("Receipt ID " + receipt[1]));
    QCOMPARE(obligationStatus(o), QString("F"));
  }

  // A sandbox filing is marked on its receipt and its printed copy; a live one is not.
  void sandboxFilingSaysItIsNotLive_data() {
    QTest::addColumn<bool>("sandbox");
    QTest::newRow("sandbox") << true;
    QTest::newRow("live") << false;
  }
  void sandboxFilingSaysItIsNotLive() {
    QFETCH(bool, sandbox);
    Organisation o = signedInOrganisation(sim);
    TForm2 &w = readyToFile(o);
    w.development = sandbox;
    w.Token_Array[1] = {"2", "", o.writeToken, ""}; // the filing's sign-in, made in this mode
    QTemporaryDir dir;
    const QString pdf = dir.filePath("copy.pdf");
    QString notice = "none";
    f->prompter->dialogs.enqueue(confirmDeclaration());
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      if (auto *l = d.findChild<QLabel *>("SandboxNotice")) notice = l->text();
      d.findChild<QPushButton *>("BitBtn2")->click();
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      auto *pv = qobject_cast<QPrintPreviewDialog *>(&d);
      if (!pv) return int(QDialog::Rejected);
      pv->printer()->setOutputFormat(QPrinter::PdfFormat);
      pv->printer()->setOutputFileName(pdf);
      emit pv->paintRequested(pv->printer());
      return int(QDialog::Rejected);
    });
    // While the filing is in flight the Stop button is there but cannot be used, and the note says why.
    QVERIFY(sim.addFault("/returns", 0, 1, {}, 800));
    bool stopShown = false, stopUsable = true;
    QString note;
    QTimer::singleShot(400, this, [&] {
      auto *stop = w.findChild<QPushButton *>("StopButton");
      stopShown = stop && stop->isVisible();
      stopUsable = stop && stop->isEnabled();
      note = w.BusyNote->text();
    });
    w.Submit_pb->click();
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    QVERIFY(stopShown);
    QVERIFY(!stopUsable);
    QVERIFY2(note.contains("a filing cannot be stopped once sent"), qPrintable(note));
    QCOMPARE(notice, sandbox ? QString("SANDBOX - NOT A LIVE RETURN") : QString("none"));
    QCOMPARE(pdfText(pdf).simplified().contains("SANDBOX - NOT A LIVE RETURN"), sandbox);
  }

  // ---------------------------------------------------------------- printed copies
  void returnCopyPutsEachValueInItsPlace() {
    ReturnCopy c;
    c.Company = "Acme";
    c.VAT = "123456789";
    c.Address1 = "Addr1x";
    c.Address2 = "Addr2x";
    c.Address3 = "Addr3x";
    c.PostCode = "LS11AA";
    c.Period = "03 19";
    c.FromDT = "01-01-2019";
    c.ToDT = "31-03-2019";
    c.Pay = "07-05-2019";
    c.Rec_Date = "10-04-2019";
    c.Rec_ID = "RID-42-ffe0fi"; // letter pairs that fonts like to join must print as typed
    for (int i = 0; i < 9; ++i) c.Box[i] = QStringLiteral("V%1x").arg(i + 1);
    QTemporaryDir dir;
    const QString path = dir.filePath("page.pdf");
    QVERIFY(saveReturnCopyPdf(c, path));
    const QList<Word> words = pdfWords(path);
    QVERIFY(!words.isEmpty());
    // (text, x, y, h) in millimetres inside the 10 mm margins
    struct Place {
      QString text;
      double x, y, h;
    };
    const QList<Place> places = {
        {"Printed", 1, 3, 16},        {"Acme", 0, 29, 5},           {"Registration", 90, 29, 6},
        {"123456789", 131, 29, 5},    {"Period:", 90, 37, 6},       {"03", 131, 37, 5},
        {"01-01-2019", 131, 45, 5},   {"To", 171, 44, 6},           {"31-03-2019", 131, 53, 5},
        {"07-05-2019", 131, 60, 5},   {"Addr1x", 0, 60, 5},         {"Addr2x", 0, 67, 5},
        {"Addr3x", 0, 73, 5},         {"LS11AA", 0, 79, 5},         {"V1x", 151, 93, 5},
        {"V2x", 151, 101, 5},         {"V3x", 151, 110, 5},         {"V4x", 151, 120, 5},
        {"V5x", 151, 134, 5},         {"V6x", 151, 144, 5},         {"V7x", 151, 157, 5},
        {"V8x", 151, 169, 5},         {"V9x", 151, 181, 5},         {"DECLARATION:", 0, 201, 6},
        {"RETURN", 0, 230, 6},        {"10-04-2019", 72, 230, 5},   {"SUBMISSION", 0, 242, 6},
        {"RID-42-ffe0fi", 72, 242, 5},
    };
    for (const Place &p : places) {
      bool found = false;
      for (const Word &wd : words) {
        if (wd.text != p.text) continue;
        const double x = wd.x / kPt - 10, y = wd.y / kPt - 10;
        if (qAbs(x - p.x) < 1.5 && y > p.y - 1 && y < p.y + p.h) found = true;
      }
      QVERIFY2(found, qPrintable(p.text + " is not at its place"));
    }
    const QString text = pdfText(path);
    // the whole printed Box 7 label; its last word wraps under "(Box", beside the value V7x
    static const QRegularExpression box7(R"(Include your box 9 figure \(Box (V7x )?7\):)");
    QVERIFY2(text.simplified().contains(box7),
             qPrintable(text.simplified().mid(text.simplified().indexOf("Total value of purchases"), 160)));
    QVERIFY(text.contains("DO NOT SEND THIS TO HM Revenue and Customs."));
  }

  void copiesTakeTheirValues() {
    TForm2 &w = window();
    w.Settings_Name->setText("Acme");
    fillSubmitTab(w, "19A1", "01-01-2019", "31-03-2019", "07-05-2019",
                  {"9.99", "0.00", "9.99", "0.00", "9.99", "9", "", "0", "0"});
    // The copy of a filing is printed from its receipt dialog, while the declared filing stands:
    // it shows what was declared and sent, whatever the boxes hold.
    Filing declared;
    declared.periodKey = "19A1";
    declared.periodStart = "01-01-2019";
    declared.periodEnd = "31-03-2019";
    declared.periodDue = "07-05-2019";
    declared.figures.pence = {123450, 0, 123450, 0, 123450, 123400, 0, 0, 0};
    w.Declared_Filing = declared;
    w.Reciept_ID = "RID";
    ReturnCopy s = submittedReturnCopy(w);
    QCOMPARE(s.Box[0], QString("GBP1,234.50"));
    QCOMPARE(s.Box[5], QString("GBP1,234.00"));
    QCOMPARE(s.Box[6], QString("GBP0.00"));
    QCOMPARE(s.Period, QString("03 19"));
    w.Declared_Filing.reset();
    QCOMPARE(s.documentName(), QString("VAT Return 03 19"));
    QCOMPARE(s.Rec_ID, QString("RID"));

    w.vBox[0]->setText("1,234.50");
    w.Retrieve_DTT->setText("30-06-2019");
    w.Retrieve_DTR->setText("02-07-2019");
    ReturnCopy v = viewedReturnCopy(w);
    QCOMPARE(v.Box[0], QString("1,234.50"));
    QCOMPARE(v.Rec_ID, QString("Not filed from this computer"));
    QCOMPARE(v.Rec_Date, QString("02-07-2019"));
    QCOMPARE(v.Period, QString("06 19"));

    // Print on the Submit tab does nothing; on the View tab it previews the viewed copy.
    f->userSelectsTab(1);
    w.Print_sbClick();
    QVERIFY(f->prompter->dialogTitles.isEmpty());
    f->userSelectsTab(2);
    w.Print_sbClick();
    QCOMPARE(f->prompter->dialogTitles, QStringList{"VAT Return 06 19"});
  }

  void terminalPrintout() {
    TForm2 &w = window();
    w.Memo1->setPlainText("alpha line\n\ngamma line after a blank");
    QTemporaryDir dir;
    const QString pdf = dir.filePath("terminal.pdf");
    f->userSelectsTab(4);
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      auto *pd = qobject_cast<QPrintDialog *>(&d);
      pd->printer()->setOutputFormat(QPrinter::PdfFormat);
      pd->printer()->setOutputFileName(pdf);
      return int(QDialog::Accepted);
    });
    w.Print_sbClick();
    const QStringList lines = pdfText(pdf).split('\n');
    const int first = lines.indexOf(QRegularExpression("\\s*alpha line\\s*"));
    QVERIFY(first >= 0);
    QVERIFY(lines.value(first + 1).trimmed().isEmpty());
    QCOMPARE(lines.value(first + 2).trimmed(), QString("gamma line after a blank"));

    // cancelled print dialog: no job
    const QString none = dir.filePath("none.pdf");
    f->prompter->dialogs.enqueue([&](QDialog &d) {
      qobject_cast<QPrintDialog *>(&d)->printer()->setOutputFileName(none);
      return int(QDialog::Rejected);
    });
    w.Print_sbClick();
    QVERIFY(!QFile::exists(none));
  }
};

QTEST_MAIN(Submission)
#include "tst_submission.moc"
