// The Retrieval and View tabs and the sandbox test user, driven on the real window offscreen
// against the local simulator over loopback HTTP.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTableWidget>
#include <QTcpServer>
#include <QtTest>
#include <QWindow>

#include "app/api/Obligations.h"
#include "api/core/LiabilitiesModel.h"
#include "api/core/RestFrame.h"
#include "app/StateImages.h"
#include "common/HttpLoginWindow.h"
#include "common/PlatformInput.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/Clients.h"
#include "utils/utils.h"

using json = nlohmann::ordered_json;

namespace {

const QString kFullSuccess =
    QStringLiteral(" Retrieve VAT Obligations Success / Retrieve VAT Liabilities Success  / View VAT Payments Success");

int freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

QStringList lines(TForm2 &w) { return w.Memo1->toPlainText().split('\n'); }

QStringList childTexts(const QTreeWidgetItem *item) {
  QStringList out;
  for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
  return out;
}

QStringList topTexts(const QTreeWidget *tree) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
  return out;
}

const QStringList kObligationHints{"Retrieve VAT Obligations", "Right Click to Select Options", "or Drag N Drop Spreadsheet"};
const QStringList kLiabilityHints{"Retrieve VAT Liabilities", "Right Click to Select Options", "or Drag N Drop Spreadsheet"};

// A simulator, a test user of it, and a window pointed at both with a scripted sign-in window.
struct Harness {
  // extraSimArgs: more options of the simulator (its latency, say).
  explicit Harness(const QStringList &extraSimArgs = {}) : sim(QStringList{"--redirect-uri", redirect} + extraSimArgs) {}
  QString redirect = QStringLiteral("http://localhost:%1").arg(freePort());
  SimServer sim;
  std::shared_ptr<HttpLoginWindow> browser = std::make_shared<HttpLoginWindow>();
  std::unique_ptr<WindowFixture> f;
  json user;

  bool start() {
    if (!sim.start()) return false;
    user = sim.createTestUser();
    browser->userId = QString::fromStdString(user.value("userId", ""));
    browser->password = QString::fromStdString(user.value("password", ""));
    f = std::make_unique<WindowFixture>(
        QStringList{},
        [this](Settings &s) {
          for (const char *mode : {"live", "sandbox"}) {
            s.setValue(mode, "base_url", sim.baseUrl());
            s.setValue(mode, "client_id", SimServer::clientId());
            s.setValue(mode, "client_secret", SimServer::clientSecret());
            s.setValue(mode, "server_token", SimServer::serverToken());
          }
          s.setValue("oauth", "redirect_uri", redirect);
          s.setValue("network", "probe_url", sim.baseUrl());
        },
        QDateTime(), browser);
    f->start();
    w().Settings_VAT->setText(QString::fromStdString(user.value("vrn", "")));
    // A year back, so that the range holds a paid liability as well as the open ones.
    w().From_Date1->setDate(QDate::currentDate().addDays(-365));
    return !user.empty();
  }
  TForm2 &w() { return *f->window; }
  // Logs the Retrieval tab in directly at the simulator, as a finished sign-in would.
  void signedIn() {
    const auto t = sim.signIn(user, "read:vat", redirect);
    w().Token_Array[0] = {"2", QString(), t.access, t.refresh};
  }
  // The return as the authority holds it, fetched beside the program.
  json returnOf(const QString &periodKey) {
    const auto t = sim.signIn(user, "read:vat", redirect);
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl::fromEncoded((sim.baseUrl() + "organisations/vat/" + w().Settings_VAT->text() + "/returns/" +
                                           QUrl::toPercentEncoding(periodKey)).toLatin1()));
    req.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
    req.setRawHeader("Authorization", "Bearer " + t.access.toLatin1());
    QNetworkReply *r = nam.get(req);
    QSignalSpy done(r, &QNetworkReply::finished);
    if (!r->isFinished()) done.wait(15000);
    const QByteArray body = r->readAll();
    delete r;
    return ParseApiJson(body);
  }
  QTreeWidgetItem *obligationWithKey(const QString &key) {
    for (int i = 0; i < w().FObligation->topLevelItemCount(); ++i) {
      QTreeWidgetItem *item = w().FObligation->topLevelItem(i);
      if (w().FObligation_Array[AbsoluteIndex(item)][1] == key) return item;
    }
    return nullptr;
  }
};

} // namespace

class RetrievalWindow : public QObject {
  Q_OBJECT
private slots:
  void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

  void freshRunSignsInAndFillsTheThreeTrees() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.Expand1->setChecked(true);
    w.Retrieve_sb->trigger();

    QCOMPARE(h.browser->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QCOMPARE(w.loginPanel(), QString("Logged On"));
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QCOMPARE(w.Status_Array[0], kFullSuccess);
    QVERIFY(!lines(w).contains("Operation Aborted"));
    QVERIFY(!w.Expand1->isChecked());
    QVERIFY(w.ViewVATReturnPB->isEnabled() && w.SubmitVATPB->isEnabled() && w.OutlookPB->isEnabled());

    // Filed quarters, then a month and a quarter still open.
    const int count = w.FObligation->topLevelItemCount();
    QVERIFY(count >= 3);
    const QTreeWidgetItem *first = w.FObligation->topLevelItem(0);
    QCOMPARE(first->text(0), QString("Obligation 1"));
    // The members in the order the authority lists them; the period key is never shown.
    QCOMPARE(childTexts(first), (QStringList{"From Date", "To Date", "Due Date", "Status", "Received Date"}));
    QCOMPARE(childTexts(first->child(3)), QStringList{"Fulfilled"});
    QCOMPARE(StateImageOf(first), 2);
    const QTreeWidgetItem *last = w.FObligation->topLevelItem(count - 1);
    QCOMPARE(childTexts(last), (QStringList{"From Date", "To Date", "Due Date", "Status"}));
    QCOMPARE(childTexts(last->child(3)), QStringList{"Open"});
    QCOMPARE(StateImageOf(last), 4);
    QCOMPARE(StateImageOf(last->child(3)), -1);
    QCOMPARE(last->child(0)->child(0)->text(0), IsoDateToDisplay(w.FObligation_Array[AbsoluteIndex(last)][2]));

    QVERIFY(w.Liabilities->topLevelItemCount() > 0);
    QCOMPARE(w.Liabilities->topLevelItem(0)->text(0), QString("Liability 1"));
    QVERIFY(w.Payments->topLevelItemCount() > 0);
    QCOMPARE(childTexts(w.Payments->topLevelItem(0)), (QStringList{"Amount", "Received"}));
  }

  void everyNodeOfAnObligationSelectsIt() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);

    // Rows follow the display order of all nodes, collapsed or not.
    QTreeWidgetItem *second = w.FObligation->topLevelItem(1);
    QCOMPARE(AbsoluteIndex(second), 11);
    const auto expected = w.FObligation_Array[11];
    QCOMPARE(expected[0], QString("2"));
    QVERIFY(!expected[1].isEmpty());
    QCOMPARE(expected[4], QString("F"));
    QList<QTreeWidgetItem *> nodes{second};
    for (int i = 0; i < second->childCount(); ++i) nodes << second->child(i) << second->child(i)->child(0);
    for (QTreeWidgetItem *node : nodes) {
      w.FObligation->setCurrentItem(node);
      const int row = SelectedObligationRow(w);
      QVERIFY(row >= 0);
      QCOMPARE(w.FObligation_Array[row], expected);
    }
    // The dates shown are the table's dates in the display form.
    QCOMPARE(second->child(0)->child(0)->text(0), IsoDateToDisplay(expected[2]));
    QCOMPARE(second->child(2)->child(0)->text(0), IsoDateToDisplay(expected[6]));

    // A click enables the obligation commands only while the Retrieval tab is logged in.
    w.Token_Array[0][0] = "0";
    emit w.FObligation->itemClicked(second, 0);
    QVERIFY(!w.ViewVATReturnPB->isEnabled());
    w.Token_Array[0][0] = "2";
    emit w.FObligation->itemClicked(second, 0);
    QVERIFY(w.ViewVATReturnPB->isEnabled() && w.SubmitVATPB->isEnabled() && w.OutlookPB->isEnabled());
  }

  void refusedAndFailedCalls_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("badRefreshToken");
    QTest::addColumn<int>("signIns");
    QTest::addColumn<bool>("refreshTried");
    QTest::addColumn<bool>("obligationsShown");
    QTest::addColumn<int>("failLines");
    QTest::newRow("401, refresh succeeds") << 401 << 1 << false << false << 0 << true << true << 1;
    QTest::newRow("401, refresh fails, fresh login") << 401 << 1 << false << true << 1 << true << true << 1;
    QTest::newRow("401 after the refresh too") << 401 << 2 << false << false << 1 << true << true << 1;
    QTest::newRow("401 three times") << 401 << 3 << false << false << 1 << true << false << 2;
    QTest::newRow("403, no retry") << 403 << 1 << false << false << 0 << false << false << 1;
    QTest::newRow("404, no retry") << 404 << 1 << false << false << 0 << false << false << 1;
    // Qt sends an idempotent request once more when a reused connection closes, so each try takes
    // two dropped answers. A read without an answer is asked again after a back-off: the second
    // try is served; one that never gets an answer fails after the retries.
    QTest::newRow("no answer, then served") << 0 << 2 << true << false << 0 << false << true << 0;
    QTest::newRow("no answer at all") << 0 << 10 << true << false << 0 << false << false << 1;
  }
  void refusedAndFailedCalls() {
    QFETCH(int, status);
    QFETCH(int, count);
    QFETCH(bool, drop);
    QFETCH(bool, badRefreshToken);
    QFETCH(int, signIns);
    QFETCH(bool, refreshTried);
    QFETCH(bool, obligationsShown);
    QFETCH(int, failLines);
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    if (badRefreshToken) w.Token_Array[0][3] = "not-a-refresh-token";
    QVERIFY(h.sim.addFault("/obligations", status, count, {}, 0, drop));
    w.Retrieve1->trigger();

    const QStringList out = lines(w);
    QCOMPARE(h.browser->runs, signIns);
    QCOMPARE(int(out.count("Step3 Get Obligations Failed")), failLines);
    QCOMPARE(out.contains("Trying to Refresh Token"), refreshTried);
    if (refreshTried) {
      const int at = int(out.indexOf("Step3 Get Obligations Failed"));
      QCOMPARE(out.mid(at, 3), (QStringList{"Step3 Get Obligations Failed", "Operation Aborted", "Trying to Refresh Token"}));
    }
    // Liabilities and payments run once whatever became of the obligations.
    QCOMPARE(w.loginPanel(), QString("Logged On"));
    QVERIFY(w.messagePanel().endsWith(" / Retrieve VAT Liabilities Success  / View VAT Payments Success"));
    if (obligationsShown) {
      QCOMPARE(w.messagePanel(), kFullSuccess);
      QVERIFY(w.FObligation->topLevelItemCount() >= 3);
    } else {
      QVERIFY(w.messagePanel().startsWith(" Retrieve VAT obligations failed - "));
      QCOMPARE(topTexts(w.FObligation), kObligationHints);
      QVERIFY(!w.ViewVATReturnPB->isEnabled());
      // The hint nodes select no obligation.
      for (int r = 0; r < 3; ++r) QVERIFY(w.FObligation_Array[r][0].isEmpty());
    }
  }

  void partialFailureKeepsTheOtherTrees() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    QVERIFY(h.sim.addFault("/liabilities", 404, 1, R"({"code":"MATCHING_RESOURCE_NOT_FOUND","message":"Matching resource not found"})"));
    w.Retrieve2->trigger();
    // The authority's own words follow the status text.
    QCOMPARE(w.messagePanel(),
             QString("Retrieve VAT Liabilities Failed - Not Found: Matching resource not found / View VAT Payments Success"));
    QCOMPARE(w.Status_Array[0], w.messagePanel());
    QCOMPARE(topTexts(w.Liabilities), kLiabilityHints);
    QVERIFY(w.FObligation->topLevelItemCount() >= 3);
    QVERIFY(w.Payments->topLevelItemCount() > 0);
    const QStringList out = lines(w);
    const int at = int(out.indexOf("Step3 Get Liabilities Failed"));
    QVERIFY(at > 0);
    QCOMPARE(out.value(at + 1), QString("Operation Aborted"));
    QVERIFY(out.contains("Not Found 404"));
  }

  void sandboxAmountsAndImagesInTheUsersLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("liabilities");
    QTest::addColumn<QStringList>("firstLiability");
    QTest::addColumn<int>("image");
    QTest::addColumn<QString>("payment");
    QTest::newRow("en-GB, outstanding") << "en_GB" << "SINGLE_LIABILITY"
        << QStringList{"Tax Period", " From", "  01-01-2017", " To", "  01-02-2017", "Type", " VAT Return Debit Charge",
                       "Original Amount", " GBP4,638.72", "Out Standing Amount", " GBP4,638.72", "Due", " 08-03-2017"}
        << 4 << "GBP5,000.00";
    QTest::newRow("de-DE, outstanding") << "de_DE" << "SINGLE_LIABILITY"
        << QStringList{"Tax Period", " From", "  01-01-2017", " To", "  01-02-2017", "Type", " VAT Return Debit Charge",
                       "Original Amount", " GBP4.638,72", "Out Standing Amount", " GBP4.638,72", "Due", " 08-03-2017"}
        << 4 << "GBP5.000,00";
    QTest::newRow("en-GB, settled") << "en_GB" << "MULTIPLE_LIABILITIES"
        << QStringList{"Tax Period", " From", "  01-04-2017", " To", "  30-06-2017", "Type", " VAT Return Debit Charge",
                       "Original Amount", " GBP15,000.00", "Due", " 06-08-2017"}
        << 2 << "GBP5,000.00";
  }
  void sandboxAmountsAndImagesInTheUsersLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, liabilities);
    QFETCH(QStringList, firstLiability);
    QFETCH(int, image);
    QFETCH(QString, payment);
    QLocale::setDefault(QLocale(locale));
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.development = true;
    w.ComboBox1->setCurrentText("QUARTERLY_ONE_MET");
    w.ComboBox4->setCurrentText(liabilities);
    w.From_Date1->setDate(QDate(2017, 1, 1));
    w.To_Date1->setDate(QDate(2017, 12, 31));
    w.Retrieve3->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);

    QCOMPARE(topTexts(w.FObligation), (QStringList{"Obligation 1", "Obligation 2", "Obligation 3", "Obligation 4"}));
    QCOMPARE(StateImageOf(w.FObligation->topLevelItem(0)), 2);
    QCOMPARE(StateImageOf(w.FObligation->topLevelItem(1)), 4);

    const QTreeWidgetItem *l = w.Liabilities->topLevelItem(0);
    QStringList shape;
    for (QTreeWidgetItemIterator it(w.Liabilities); *it; ++it) {
      if (*it == l) continue;
      int depth = -1;
      const QTreeWidgetItem *p = *it;
      bool mine = false;
      for (; p; p = p->parent(), ++depth) mine = mine || p == l;
      if (mine) shape << QString(depth - 1, ' ') + (*it)->text(0);
    }
    QCOMPARE(shape, firstLiability);
    QCOMPARE(StateImageOf(l), image);
    const int outstanding = int(childTexts(l).indexOf("Out Standing Amount"));
    if (outstanding >= 0) QCOMPARE(StateImageOf(l->child(outstanding)), 4);
    QCOMPARE(w.Payments->topLevelItem(0)->child(0)->child(0)->text(0), payment);
  }

  void expandAndCollapse() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    // On the hint nodes only the mark changes.
    w.Expand1->trigger();
    QVERIFY(w.Expand1->isChecked());
    w.Expand1->trigger();
    QVERIFY(!w.Expand1->isChecked());

    h.signedIn();
    w.development = true;
    w.From_Date1->setDate(QDate(2017, 1, 1));
    w.To_Date1->setDate(QDate(2017, 12, 31));
    w.ComboBox1->setCurrentText("QUARTERLY_ONE_MET");
    w.ComboBox4->setCurrentText("MULTIPLE_LIABILITIES");
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);

    w.Expand2->trigger();
    QVERIFY(w.Expand2->isChecked());
    for (int i = 0; i < w.Liabilities->topLevelItemCount(); ++i) {
      const QTreeWidgetItem *l = w.Liabilities->topLevelItem(i);
      QVERIFY(l->isExpanded());
      for (int c = 0; c < l->childCount(); ++c) QVERIFY(l->child(c)->isExpanded());
      // The period's dates sit one level deeper and stay hidden.
      QVERIFY(!l->child(0)->child(0)->isExpanded());
    }
    w.Liabilities->topLevelItem(0)->child(0)->child(0)->setExpanded(true);
    w.Expand2->trigger();
    QVERIFY(!w.Expand2->isChecked());
    for (QTreeWidgetItemIterator it(w.Liabilities); *it; ++it) QVERIFY(!(*it)->isExpanded());

    // A new run rebuilds the trees collapsed and clears the marks.
    w.Expand3->trigger();
    QVERIFY(w.Expand3->isChecked());
    w.Retrieve_sb->trigger();
    QVERIFY(!w.Expand3->isChecked());
  }

  void viewAFiledReturn() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    // A year around the oldest quarter, whose key carries a '#'.
    w.From_Date1->setDate(QDate::currentDate().addMonths(-30));
    w.To_Date1->setDate(w.From_Date1->date().addDays(365));
    w.Retrieve_sb->trigger();
    QVERIFY(w.messagePanel().startsWith(" Retrieve VAT Obligations Success"));

    // The oldest quarter carries a key with '#', which goes into the path percent-encoded.
    QTreeWidgetItem *filed = h.obligationWithKey("#001");
    QVERIFY(filed);
    const auto row = w.FObligation_Array[AbsoluteIndex(filed)];
    w.FObligation->setCurrentItem(filed->child(1)->child(0));
    w.ViewVATReturnPB->trigger();

    QCOMPARE(w.messagePanel(), QString(" View VAT Return Success "));
    QCOMPARE(w.currentTab(), 2);
    QCOMPARE(w.PeriodKey3->text(), QString("#001"));
    QVERIFY(w.Print_sb->isEnabled());
    QVERIFY(!w.Retrieve_sb->isEnabled());
    QCOMPARE(w.Retrieve_DTF->text(), IsoDateToDisplay(row[2]));
    QCOMPARE(w.Retrieve_DTT->text(), IsoDateToDisplay(row[3]));
    QCOMPARE(w.Retrieve_DTR->text(), IsoDateToDisplay(row[5]));
    QCOMPARE(w.Retrieve_DTD->text(), IsoDateToDisplay(row[6]));
    QCOMPARE(w.Period_DT->text(), row[3].mid(5, 2) + " " + row[3].mid(2, 2));
    const json filedReturn = h.returnOf("#001");
    static const QRegularExpression form(R"(^GBP-?\d{1,3}(,\d{3})*\.\d\d$)");
    for (int i = 0; i < 9; ++i) {
      QCOMPARE(w.vBox[i]->text(), FormatAmount(JsonText(filedReturn.at(kBoxMembers[i])), QLocale("en_GB")));
      QVERIFY2(form.match(w.vBox[i]->text()).hasMatch(), qPrintable(w.vBox[i]->text()));
    }
  }

  void viewIsRefusedWithoutAFiledObligation() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.Retrieve_sb->trigger();
    w.FObligation->setCurrentItem(nullptr);
    w.ViewVATReturnPB->trigger();
    // An open obligation, selected through its status value.
    w.FObligation->setCurrentItem(w.FObligation->topLevelItem(w.FObligation->topLevelItemCount() - 1)->child(3)->child(0));
    w.ViewVATReturnPB->trigger();
    QCOMPARE(h.f->prompter->messages, (QStringList{"Select an Item", "Obligation Not Fulfilled"}));
    QCOMPARE(w.currentTab(), 0);
    QCOMPARE(w.PeriodKey3->text(), QString());

    // A view the authority refuses shows nothing and offers nothing to print.
    w.From_Date1->setDate(QDate::currentDate().addMonths(-30));
    w.To_Date1->setDate(w.From_Date1->date().addDays(365));
    w.Retrieve_sb->trigger();
    QVERIFY(h.sim.addFault("/returns/%23001", 404, 1, "{}"));
    w.FObligation->setCurrentItem(h.obligationWithKey("#001"));
    w.ViewVATReturnPB->trigger();
    QCOMPARE(w.currentTab(), 2);
    QCOMPARE(w.messagePanel(), QString(" View VAT Failed - Not Found"));
    for (QLineEdit *b : w.vBox) QCOMPARE(b->text(), QString("GBP0.00"));
    QCOMPARE(w.Retrieve_DTF->text(), QString());
    QVERIFY(!w.Print_sb->isEnabled());
    QVERIFY(lines(w).contains("Step3 Get Return Failed"));
  }

  void createdTestUserRetrievesAndViews() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.development = true;
    w.Settings_Address3->setText("old line");
    w.addLine("old terminal text");
    w.create_sb->setEnabled(true);
    w.create_sb->trigger();

    QCOMPARE(w.messagePanel(), QString(" Create User Success "));
    QVERIFY(!lines(w).contains("old terminal text"));
    QVERIFY(QRegularExpression("^\\d{9}$").match(w.Settings_VAT->text()).hasMatch());
    QVERIFY(!w.Test_User->text().isEmpty() && !w.Test_Pass->text().isEmpty());
    QVERIFY(w.Settings_Email->text().contains('@'));
    QVERIFY(!w.Settings_Name->text().isEmpty() && !w.Settings_Address1->text().isEmpty());
    QVERIFY(!w.Settings_PostCode->text().isEmpty());
    QCOMPARE(w.Settings_Address3->text(), QString());
    for (int r = 0; r <= 3; ++r) QCOMPARE(w.Token_Array[r][0], QString("0"));

    // The next retrieval signs in as the new user, whose history the authority then shows.
    h.browser->userId = w.Test_User->text();
    h.browser->password = w.Test_Pass->text();
    // With the window's defaults: the last 90 days and the default sandbox scenarios.
    w.selectTab(0);
    QCOMPARE(w.From_Date1->date(), QDate::currentDate().addDays(-90));
    w.Retrieve_sb->trigger();
    QCOMPARE(h.browser->runs, 1);
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QTreeWidgetItem *filed = w.FObligation->topLevelItem(0);
    QCOMPARE(w.FObligation_Array[AbsoluteIndex(filed)][4], QString("F"));
    w.FObligation->setCurrentItem(filed);
    w.ViewVATReturnPB->trigger();
    QCOMPARE(w.messagePanel(), QString(" View VAT Return Success "));
    for (QLineEdit *b : w.vBox) QVERIFY(b->text().startsWith("GBP"));
  }

  void createUserCountsOnlyA201() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.development = true;
    QVERIFY(h.sim.addFault("create-test-user/organisations", 200, 1, R"({"userId":"x"})"));
    w.create_sb->setEnabled(true);
    w.create_sb->trigger();
    QCOMPARE(w.messagePanel(), QString(" Create User Failed 200"));
    QCOMPARE(lines(w).mid(lines(w).size() - 2), (QStringList{"Step3 Create User Failed", "Operation Aborted"}));
    // The window stays cleared.
    QCOMPARE(w.Settings_VAT->text(), QString("VAT Number Required"));
    QCOMPARE(w.Test_User->text(), QString());
  }

  void runShowsWorkAndTakesNoOtherCommand() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    QString note;
    bool waitCursor = false;
    int clicks = 0;
    connect(w.FObligation, &QTreeWidget::itemClicked, this, [&] { ++clicks; });
    // Once a call is over, the note is its step's again (not the call's "Contacting HMRC…").
    QString noteWhileFilling;
    connect(w.FObligation->model(), &QAbstractItemModel::rowsInserted, this, [&] {
      if (noteWhileFilling.isEmpty()) noteWhileFilling = w.BusyNote->text();
    });
    // Runs inside the run's first wait on the network.
    QTimer::singleShot(0, this, [&] {
      note = w.BusyNote->text();
      waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
      w.FObligation->setCurrentItem(nullptr);
      w.ViewVATReturnPB->trigger();  // would say "Select an Item"
      w.create_sb->trigger();        // would clear the settings
      const QRect r = w.FObligation->visualItemRect(w.FObligation->topLevelItem(0));
      QTest::mouseClick(w.FObligation->viewport(), Qt::LeftButton, {}, r.center());
    });
    w.Retrieve_sb->trigger();
    QVERIFY(!note.isEmpty());
    QVERIFY(waitCursor);
    QCOMPARE(noteWhileFilling, QString("Retrieving obligations…"));
    QCOMPARE(clicks, 0);
    QVERIFY(h.f->prompter->messages.isEmpty());
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QVERIFY(w.BusyNote->text().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
  }

  // The README's walk-through, as a new user does it: sandbox, a test user, retrieval from the
  // Retrieval tab, a filed return viewed.
  void readmeWalkThrough() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sb->trigger();
    QCOMPARE(w.currentTab(), 5);
    QVERIFY(!w.Retrieve_sb->isEnabled());
    w.create_sb->trigger();
    QCOMPARE(w.messagePanel(), QString(" Create User Success "));
    h.browser->userId = w.Test_User->text();
    h.browser->password = w.Test_Pass->text();
    h.f->userSelectsTab(0);
    QVERIFY(w.Retrieve_sb->isEnabled());
    w.Retrieve_sb->trigger();
    QCOMPARE(h.browser->runs, 1);
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QVERIFY(!w.Token_Array[0][2].isEmpty());
    QTreeWidgetItem *filed = w.FObligation->topLevelItem(0);
    QCOMPARE(w.FObligation_Array[AbsoluteIndex(filed)][4], QString("F"));
    w.FObligation->setCurrentItem(filed);
    w.ViewVATReturnPB->trigger();
    QCOMPARE(h.browser->runs, 1); // the retrieval's sign-in serves the view
    QCOMPARE(w.messagePanel(), QString(" View VAT Return Success "));
    QCOMPARE(w.currentTab(), 2);
    for (QLineEdit *b : w.vBox) QVERIFY(b->text().startsWith("GBP"));
    QVERIFY(!w.Retrieve_DTF->text().isEmpty());
  }

  // Retrieving with another tab on screen still uses and fills the Retrieval tab's sign-in.
  void retrievalUsesItsOwnSignInFromAnyTab() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.selectTab(4);
    w.Retrieve1->trigger();
    QCOMPARE(h.browser->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QVERIFY(!w.Token_Array[0][2].isEmpty());
    QVERIFY(w.Token_Array[1][2].isEmpty()); // the filing's sign-in is not the retrieval's
    QCOMPARE(w.messagePanel(), kFullSuccess);
  }

  // Tokens last four hours: an expired one is refreshed once and the view retried, with the dates
  // and period key of the obligation still there for the retry.
  void viewWithAnExpiredToken() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.Retrieve_sb->trigger();
    QTreeWidgetItem *filed = w.FObligation->topLevelItem(0);
    const auto row = w.FObligation_Array[AbsoluteIndex(filed)];
    QCOMPARE(row[4], QString("F"));
    w.Token_Array[0][2] = "expired-access-token";
    w.Clear1Click();
    w.FObligation->setCurrentItem(filed);
    w.ViewVATReturnPB->trigger();
    const QStringList out = lines(w);
    QCOMPARE(h.browser->runs, 0);
    QCOMPARE(int(out.count("Trying to Refresh Token")), 1);
    QCOMPARE(int(out.count("Step3 Get Return Failed")), 1);
    QCOMPARE(w.messagePanel(), QString(" View VAT Return Success "));
    QCOMPARE(w.PeriodKey3->text(), row[1]);
    QCOMPARE(w.Retrieve_DTF->text(), IsoDateToDisplay(row[2]));
    QCOMPARE(w.Retrieve_DTR->text(), IsoDateToDisplay(row[5]));
    const json filedReturn = h.returnOf(row[1]);
    for (int i = 0; i < 9; ++i)
      QCOMPARE(w.vBox[i]->text(), FormatAmount(JsonText(filedReturn.at(kBoxMembers[i])), QLocale("en_GB")));
  }

  // Answers the program cannot read: a sentence on the panel, hint nodes back, the run goes on.
  void unreadableAnswers_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("named"); // what the terminal's details name
    QTest::newRow("obligations not JSON") << "/obligations" << "<html>busy</html>" << "obligations" << "FObligation" << "not JSON";
    QTest::newRow("obligations without the array") << "/obligations" << R"({"items":[]})" << "obligations" << "FObligation"
                                                   << "no \"obligations\"";
    QTest::newRow("obligation without its due date")
        << "/obligations" << R"({"obligations":[{"periodKey":"18A1","start":"2017-01-01","end":"2017-03-31","status":"O"}]})"
        << "obligations" << "FObligation" << "Obligation 1 has no \"due\"";
    QTest::newRow("obligation date not YYYY-MM-DD")
        << "/obligations" << R"({"obligations":[{"periodKey":"18A1","start":"01-01-2017","end":"2017-03-31","due":"2017-05-07","status":"O"}]})"
        << "obligations" << "FObligation" << "\"start\" is not a date (YYYY-MM-DD)";
    QTest::newRow("liability amount not a number")
        << "/liabilities"
        << R"({"liabilities":[{"type":"VAT Return Debit Charge","originalAmount":"lots","due":"2017-03-08"}]})"
        << "liabilities" << "Liabilities" << "\"originalAmount\" is not a number";
    QTest::newRow("payment amount null") << "/payments" << R"({"payments":[{"amount":null,"received":"2017-02-11"}]})"
                                         << "payments" << "Payments" << "\"amount\" is not a number";
  }
  void unreadableAnswers() {
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(QString, what);
    QFETCH(QString, tree);
    QFETCH(QString, named);
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    QVERIFY(h.sim.addFault(path, 200, 1, body));
    w.Retrieve_sb->trigger();
    const QString sentence = "HMRC sent an answer this program cannot read: " + what;
    QVERIFY2(w.messagePanel().contains(sentence), qPrintable(w.messagePanel()));
    QVERIFY(lines(w).filter(sentence + " - ").size() == 1); // the details stay in the terminal
    QVERIFY2(lines(w).filter(sentence + " - ").join('\n').contains(named), qPrintable(lines(w).filter(sentence).join('\n')));
    auto *t = w.findChild<QTreeWidget *>(tree);
    QCOMPARE(topTexts(t).mid(1), (QStringList{"Right Click to Select Options", "or Drag N Drop Spreadsheet"}));
    // every call of the run was made, and the others filled their trees
    QCOMPARE(int(lines(w).filter(QRegularExpression(" URI: .*/(obligations|liabilities|payments)\\?")).size()), 3);
    for (QTreeWidget *other : {w.FObligation, w.Liabilities, w.Payments})
      if (other != t) QVERIFY(other->topLevelItem(0)->text(0).contains(QRegularExpression("^(Obligation|Liability|Payment) 1$")));
    QVERIFY(h.f->prompter->messages.isEmpty());
  }

  // An answer over the size limit is refused as unreadable; the terminal says why.
  void oversizedAnswerIsRefused() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.ResetRESTComponentsToDefaults(); // the frame exists from here on
    w.session().frame().maxBodyBytes = 4000;       // the program's limit is 10 MB; a small one keeps the test light
    QVERIFY(h.sim.addFault("/payments", 200, 1, R"({"payments":[)" + QString(5000, ' ') + "]}"));
    w.Retrieve_sb->trigger();
    QVERIFY(w.messagePanel().endsWith("HMRC sent an answer this program cannot read: payments"));
    QVERIFY(w.Memo1->toPlainText().contains("Answer refused: the answer is larger than"));
    QCOMPARE(topTexts(w.Payments).mid(1), (QStringList{"Right Click to Select Options", "or Drag N Drop Spreadsheet"}));
  }

  void viewOfAReturnMissingABox() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.Retrieve_sb->trigger();
    QTreeWidgetItem *filed = w.FObligation->topLevelItem(0);
    const QString key = w.FObligation_Array[AbsoluteIndex(filed)][1];
    QVERIFY(h.sim.addFault("/returns/" + QUrl::toPercentEncoding(key), 200, 1,
                           R"({"periodKey":"x","vatDueSales":"1.00"})"));
    w.FObligation->setCurrentItem(filed);
    w.ViewVATReturnPB->trigger();
    QCOMPARE(w.messagePanel(), QString("HMRC sent an answer this program cannot read: return"));
    QVERIFY(!h.f->prompter->messages.contains("Select an Item"));
    for (QLineEdit *b : w.vBox) QCOMPARE(b->text(), QString("GBP0.00"));
    QVERIFY(!w.Print_sb->isEnabled());
  }

  // A range the authority refuses is never sent; the message says what to change.
  void refusedRangesAreNotSent_data() {
    QTest::addColumn<int>("fromDaysAgo");
    QTest::addColumn<int>("toDaysAgo");
    QTest::addColumn<QString>("says");
    QTest::newRow("reversed") << 10 << 20 << "set From on or before To";
    QTest::newRow("400 days") << 400 << 0 << "at most 366 days";
  }
  void refusedRangesAreNotSent() {
    QFETCH(int, fromDaysAgo);
    QFETCH(int, toDaysAgo);
    QFETCH(QString, says);
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    w.From_Date1->setDate(QDate::currentDate().addDays(-fromDaysAgo));
    w.To_Date1->setDate(QDate::currentDate().addDays(-toDaysAgo));
    w.Clear1Click();
    // Pressed with the picker still in focus: no exit handler ran.
    w.Retrieve_sb->trigger();
    QCOMPARE(h.f->prompter->messages.size(), 1);
    QVERIFY2(h.f->prompter->messages[0].contains(says), qPrintable(h.f->prompter->messages[0]));
    QCOMPARE(w.messagePanel(), h.f->prompter->messages[0]);
    QVERIFY(!w.Memo1->toPlainText().contains("URI: "));
  }

  // Several failed calls: the panel counts them and names each with its reason.
  void severalFailuresAreCounted() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    const QString range = R"({"code":"INVALID_DATE_RANGE","message":"Invalid date range, must be 366 days or less"})";
    QVERIFY(h.sim.addFault("/liabilities", 400, 1, range));
    QVERIFY(h.sim.addFault("/payments", 400, 1, range));
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(),
             QString("2 of 3 calls failed: liabilities (date range), payments (date range) - see Terminal"));
    QCOMPARE(w.Status_Array[0], w.messagePanel());

    // One failure keeps its own text, with the authority's words.
    QVERIFY(h.sim.addFault("/payments", 400, 1, range));
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(),
             QString("View VAT Payments Failed - Bad Request: Invalid date range, must be 366 days or less"));
  }

  // A probe address that does not answer is not yet a lost connection: HMRC itself is tried.
  void probeFallsBackToTheAuthority() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    const QString dead = QStringLiteral("http://127.0.0.1:%1/").arg(freePort());
    h.f->settings->setValue("network", "probe_url", dead);
    w.ResetRESTComponentsToDefaults();
    w.Retrieve_sb->trigger();
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QVERIFY(w.Memo1->toPlainText().contains("The connection probe " + dead + " did not answer, but HMRC at " +
                                            h.sim.baseUrl() + " did"));
    QVERIFY(h.f->prompter->messages.isEmpty());

    // Neither answers: the message names both addresses and the setting.
    const QString deadBase = QStringLiteral("http://127.0.0.1:%1/").arg(freePort());
    w.session().config().baseUrl = deadBase;
    w.Retrieve_sb->trigger();
    QCOMPARE(h.f->prompter->messages.size(), 1);
    const QString m = h.f->prompter->messages[0];
    QVERIFY(m.startsWith("No Internet Detected"));
    QVERIFY2(m.contains(dead) && m.contains(deadBase) && m.contains("[network] probe_url"), qPrintable(m));
  }

  // An agent's client list in the real window, driven from the keyboard and with clicks queued as
  // the platform delivers them: the clients kept in the settings, a client added by typing, one
  // sign-in for every client (the sign-in window opens once), one table of what is due, soonest
  // first and the overdue marked, a client who has not authorised the agent named with what to do,
  // and Enter on a row opens that client's obligation on the Submit tab, still signed in.
  void agentClientListAndDueTable() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    const json b = h.sim.createTestUser(), stranger = h.sim.createTestUser();
    const QString vrnA = QString::fromStdString(h.user["vrn"]), vrnB = QString::fromStdString(b["vrn"]),
                  vrnC = QString::fromStdString(stranger["vrn"]);
    const json agent = h.sim.createTestAgent();
    QVERIFY(h.sim.authoriseAgent(agent, {vrnA, vrnB}));
    h.browser->userId = QString::fromStdString(agent["userId"]);
    h.browser->password = QString::fromStdString(agent["password"]);
    // The first client is not the business shown on User Settings, and has not authorised the agent.
    SaveClients(w.settings(), {{vrnC, "Cedar Bakery Ltd", ""}, {vrnA, "Alpha Joinery Ltd", ""}});
    // Forty days on: last month's period is overdue, the running quarter is not.
    h.f->fixtureClock->moment = QDateTime::currentDateTime().addDays(40);

    auto click = [](QWidget *button) {
      QueuePlatformClick(button->window()->windowHandle(), button->mapTo(button->window(), button->rect().center()));
    };
    h.f->userSelectsTab(3);
    w.Settings_UserType->setFocus();
    QTest::keyClick(w.Settings_UserType, Qt::Key_Down);
    QCOMPARE(w.settings().value("user", "type"), QString("agent"));
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    click(w.Clients_pb);
    QDialog *list = nullptr;
    QTRY_VERIFY((list = w.findChild<QDialog *>("ClientList")) && list->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(list));
    auto *clients = list->findChild<QTableWidget *>("ClientTable");
    auto *due = list->findChild<QTableWidget *>("DueTable");
    QCOMPARE(clients->rowCount(), 2);
    QCOMPARE(clients->accessibleName(), QString("Clients"));
    QCOMPARE(due->accessibleName(), QString("Due"));

    // A third client, typed: its VAT number goes into the settings with the others.
    click(list->findChild<QPushButton *>("AddClient"));
    QTRY_COMPARE(clients->rowCount(), 3);
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != clients);
    QTest::keyClicks(QApplication::focusWidget(), vrnB);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(int(LoadClients(w.settings()).size()), 3);
    QCOMPARE(LoadClients(w.settings())[2].vrn, vrnB);

    click(list->findChild<QPushButton *>("RetrieveAll"));
    QTRY_VERIFY_WITH_TIMEOUT(due->rowCount() > 0, 30000);
    QCOMPARE(h.browser->runs, 1); // one sign-in served both clients
    QCOMPARE(due->rowCount(), 4);  // two open periods each of A and B; none of C
    const QString summary = list->findChild<QLabel *>("DueSummary")->text();
    QVERIFY2(summary.contains(vrnC) && summary.contains("has not authorised you as their agent"), qPrintable(summary));
    QDate previous;
    int overdue = 0;
    for (int r = 0; r < due->rowCount(); ++r) {
      const QDate d = QDate::fromString(due->item(r, 4)->text(), "dd-MM-yyyy");
      QVERIFY(d.isValid() && (!previous.isValid() || previous <= d));
      previous = d;
      const bool late = due->item(r, 5)->text().toInt() < 0;
      QCOMPARE(due->item(r, 6)->text(), QString(late ? "Overdue" : "Open"));
      QCOMPARE(due->item(r, 0)->font().bold(), late);
      overdue += late;
      QVERIFY(due->item(r, 0)->text().contains(vrnA) || due->item(r, 0)->text().contains(vrnB));
    }
    QCOMPARE(overdue, 2);
    QVERIFY(due->item(0, 0)->text() == "Alpha Joinery Ltd (" + vrnA + ")" || due->item(0, 0)->text() == vrnB);

    // Enter on the first (overdue) row: that client's period on the Submit tab.
    const QString client = due->item(0, 0)->text().contains(vrnA) ? vrnA : vrnB;
    const QString from = due->item(0, 2)->text(), to = due->item(0, 3)->text();
    due->setFocus();
    due->setCurrentCell(0, 0);
    QTest::keyClick(due, Qt::Key_Return);
    QTRY_COMPARE(w.currentTab(), 1);
    QVERIFY(!list->isVisible());
    QCOMPARE(w.Settings_VAT->text(), client);
    QCOMPARE(w.Submit_DTF->text(), from);
    QCOMPARE(w.Submit_DTT->text(), to);
    QVERIFY(!w.PeriodKey2->text().isEmpty());
    QCOMPARE(w.Token_Array[0][0], QString("2")); // the agent's sign-in serves this client too
    QCOMPARE(h.browser->runs, 1);
  }

  // A click queued by the platform while a run waits is dropped, not replayed after the run.
  void clickQueuedDuringARunStartsNoSecondRun() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    QVERIFY(h.sim.addFault("/obligations", 0, 1, {}, 1500));
    QWidget *button = w.ToolBar1->widgetForAction(w.Retrieve_sb);
    QVERIFY(button);
    QWindow *window = w.windowHandle();
    QVERIFY(window);
    const QPointF local = button->mapTo(&w, button->rect().center());
    bool queued = false;
    QTimer::singleShot(300, this, [&] {
      QueuePlatformClick(window, local);
      queued = true;
    });
    w.Retrieve_sb->trigger();
    QVERIFY(queued);
    // Whatever input is still waiting is delivered now, after the run.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QCOMPARE(int(lines(w).filter(QRegularExpression(" URI: .*/obligations\\?")).size()), 1);
    QCOMPARE(w.messagePanel(), kFullSuccess);
  }

  // At HMRC's pace the obligations are usable one round trip after Retrieve: while the run's later
  // calls are paced and on their way, a right-click on an obligation opens its menu, and Submit
  // from it runs as soon as the call in flight is answered; the busy state and Stop stay until the
  // run ends, and a click on a control that still waits says it was ignored.
  void obligationsTakeInputWhileTheRunGoesOn() {
    Harness h({"--latency", "150"});
    QVERIFY(h.start());
    TForm2 &w = h.w();
    w.settings().setValue("network", "rate", "3");
    h.signedIn();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *stop = w.findChild<QPushButton *>("StopButton");
    QVERIFY(stop);
    QWindow *window = w.windowHandle();
    auto callsSoFar = [&] { return int(lines(w).filter(QRegularExpression(" URI: ")).size()); };

    struct Seen {
      bool at = false, running = false, stopShown = false;
      int calls = 0;
      QString note;
    };
    Seen menu, submit, ignored;
    bool clicked = false;
    connect(w.PopupMenu1, &QMenu::aboutToShow, this, [&] {
      menu = {true, BusyRun::running(w), stop->isVisible(), callsSoFar(), w.BusyNote->text()};
      // Chosen from the menu while the next call waits for its answer.
      QTimer::singleShot(0, this, [&] {
        w.PopupMenu1->hide();
        w.SubmitVATPB->trigger();
        submit.note = w.BusyNote->text();
      });
    });
    connect(w.PeriodKey2, &QLineEdit::textChanged, this, [&] {
      if (!submit.at) submit = {true, BusyRun::running(w), stop->isVisible(), callsSoFar(), submit.note};
    });
    bool queued = false;
    connect(w.FObligation->model(), &QAbstractItemModel::rowsInserted, this, [&] {
      if (queued) return;
      queued = true;
      QTimer::singleShot(0, this, [&] {
        QTreeWidgetItem *open = nullptr;
        for (int i = 0; i < w.FObligation->topLevelItemCount() && !open; ++i) {
          const auto &row = w.FObligation_Array[AbsoluteIndex(w.FObligation->topLevelItem(i))];
          if (row[4] == "O" && QDate::fromString(row[3], Qt::ISODate) < QDate::currentDate()) open = w.FObligation->topLevelItem(i);
        }
        QVERIFY(open);
        const QPoint at = w.FObligation->visualItemRect(open).center();
        const QPointF local = w.FObligation->viewport()->mapTo(&w, at);
        connect(w.FObligation, &QTreeWidget::itemClicked, this, [&] { clicked = true; }, Qt::SingleShotConnection);
        QueuePlatformClick(window, local);
        QueuePlatformClick(window, local, Qt::RightButton);
        // A control the run still holds: the click is dropped, and the note says so.
        const QPointF vat = w.ToolBar1->widgetForAction(w.Retrieve_sb)->mapTo(&w, QPoint(4, 4));
        QueuePlatformClick(window, vat);
        QTimer::singleShot(0, this, [&] { ignored = {true, BusyRun::running(w), stop->isVisible(), callsSoFar(), w.BusyNote->text()}; });
      });
    });
    w.Retrieve_sb->trigger();
    const int calls = callsSoFar();

    QVERIFY(clicked);
    QVERIFY(menu.at);
    QVERIFY(menu.running && menu.stopShown);
    QVERIFY2(menu.calls < calls, qPrintable(QString("menu after %1 of %2 calls").arg(menu.calls).arg(calls)));
    QVERIFY(!menu.note.isEmpty());
    QVERIFY(submit.at);
    QVERIFY2(submit.note.contains("Submit VAT Return follows once HMRC has answered"), qPrintable(submit.note));
    QVERIFY2(submit.calls < calls, qPrintable(QString("submit after %1 of %2 calls").arg(submit.calls).arg(calls)));
    QVERIFY(!w.PeriodKey2->text().isEmpty());
    QVERIFY(ignored.at && ignored.running);
    QVERIFY2(ignored.note.contains("only the retrieval trees take input"), qPrintable(ignored.note));
    // The run went on to its end, and its busy state ended with it.
    QVERIFY2(lines(w).filter(QRegularExpression(" URI: .*/payments\\?")).size() == 1, qPrintable(w.Memo1->toPlainText()));
    QVERIFY(w.BusyNote->text().isEmpty());
    QVERIFY(!stop->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(h.f->prompter->messages.isEmpty());
  }

  // The busy note's Stop button ends a slow run as if no answer had come, and no further call is made.
  void stopEndsASlowRun() {
    Harness h;
    QVERIFY(h.start());
    TForm2 &w = h.w();
    h.signedIn();
    QVERIFY(h.sim.addFault("/obligations", 0, 1, {}, 8000));
    auto *stop = w.findChild<QPushButton *>("StopButton");
    QVERIFY(stop);
    bool shown = false;
    QTimer::singleShot(300, this, [&] {
      shown = stop->isVisible() && stop->isEnabled();
      QTest::mouseClick(stop, Qt::LeftButton);
    });
    QElapsedTimer t;
    t.start();
    w.Retrieve_sb->trigger();
    QVERIFY(shown);
    QVERIFY(t.elapsed() < 6000);
    QVERIFY(lines(w).contains("Stopped by the user"));
    QCOMPARE(int(lines(w).filter(QRegularExpression(" URI: .*/(liabilities|payments)\\?")).size()), 0);
    QCOMPARE(w.messagePanel(), QString("Retrieval stopped by the user"));
    QVERIFY(!stop->isVisible());

    // Stopped again: said again, however often it happens.
    w.Memo1->clear();
    QVERIFY(h.sim.addFault("/obligations", 0, 1, {}, 8000));
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      // Once the slow call is on its way (the button stays for the whole run, its probe included).
      if (!stop->isVisible() || !w.session().frame().executing()) return;
      poll.stop();
      QTest::mouseClick(stop, Qt::LeftButton);
    });
    poll.start(100);
    w.Retrieve_sb->trigger();
    QVERIFY2(lines(w).contains("Stopped by the user"), qPrintable(w.Memo1->toPlainText()));
  }

  void datePickers_data() {
    QTest::addColumn<QString>("picker");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QDate>("fromAfter");
    QTest::addColumn<QDate>("toAfter");
    const QDate today(2024, 6, 15);
    QTest::newRow("from after to moves to") << "from" << QDate(2024, 5, 1) << QDate(2024, 4, 1) << QDate(2024, 5, 1) << QDate(2024, 5, 1);
    QTest::newRow("from in the future") << "from" << QDate(2024, 7, 1) << QDate(2024, 6, 1) << today << today;
    QTest::newRow("from within range") << "from" << QDate(2024, 3, 1) << QDate(2024, 6, 1) << QDate(2024, 3, 1) << QDate(2024, 6, 1);
    QTest::newRow("to before from moves from") << "to" << QDate(2024, 5, 1) << QDate(2024, 4, 1) << QDate(2024, 4, 1) << QDate(2024, 4, 1);
    QTest::newRow("to in the future") << "to" << QDate(2024, 3, 1) << QDate(2025, 1, 1) << QDate(2024, 3, 1) << today;
    QTest::newRow("both in the future") << "to" << QDate(2024, 8, 1) << QDate(2024, 9, 1) << today << today;
  }
  void datePickers() {
    QFETCH(QString, picker);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QDate, fromAfter);
    QFETCH(QDate, toAfter);
    WindowFixture f({}, {}, QDateTime(QDate(2024, 6, 15), QTime(12, 0)));
    f.start();
    f->From_Date1->setMaximumDate(QDate(2100, 1, 1));
    f->To_Date1->setMaximumDate(QDate(2100, 1, 1));
    f->From_Date1->setDate(from);
    f->To_Date1->setDate(to);
    emit (picker == "from" ? f->From_Date1 : f->To_Date1)->editingFinished();
    QCOMPARE(f->From_Date1->date(), fromAfter);
    QCOMPARE(f->To_Date1->date(), toAfter);
  }
};

QTEST_MAIN(RetrievalWindow)
#include "tst_retrieval_window.moc"
