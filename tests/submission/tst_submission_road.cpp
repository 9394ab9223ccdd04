// The whole road of a filing against the simulated authority and a real headless LibreOffice:
// retrieve, choose the open period with a workbook in use, declare, sign in, file, receipt into
// the workbook, printed copy, and the obligation fulfilled at the next retrieval.
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTcpServer>

#include "SubmissionFixture.h"
#include "common/HttpLoginWindow.h"
#include "spreadsheet/OfficeFixture.h"

using namespace subtest;

namespace {
quint16 freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}
QString obligationStatusInTable(TForm2 &w, const QString &key) {
  for (const auto &row : w.FObligation_Array)
    if (row[1] == key) return row[4];
  return QString();
}
} // namespace

class SubmissionRoad : public QObject {
  Q_OBJECT
  OfficeFixture office;
  QString redirect = QStringLiteral("http://localhost:%1").arg(freePort());
  SimServer sim{QStringList{"--redirect-uri", redirect}};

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
      s.setDate(5, 8, start);
      s.setDate(6, 8, end);
      for (int b = 0; b < 9; ++b) s.setText(7 + b, 8, figures[b]);
    });

    auto browser = std::make_shared<HttpLoginWindow>();
    browser->userId = QString::fromStdString(o.user.value("userId", std::string()));
    browser->password = QString::fromStdString(o.user.value("password", std::string()));
    const auto opts = office.options();
    WindowFixture f(QStringList{"-oo"}, [&](Settings &s) {
      simSettings(sim)(s);
      s.setValue("oauth", "redirect_uri", redirect);
      s.setValue("spreadsheet", "profile_dir", opts.profileDir);
      s.setValue("spreadsheet", "pipe_name", opts.pipeName);
      s.setValue("spreadsheet", "headless", "1");
    }, QDateTime(), browser);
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
    f.prompter->dialogs.enqueue(confirmDeclaration());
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
};

QTEST_MAIN(SubmissionRoad)
#include "tst_submission_road.moc"
