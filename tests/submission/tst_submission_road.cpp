// The whole road of a filing against the simulated authority and a real headless LibreOffice:
// retrieve, choose the open period with a workbook in use, declare, sign in, file, receipt into
// the workbook, printed copy, and the obligation fulfilled at the next retrieval.
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "SubmissionFixture.h"
#include "engine/FilingJournal.h"
#include "utils/utils.h"
#include "common/HttpLoginWindow.h"
#include "spreadsheet/OfficeFixture.h"

using namespace subtest;

namespace {
QString obligationStatusInTable(TForm2 &w, const QString &key) {
  for (const auto &row : w.FObligation_Array)
    if (row[1] == key) return row[4];
  return QString();
}
} // namespace

class SubmissionRoad : public QObject {
  Q_OBJECT
  OfficeFixture office;
  QString redirect = SimServer::freeRedirect();
  SimServer sim{QStringList{"--redirect-uri", redirect}};

  // The window against the simulator, signing in at this test's redirect, with the test's own
  // headless LibreOffice.
  std::function<void(Settings &)> windowSettings() {
    const auto opts = office.options();
    return [this, opts](Settings &s) {
      simSettings(sim)(s);
      s.setValue("oauth", "redirect_uri", redirect);
      s.setValue("spreadsheet", "profile_dir", opts.profileDir);
      s.setValue("spreadsheet", "pipe_name", opts.pipeName);
      s.setValue("spreadsheet", "headless", "1");
    };
  }

private slots:
  void initTestCase() {
    QVERIFY(sim.start());
    office.start();
  }
  void cleanupTestCase() { office.stop(); }

  void retrieveChooseFileAndPrint() {
    Organisation o = signedInOrganisation(sim, redirect);
    QVERIFY(!o.periodKey.isEmpty());
    const QDate start = QDate::fromString(o.start, Qt::ISODate), end = QDate::fromString(o.end, Qt::ISODate);
    const QString book = office.path("return.ods");
    const QStringList figures = {"100.00", "0.00", "100.00", "20.00", "80.00", "500", "100", "0", "0"};
    office.build(book, [&](sheet::Sheet &s) {
      s.setText(5, 21, o.vrn); // whose workbook it is
      s.setDate(5, 8, start);
      s.setDate(6, 8, end);
      for (int b = 0; b < 9; ++b) s.setText(7 + b, 8, figures[b]);
    });

    auto browser = std::make_shared<HttpLoginWindow>();
    browser->userId = QString::fromStdString(o.user.value("userId", std::string()));
    browser->password = QString::fromStdString(o.user.value("password", std::string()));
    WindowFixture f(QStringList{"-oo"}, windowSettings(), QDateTime(), browser);
    TForm2 &w = f.start();
    QCOMPARE(w.SpreadSheet_Type, 2);
    w.Settings_VAT->setText(o.vrn);
    w.Settings_Name->setText("Acme Joinery Ltd");

    w.Retrieve_sbClick();
    QCOMPARE(obligationStatusInTable(w, o.periodKey), QString("O"));
    w.SpreadSheet_Used = true; // the workbook is linked, as after reading its settings
    w.ooFileName = book;

    QTreeWidgetItem *node = nullptr;
    int row = 0;
    for (QTreeWidgetItemIterator it(w.FObligation); *it && !node; ++it, ++row)
      if (w.FObligation_Array[size_t(row)][1] == o.periodKey) node = *it;
    QVERIFY(node);
    w.FObligation->setCurrentItem(node);
    w.SubmitVATPBClick();
    QCOMPARE(w.currentTab(), 1);
    QCOMPARE(w.PeriodKey2->text(), o.periodKey);
    for (int b = 0; b < 9; ++b) QCOMPARE(w.Box[b]->text(), figures[b]);
    QCOMPARE(w.Token_Array[1][0], QString("0"));

    QStringList receipt;
    QString pdf = office.path("copy.pdf"), docName;
    QString whose;
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      whose = d.findChild<QLabel *>("Whose")->text();
      return confirmDeclaration()(d);
    });
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      for (const char *name : {"Corr_ID", "Rec_ID", "Rec_Date", "Proc_Date", "Pay", "Num"}) receipt << fieldText(d, name);
      d.findChild<QPushButton *>("BitBtn2")->click();
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      auto *pv = qobject_cast<QPrintPreviewDialog *>(&d);
      if (!pv) return int(QDialog::Rejected);
      docName = pv->printer()->docName();
      pv->printer()->setOutputFormat(QPrinter::PdfFormat);
      pv->printer()->setOutputFileName(pdf);
      emit pv->paintRequested(pv->printer());
      return int(QDialog::Rejected);
    });
    const int signIns = browser->runs;
    w.Submit_pb->click();
    QCOMPARE(browser->runs, signIns + 1); // the Submit tab signed in on its own
    QCOMPARE(receipt.size(), 6);
    for (const QString &v : receipt) QVERIFY(!v.isEmpty());
    // the declaration named whose return it was, for which period and from where
    const QString from = IsoDateToDisplay(o.start), to = IsoDateToDisplay(o.end);
    QCOMPARE(whose, QStringList({"VAT number: " + o.vrn + " (Acme Joinery Ltd)",
                                 QString("Period: %1 to %2, period key %3, due %4").arg(from, to, o.periodKey, IsoDateToDisplay(o.due)),
                                 "Mode: live (filed with HMRC for real)",
                                 "Figures from: the workbook " + book + ", sheet MTD-VAT, block H5:H15"})
                        .join('\n'));
    // the journal holds the declaration made in the window with the whole filing
    const std::vector<FilingEntry> entries = w.filingJournal().entries();
    QCOMPARE(int(entries.size()), 1);
    QVERIFY(entries[0].attempt.declaration.contains("ticked"));
    QCOMPARE(QString::fromStdString(entries[0].attempt.filing["source"]["block"]), QString("H5:H15"));
    QVERIFY(entries[0].attempt.filing["declarationText"].get<std::string>().find("legal declaration") != std::string::npos);
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    QVERIFY(w.PeriodKey2->text().isEmpty());
    // what was declared is what the authority received
    QCOMPARE(lastDeclared().size(), 9);
    QCOMPARE(declarationFormOf(sim.lastReturnBody()), lastDeclared());

    sheet::Sheet s = office.link->sheet(office.link->load(book), "MTD-VAT");
    QCOMPARE(s.text(16, 8), receipt[3]); // processing date
    QCOMPARE(s.text(17, 8), receipt[4]); // payment indicator
    QCOMPARE(s.text(18, 8), receipt[5]); // form bundle number
    QCOMPARE(s.text(19, 8), receipt[0]); // correlation id

    QCOMPARE(docName, "VAT Return " + o.end.mid(5, 2) + ' ' + o.end.mid(2, 2));
    const QString page = pdfText(pdf);
    QVERIFY(page.contains("GBP100.00"));
    QVERIFY(page.contains("GBP500.00"));
    QVERIFY(page.contains(receipt[1]));

    w.selectTab(0);
    w.Retrieve_sbClick();
    QCOMPARE(obligationStatusInTable(w, o.periodKey), QString("F"));
  }

  // An agent with two clients, in Excel mode: A's return filed from A's workbook, "Reset All",
  // B's VAT number typed. Nothing of A's can be filed under B, A's sign-in does not serve B, and
  // A's workbook on disk stays as A's filing left it.
  void twoClientsNeverMix() {
    Organisation a = signedInOrganisation(sim, redirect), b = signedInOrganisation(sim, redirect);
    QVERIFY(!a.periodKey.isEmpty() && !b.periodKey.isEmpty());
    const QStringList figures = {"100.00", "0.00", "100.00", "20.00", "80.00", "500", "100", "0", "0"};
    auto bookOf = [&](const Organisation &o, const QString &name) {
      const QString p = office.path(name);
      office.build(p, [&](sheet::Sheet &s) {
        s.setText(5, 21, o.vrn);
        s.setText(6, 21, "Client " + o.vrn);
        s.setDate(5, 3, QDate::fromString(o.start, Qt::ISODate));
        s.setDate(6, 3, QDate::fromString(o.end, Qt::ISODate));
        for (int i = 0; i < 9; ++i) s.setText(7 + i, 3, figures[i]);
      });
      return p;
    };
    const QString bookA = bookOf(a, "A.xlsx");
    auto onDisk = [](const QString &p) {
      QFile f(p);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto browser = std::make_shared<HttpLoginWindow>();
    auto signInAs = [&](const Organisation &o) {
      browser->userId = QString::fromStdString(o.user.value("userId", std::string()));
      browser->password = QString::fromStdString(o.user.value("password", std::string()));
    };
    WindowFixture f(QStringList{}, windowSettings(), QDateTime(), browser);
    TForm2 &w = f.start();
    w.show();
    auto choose = [&](const QString &key) {
      w.selectTab(0);
      int row = 0;
      for (QTreeWidgetItemIterator it(w.FObligation); *it; ++it, ++row)
        if (w.FObligation_Array[size_t(row)][1] == key) {
          w.FObligation->scrollToItem(*it);
          QTest::mouseClick(w.FObligation->viewport(), Qt::LeftButton, {}, w.FObligation->visualItemRect(*it).center());
          break;
        }
      QVERIFY(w.SubmitVATPB->isEnabled());
      w.SubmitVATPB->trigger();
    };

    // A: dropped on the User Settings tab, retrieved, its period chosen and filed
    w.selectTab(3);
    w.WMDropFiles({bookA});
    QCOMPARE(w.Settings_VAT->text(), a.vrn);
    signInAs(a);
    w.PageControl1->setCurrentIndex(0); // the Retrieval tab, clicked
    w.Retrieve_sb->trigger();
    choose(a.periodKey);
    QCOMPARE(w.Box[0]->text(), QString("100.00"));
    f.prompter->dialogs.enqueue(confirmDeclaration());
    f.prompter->dialogs.enqueue([](QDialog &d) {
      d.findChild<QPushButton *>("BitBtn1")->click();
      return d.result();
    });
    QTest::mouseClick(w.Submit_pb, Qt::LeftButton);
    QCOMPARE(w.messagePanel(), QString(" Submit VAT Return Success "));
    const QByteArray filedForA = sim.lastReturnBody();
    const QByteArray bookAAfterFiling = onDisk(bookA);
    QVERIFY(!filedForA.isEmpty());

    // the next person at the desk: Reset All, then B's number typed
    w.Reset_sb->trigger();
    QVERIFY(w.Memo1->toPlainText().contains("the sign-in kept for VAT number " + a.vrn + " (live mode) is forgotten"));
    QVERIFY(w.PeriodKey2->text().isEmpty());
    QVERIFY(!w.Submit_pb->isEnabled());
    w.selectTab(3);
    w.Settings_VAT->selectAll();
    QTest::keyClicks(w.Settings_VAT, b.vrn);
    signInAs(b);
    const int signIns = browser->runs;
    w.PageControl1->setCurrentIndex(0);
    QVERIFY(w.Retrieve_sb->isEnabled());
    w.Retrieve_sb->trigger();
    QCOMPARE(browser->runs, signIns + 1); // B signed in: A's kept sign-in served nobody else
    QVERIFY(!w.Memo1->toPlainText().contains("Signed in as before"));
    choose(b.periodKey);
    QCOMPARE(w.PeriodKey2->text(), b.periodKey);
    QCOMPARE(w.Box[0]->text(), QString("0.00")); // A's workbook is not read again without asking
    QVERIFY(!w.Submit_pb->isEnabled());

    // Import asks for the file; A's workbook chosen by mistake is refused
    f.prompter->files << bookA;
    w.Import_sb->trigger();
    QVERIFY(!f.prompter->messages.isEmpty());
    QVERIFY2(f.prompter->messages.last().contains(QString("is for VAT number %1").arg(a.vrn)) &&
                 f.prompter->messages.last().contains(QString("not for VAT number %1").arg(b.vrn)),
             qPrintable(f.prompter->messages.last()));
    QVERIFY(!w.Submit_pb->isEnabled());
    QTest::mouseClick(w.Submit_pb, Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_Return, Qt::ControlModifier);

    QCOMPARE(sim.lastReturnBody(), filedForA);
    QCOMPARE(int(w.filingJournal().entries().size()), 1);
    QCOMPARE(onDisk(bookA), bookAAfterFiling);
  }
};

QTEST_MAIN(SubmissionRoad)
#include "tst_submission_road.moc"
