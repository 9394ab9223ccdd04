// The Penalties tab and the registration facts on the User Settings tab, on the real window
// offscreen against the simulator's demo business (one late return, one VAT payment paid late),
// driven with the keyboard and the buttons as a person would.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include "app/api/AccountView.h"
#include "app/api/Obligations.h"
#include "app/submission/Reports.h"
#include "common/HttpLoginWindow.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"

namespace {

const QString kFullSuccess =
    QStringLiteral(" Retrieve VAT Obligations Success / Retrieve VAT Liabilities Success  / View VAT Payments Success");

struct Harness {
  QString redirect = SimServer::freeRedirect();
  SimServer sim{QStringList{"--redirect-uri", redirect, "--demo-user", "--demo-password", "demo-pass-1"}};
  std::shared_ptr<HttpLoginWindow> browser = std::make_shared<HttpLoginWindow>();
  std::unique_ptr<WindowFixture> f;

  bool start(bool includePenalties = true) {
    if (!sim.start()) return false;
    browser->userId = "900000000001";
    browser->password = "demo-pass-1";
    f = std::make_unique<WindowFixture>(
        QStringList{},
        [this, includePenalties](Settings &s) {
          for (const char *mode : {"live", "sandbox"}) {
            s.setValue(mode, "base_url", sim.baseUrl());
            s.setValue(mode, "client_id", SimServer::clientId());
            s.setValue(mode, "client_secret", SimServer::clientSecret());
            s.setValue(mode, "server_token", SimServer::serverToken());
          }
          s.setValue("oauth", "redirect_uri", redirect);
          s.setValue("network", "probe_url", sim.baseUrl());
          if (!includePenalties) s.setValue("retrieval", "penalties", "false");
        },
        QDateTime(), browser);
    f->start();
    w().Settings_VAT->setText("999900001");
    w().From_Date1->setDate(QDate::currentDate().addDays(-365));
    return true;
  }
  TForm2 &w() { return *f->window; }
  template <class T> T *find(const char *name) { return w().findChild<T *>(QString::fromLatin1(name)); }
  QTreeWidgetItem *row(const QString &startsWith) {
    auto *tree = find<QTreeWidget>("Penalties_Tree");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0).startsWith(startsWith)) return tree->topLevelItem(i);
    return nullptr;
  }
};

} // namespace

class AccountWindow : public QObject {
  Q_OBJECT
private slots:
  void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

  // A retrieval fills the Penalties tab (a new tab after the six, the three trees' message as
  // before) and the registration facts; Enter on a penalty shows its charge.
  void retrievalShowsPenaltiesChargeAndFacts() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    QCOMPARE(w.PageControl1->count(), 7);
    QCOMPARE(w.PageControl1->tabText(AccountView::kTab), QString("Penalties"));
    QCOMPARE(w.PageControl1->tabText(5), QString("Gov-Test-Scenario "));

    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);

    h.f->userSelectsTab(AccountView::kTab);
    QVERIFY(w.Print_sb->isEnabled());
    auto *points = h.find<QLabel>("Penalty_Points");
    QVERIFY2(points->text().contains("1 of 4"), qPrintable(points->text()));
    auto *bar = h.find<QProgressBar>("Penalty_PointsBar");
    QCOMPARE(bar->value(), 1);
    QCOMPARE(bar->maximum(), 4);
    QCOMPARE(bar->accessibleName(), QString("Late-submission points against the threshold"));

    QTreeWidgetItem *point = h.row("Late submission");
    QVERIFY(point);
    QVERIFY(point->text(0).endsWith("(point)"));
    QCOMPARE(point->text(2), QString("active"));
    QCOMPARE(point->text(3), QString("point only"));
    QVERIFY(point->text(1).contains(" to "));
    QTreeWidgetItem *lpp = h.row("Late payment LPP1");
    QVERIFY(lpp);
    QCOMPARE(lpp->text(2), QString("posted"));
    QVERIFY2(lpp->text(3).startsWith("GBP"), qPrintable(lpp->text(3)));
    const QString reference = lpp->text(4);
    QVERIFY(reference.startsWith("XP"));

    // A point has no charge: its button is off. The payment penalty's charge comes with Enter.
    auto *tree = h.find<QTreeWidget>("Penalties_Tree");
    auto *chargeButton = h.find<QPushButton>("Charge_pb");
    tree->setFocus();
    tree->setCurrentItem(point);
    QVERIFY(!chargeButton->isEnabled());
    tree->setCurrentItem(lpp);
    QVERIFY(chargeButton->isEnabled());
    QTest::keyClick(tree, Qt::Key_Return);
    auto *charge = h.find<QTreeWidget>("Charge_Details");
    QCOMPARE(charge->topLevelItemCount(), 2);
    const QTreeWidgetItem *head = charge->topLevelItem(0);
    QCOMPARE(head->text(0), "Charge " + reference);
    QString balance;
    for (int i = 0; i < head->childCount(); ++i)
      if (head->child(i)->text(0) == "Balance") balance = head->child(i)->text(1);
    QCOMPARE(balance, lpp->text(3)); // the charge still owed is the penalty posted
    QCOMPARE(charge->topLevelItem(1)->child(1)->text(1), lpp->text(3));

    // What HMRC sent fits the window's width: nothing widens it beyond its size at start.
    QVERIFY2(w.minimumSizeHint().width() <= 1056, qPrintable(QString::number(w.minimumSizeHint().width())));
    h.f->userSelectsTab(3);
    QVERIFY2(w.minimumSizeHint().width() <= 1056, qPrintable(QString::number(w.minimumSizeHint().width())));

    // The registration facts beside the workbook's details, read-only; nothing differs.
    auto *vrn = h.find<QLineEdit>("Reg_VAT");
    QCOMPARE(vrn->text(), QString("999900001"));
    QVERIFY(vrn->isReadOnly());
    QCOMPARE(h.find<QLineEdit>("Reg_FRS")->text(), QString("017 General building or construction services"));
    QVERIFY(QDate::fromString(h.find<QLineEdit>("Reg_Date")->text(), "dd-MM-yyyy").isValid());
    QVERIFY(h.find<QLabel>("Reg_Warning")->isHidden());
    QCOMPARE(h.find<QLineEdit>("Reg_Date")->accessibleName(), QString("Effective registration date"));

    // The printed copy: the preview opens on the Penalties tab with the penalties copy.
    h.f->userSelectsTab(AccountView::kTab);
    w.Print_sb->trigger();
    QCOMPARE(h.f->prompter->dialogTitles.value(0), QString("VAT Penalties 999900001"));
  }

  void mismatchWarning_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::addRow("same VAT number, GB prefix") << "Settings_VAT" << "GB999900001" << "";
    // Another business: the facts of the former are forgotten, not compared.
    QTest::addRow("another VAT number") << "Settings_VAT" << "999900002" << "";
    QTest::addRow("another business name") << "Settings_Name" << "Other Trading Ltd"
                                            << "The business name here (Other Trading Ltd) is not the name of the business whose facts were retrieved (none).";
  }
  // The workbook's details changed after the facts were retrieved: a warning names what differs.
  void mismatchWarning() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, warning);
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.Retrieve_sb->trigger();
    auto *label = h.find<QLabel>("Reg_Warning");
    QVERIFY(label->isHidden());
    h.f->userSelectsTab(3);
    h.find<QLineEdit>(field.toLatin1().constData())->setText(value);
    QCOMPARE(label->isHidden(), warning.isEmpty());
    if (!warning.isEmpty()) {
      QVERIFY2(label->text().contains(warning), qPrintable(label->text()));
      QCOMPARE(label->accessibleDescription(), label->text());
    }
  }

  // Another business typed on User Settings: nothing retrieved or viewed for the former (its
  // obligations, penalties, facts, the return viewed) is left to be shown or printed as the new one's.
  void anotherBusinessForgetsTheFormer() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QTreeWidgetItem *filed = nullptr;
    for (int i = 0; i < w.FObligation->topLevelItemCount() && !filed; ++i)
      if (!w.FObligation_Array[AbsoluteIndex(w.FObligation->topLevelItem(i))][5].isEmpty()) filed = w.FObligation->topLevelItem(i);
    QVERIFY(filed);
    w.FObligation->setCurrentItem(filed->child(1)->child(0));
    w.ViewVATReturnPB->trigger();
    QCOMPARE(w.messagePanel(), QString(" View VAT Return Success "));
    QVERIFY(!w.PeriodKey3->text().isEmpty());
    QVERIFY(AccountView::of(w)->hasPenalties());

    h.f->userSelectsTab(3);
    w.Settings_VAT->setFocus();
    w.Settings_VAT->selectAll();
    QTest::keyClicks(w.Settings_VAT, "999900002");
    QCOMPARE(w.Settings_VAT->text(), QString("999900002"));
    QCOMPARE(w.FObligation->topLevelItem(0)->text(0), QString("Retrieve VAT Obligations"));
    QCOMPARE(w.FObligation_Array[0][1], QString());
    QCOMPARE(w.Liabilities->topLevelItem(0)->text(0), QString("Retrieve VAT Liabilities"));
    QCOMPARE(w.PeriodKey3->text(), QString());
    for (QLineEdit *b : w.vBox) QVERIFY2(b->text() == "0.00" || b->text() == "0", qPrintable(b->text()));
    QVERIFY(!AccountView::of(w)->hasPenalties());
    QCOMPARE(AccountView::of(w)->factsVrn(), QString());
    QCOMPARE(h.find<QTreeWidget>("Penalties_Tree")->topLevelItemCount(), 0);
    QCOMPARE(h.find<QLineEdit>("Reg_VAT")->text(), QString());
    for (int tab : {2, AccountView::kTab}) {
      h.f->userSelectsTab(tab);
      QVERIFY2(!w.Print_sb->isEnabled(), qPrintable(QString::number(tab)));
    }
  }

  // With the setting off, a retrieval asks HMRC for neither; the tab's own button still does.
  void settingLeavesPenaltiesOut() {
    Harness h;
    QVERIFY(h.start(false));
    TForm2 &w = h.w();
    auto *include = h.find<QCheckBox>("Penalties_Include");
    QVERIFY(!include->isChecked());
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QVERIFY(!h.sim.stderrLog().contains("/penalties"));
    QVERIFY(!h.sim.stderrLog().contains("/information"));
    QVERIFY(h.find<QLabel>("Penalty_Points")->text().contains("not retrieved"));

    h.f->userSelectsTab(AccountView::kTab);
    QVERIFY(!w.Print_sb->isEnabled());
    QTest::mouseClick(h.find<QPushButton>("Penalties_pb"), Qt::LeftButton);
    QVERIFY(h.find<QLabel>("Penalty_Points")->text().contains("1 of 4"));
    QCOMPARE(h.find<QLineEdit>("Reg_VAT")->text(), QString("999900001"));
    include->click();
    QCOMPARE(w.settings().value("retrieval", "penalties"), QString("true"));
  }

  // An open obligation whose due date has passed is marked in the tree, and the message panel
  // says a point is at stake with the points the business has now.
  void overdueObligationIsMarked() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.development = true;
    w.ComboBox1->setCurrentText("MONTHLY_OBS_01_OPEN");
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(),
             kFullSuccess + " / 1 overdue return: a late-submission penalty point at stake (points now 1 of 4)");
    QCOMPARE(w.FObligation->topLevelItemCount(), 1);
    const QTreeWidgetItem *item = w.FObligation->topLevelItem(0);
    QCOMPARE(item->text(0), QString("Obligation 1")); // the node's text and rows stay as they are
    QVERIFY(item->toolTip(0).startsWith("Overdue since "));
    QCOMPARE(item->data(0, Qt::AccessibleDescriptionRole).toString(), item->toolTip(0));
  }

  void penaltiesNotRetrievedShowNone_data() {
    QTest::addColumn<bool>("included");   // the setting asks the retrieval for penalties
    QTest::addColumn<bool>("refused");    // HMRC refuses the penalties call
    QTest::newRow("never asked for") << false << false;
    QTest::newRow("refused by HMRC") << true << true;
  }
  // Penalties not retrieved: no points against a threshold nobody told ("0 of 1 points"), and no
  // overdue marks in the obligations tree, which speak of points at stake.
  void penaltiesNotRetrievedShowNone() {
    QFETCH(bool, included);
    QFETCH(bool, refused);
    Harness h;
    QVERIFY(h.start(included));
    TForm2 &w = h.w();
    w.development = true;
    w.ComboBox1->setCurrentText("MONTHLY_OBS_01_OPEN"); // one open period past its due date
    if (refused)
      QVERIFY(h.sim.addFault("/penalties", 403, 1, R"({"code":"CLIENT_OR_AGENT_NOT_AUTHORISED","message":"No"})"));
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QCOMPARE(w.FObligation->topLevelItemCount(), 1);
    QCOMPARE(w.FObligation->topLevelItem(0)->toolTip(0), QString());
    auto *bar = h.find<QProgressBar>("Penalty_PointsBar");
    QCOMPARE(bar->text(), QString("not retrieved"));
    QVERIFY(h.find<QLabel>("Penalty_Points")->text().contains("not retrieved"));
    if (refused)
      QVERIFY(h.find<QLabel>("Penalties_Status")->text().startsWith("Penalties not retrieved: "));
    // Retrieved after all: the points and the marks come.
    h.f->userSelectsTab(AccountView::kTab);
    QTest::mouseClick(h.find<QPushButton>("Penalties_pb"), Qt::LeftButton);
    QCOMPARE(bar->text(), QString("1 of 4 points"));
    QVERIFY(w.FObligation->topLevelItem(0)->toolTip(0).startsWith("Overdue since "));
  }

  // A View whose sign-in HMRC no longer knew (neither token taken): signed in afresh, the figures
  // shown and the message panel says so, as any View does.
  void viewAfterAFreshSignInSaysSuccess() {
    Harness h;
    QVERIFY(h.start(false));
    TForm2 &w = h.w();
    w.Retrieve_sb->trigger();
    QCOMPARE(h.browser->runs, 1);
    QTreeWidgetItem *filed = nullptr;
    for (int i = 0; i < w.FObligation->topLevelItemCount() && !filed; ++i)
      if (!w.FObligation_Array[AbsoluteIndex(w.FObligation->topLevelItem(i))][5].isEmpty()) filed = w.FObligation->topLevelItem(i);
    QVERIFY(filed);
    w.session().forgetKeptSignIn();
    w.Token_Array[0][2] = "access-token-hmrc-never-issued";
    w.Token_Array[0][3] = "refresh-token-hmrc-never-issued";
    w.session().row(VatScope::Read)[2] = w.Token_Array[0][2];
    w.session().row(VatScope::Read)[3] = w.Token_Array[0][3];
    w.FObligation->setCurrentItem(filed);
    w.ViewVATReturnPB->trigger();
    QCOMPARE(h.browser->runs, 2);
    QVERIFY(!w.PeriodKey3->text().isEmpty());
    QCOMPARE(w.currentTab(), 2);
    QCOMPARE(w.messagePanel(), QString(" View VAT Return Success "));
  }

  // In sandbox mode the Gov-Test-Scenario tab's selectors of the three calls choose HMRC's test
  // data: the threshold reached with charges, and a business HMRC has no information for.
  void sandboxScenarios() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.development = true;
    h.find<QComboBox>("Penalties_Scenario")->setCurrentText("CHARGE_LATE_SUBMISSION_PENALTIES");
    h.find<QComboBox>("Information_Scenario")->setCurrentText("CUSTOMER_INFO_NOT_FOUND");
    QCOMPARE(h.find<QComboBox>("Penalties_Scenario")->accessibleName(), QString("Retrieve VAT Penalties"));
    w.Retrieve_sb->trigger();
    QVERIFY(h.find<QLabel>("Penalty_Points")->text().contains("4 of 4"));
    QCOMPARE(h.find<QProgressBar>("Penalty_PointsBar")->value(), 4);
    QCOMPARE(h.find<QTreeWidget>("Penalties_Tree")->topLevelItemCount(), 5);
    QTreeWidgetItem *charge = h.row("Late submission 00005 (charge)");
    QVERIFY(charge);
    QCOMPARE(charge->text(3), QString("GBP200.00"));
    QVERIFY2(h.find<QLabel>("Reg_Note")->text().contains("404 NOT_FOUND"), qPrintable(h.find<QLabel>("Reg_Note")->text()));
    QVERIFY(h.find<QLineEdit>("Reg_Date")->text().isEmpty());
    QVERIFY(h.find<QLabel>("Reg_Warning")->isHidden());
    // Reset All returns the selectors to the business's own records and forgets what was shown.
    w.clear_all();
    QCOMPARE(h.find<QComboBox>("Penalties_Scenario")->currentText(), QString());
    QCOMPARE(h.find<QTreeWidget>("Penalties_Tree")->topLevelItemCount(), 0);
  }

  // A penalties answer HMRC's definition does not allow: the tab says why, naming the member; the
  // run's three calls are told as before.
  void malformedPenaltiesAreTold() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    QVERIFY(h.sim.addFault("/penalties", 200, 1, R"({"lateSubmissionPenalty":{"details":[]}})"));
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);
    const QString status = h.find<QLabel>("Penalties_Status")->text();
    QVERIFY2(status.contains("cannot read") && status.contains("\"summary\""), qPrintable(status));
    QVERIFY(w.Memo1->toPlainText().contains("Retrieve VAT Penalties Failed - HMRC sent an answer this program cannot read"));
    QCOMPARE(h.find<QTreeWidget>("Penalties_Tree")->topLevelItemCount(), 0);
  }

  // The printed copy in the return copy's page design: A4 with 10 mm margins, one page for a few
  // penalties, more when they do not fit.
  void printedCopyPages() {
    QTemporaryDir dir;
    AccountCopy c;
    c.Company = "Demo Joinery Ltd";
    c.VAT = "999900001";
    c.Points = "1 of 4";
    for (int i = 0; i < 3; ++i) c.Rows << QStringList{"Late payment LPP1", "01-01-2024 to 31-03-2024", "posted", "GBP8.00", "XP1"};
    const QString one = dir.filePath("one.pdf");
    QVERIFY(saveAccountCopyPdf(c, one));
    for (int i = 0; i < 40; ++i) c.Rows << c.Rows.first();
    const QString many = dir.filePath("many.pdf");
    QVERIFY(saveAccountCopyPdf(c, many));
    auto pageCount = [](const QString &path) {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      const QByteArray pdf = f.readAll();
      return int(pdf.count("/Type /Page") - pdf.count("/Type /Pages"));
    };
    QCOMPARE(pageCount(one), 1);
    QCOMPARE(pageCount(many), 2);
  }
};

QTEST_MAIN(AccountWindow)
#include "tst_account_window.moc"
