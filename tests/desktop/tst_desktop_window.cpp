// The window as a desktop user meets it: keys for every toolbar action, a status bar that screen
// readers can read, a printed page that never cuts a value, and a sign-in that outlives the run
// without ever being written in the clear.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include "app/SettingsDialog.h"
#include "app/api/ApiSupport.h"
#include "common/HttpLoginWindow.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/TokenStore.h"
#include "app/submission/Conform.h"
#include "app/submission/Reports.h"

using json = nlohmann::ordered_json;

namespace {
const QString kFullSuccess =
    QStringLiteral(" Retrieve VAT Obligations Success / Retrieve VAT Liabilities Success  / View VAT Payments Success");
const QString kRedirect = QStringLiteral("http://localhost:8093");

struct Word {
  QString text;
  double x0, y0, x1, y1; // millimetres inside the 10 mm margins
};
QList<Word> pdfWords(const QString &path) {
  QProcess p;
  p.start("pdftotext", {"-bbox", path, "-"});
  p.waitForFinished(30000);
  const QString html = QString::fromUtf8(p.readAllStandardOutput());
  static const QRegularExpression re(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  const double mm = 72.0 / 25.4;
  QList<Word> out;
  for (auto it = re.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    out << Word{m.captured(5).replace("&amp;", "&"), m.captured(1).toDouble() / mm - 10,
                m.captured(2).toDouble() / mm - 10, m.captured(3).toDouble() / mm - 10,
                m.captured(4).toDouble() / mm - 10};
  }
  return out;
}
} // namespace

class DesktopWindow : public QObject {
  Q_OBJECT
private slots:
  void everyToolbarActionHasAKey_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("Exit") << "ExitPB" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("Reset All") << "Reset_sb" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
    QTest::newRow("Retrieve") << "Retrieve_sb" << QKeySequence(Qt::Key_F5);
    QTest::newRow("Submit") << "Submit_sb" << QKeySequence(Qt::CTRL | Qt::Key_Return);
    QTest::newRow("Import") << "Import_sb" << QKeySequence(Qt::CTRL | Qt::Key_I);
    QTest::newRow("Clear") << "Clear_sb" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
    QTest::newRow("Print") << "Print_sb" << QKeySequence(Qt::CTRL | Qt::Key_P);
    QTest::newRow("Save") << "Save_sb" << QKeySequence(Qt::CTRL | Qt::Key_S);
    QTest::newRow("Sandbox switch") << "HMRC_sb" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
    QTest::newRow("Headers") << "Header_pb" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H);
    QTest::newRow("Test user") << "create_sb" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
    QTest::newRow("Export") << "Export_sb" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E);
    QTest::newRow("Refresh Token") << "Refresh_sb" << QKeySequence(Qt::CTRL | Qt::Key_F5);
    QTest::newRow("About") << "About_PB" << QKeySequence(Qt::Key_F1);
  }
  void everyToolbarActionHasAKey() {
    QFETCH(QString, action);
    QFETCH(QKeySequence, key);
    WindowFixture f;
    TForm2 &w = f.start();
    auto *a = w.findChild<QAction *>(action);
    QVERIFY(a);
    QVERIFY2(a->toolTip().endsWith("(" + key.toString(QKeySequence::NativeText) + ")"), qPrintable(a->toolTip()));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.userSelectsTab(3);
    // only the key is under test here, not what the action then does
    QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
    a->setEnabled(true);
    QSignalSpy fired(a, &QAction::triggered);
    w.Settings_VAT->clear();
    w.Settings_VAT->setFocus();
    QTest::keyClicks(w.Settings_VAT, "123"); // typing into a box, then the key without leaving it
    QTest::keySequence(w.Settings_VAT, key);
    QCOMPARE(fired.count(), 1);
    QCOMPARE(w.Settings_VAT->text(), QString("123"));
  }

  void toolbarIsReachableWithTab() {
    WindowFixture f;
    TForm2 &w = f.start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QWidget *exitButton = w.ToolBar1->widgetForAction(w.ExitPB);
    QWidget *resetButton = w.ToolBar1->widgetForAction(w.Reset_sb);
    QVERIFY(exitButton->focusPolicy() & Qt::TabFocus);
    exitButton->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), exitButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), resetButton);
    for (QAction *a : w.ToolBar1->actions())
      if (auto *b = qobject_cast<QToolButton *>(w.ToolBar1->widgetForAction(a)))
        QVERIFY2(b->focusPolicy() & Qt::TabFocus, qPrintable(a->objectName()));
    // Space on a focused button runs its action, as a click would
    QObject::disconnect(w.Reset_sb, &QAction::triggered, nullptr, nullptr);
    QSignalSpy reset(w.Reset_sb, &QAction::triggered);
    QTest::keyClick(resetButton, Qt::Key_Space);
    QCOMPARE(reset.count(), 1);
  }

  void statusBarIsReadAsShown() {
    WindowFixture f;
    TForm2 &w = f.start();
    auto name = [](QWidget *wd) { return QAccessible::queryAccessibleInterface(wd)->text(QAccessible::Name); };
    QCOMPARE(name(w.StatusPanel[1]), QString("Logged Off"));
    w.setLoginPanel("Logged On");
    QCOMPARE(name(w.StatusPanel[1]), QString("Logged On"));
    w.setMessagePanel(" Retrieve VAT Obligations Success");
    QCOMPARE(name(w.StatusPanel[2]).trimmed(), QString("Retrieve VAT Obligations Success"));
  }

  // Tab leaves the Terminal's text as it leaves any other control.
  void tabLeavesTheTerminal() {
    WindowFixture f;
    TForm2 &w = f.start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.selectTab(4);
    w.addLine("a line");
    w.Memo1->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), w.Memo1);
    QTest::keyClick(w.Memo1, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != w.Memo1);
    QVERIFY(!w.Memo1->toPlainText().contains(QLatin1Char('\t'))); // no tab typed into it
  }

  void controlsAreNamedByTheirLabels_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("user type") << "Settings_UserType" << "User Type";
    QTest::newRow("liabilities scenario") << "ComboBox4" << "Retrieve VAT Liabilities";
    QTest::newRow("payments scenario") << "ComboBox5" << "Retrieve VAT Payments";
    QTest::newRow("submission scenario") << "ComboBox2" << "Submit VAT";
    QTest::newRow("penalties scenario") << "Penalties_Scenario" << "Retrieve VAT Penalties";
    QTest::newRow("live client id") << "Setting_live_client_id" << "Live client ID";
    QTest::newRow("sandbox client secret") << "Setting_sandbox_client_secret" << "Sandbox client secret";
    QTest::newRow("sandbox address") << "Setting_sandbox_base_url" << "Sandbox API address";
    QTest::newRow("secrets file") << "Setting_keyring_file" << "Private file for secrets";
    QTest::newRow("journal") << "Setting_journal_file" << "Filing journal";
    QTest::newRow("redirect") << "Setting_oauth_redirect_uri" << "Redirect address";
  }
  // What a screen reader reads as a control's name is its label, never its current value nor the
  // settings file's group and key; a combo box's value is still its value.
  void controlsAreNamedByTheirLabels() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    WindowFixture f;
    TForm2 &w = f.start();
    SettingsDialog settings(w.settings(), &w);
    QWidget *widget = w.findChild<QWidget *>(control);
    if (!widget) widget = settings.findChild<QWidget *>(control);
    QVERIFY(widget);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(a);
    QCOMPARE(a->text(QAccessible::Name), name);
    if (auto *box = qobject_cast<QComboBox *>(widget)) {
      QCOMPARE(a->role(), QAccessible::ComboBox);
      box->setCurrentIndex(box->count() - 1);
      QCOMPARE(a->text(QAccessible::Value), box->currentText());
      QCOMPARE(a->text(QAccessible::Name), name);
    }
  }

  void declarationByKeyboard() {
    WindowFixture f;
    TForm2 &w = f.start();
    TForm1 dialog(&w, Filing{});
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.ConfirmCB->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog.ConfirmCB, Qt::Key_Space);
    QVERIFY(dialog.ConfirmCB->isChecked());
    QVERIFY(dialog.SubmitPB->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), dialog.SubmitPB);
    QTest::keyClick(dialog.SubmitPB, Qt::Key_Space);
    QVERIFY(w.Accept);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  void resetAndRefreshLookDifferent() {
    WindowFixture f;
    TForm2 &w = f.start();
    const QImage reset = w.Reset_sb->icon().pixmap(24).toImage();
    const QImage refresh = w.Refresh_sb->icon().pixmap(24).toImage();
    QVERIFY(!reset.isNull() && !refresh.isNull());
    QVERIFY(reset != refresh);
  }

  // Every value whole and inside its box, at the widest figures the authority accepts.
  void printedPageAtLargestAmounts() {
    ReturnCopy c;
    c.Company = "Worthington-Fotheringham Joinery Ltd";
    c.VAT = "GB999999973";
    c.Address1 = "Unit 12, Thistlewood Industrial Est.";
    c.Address2 = "Bradford Road";
    c.Address3 = "Cleckheaton";
    c.PostCode = "BD19 3TT";
    c.Period = "03 19";
    c.FromDT = "01-01-2019";
    c.ToDT = "31-03-2019";
    c.Pay = "07-05-2019";
    c.Rec_Date = "10-04-2019 10:11:12";
    c.Rec_ID = "RCPT-2019-0410-ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 4; ++i) c.Box[i] = "GBP-9,999,999,999,999.99";
    c.Box[4] = "GBP99,999,999,999.99";
    for (int i = 5; i < 9; ++i) c.Box[i] = "GBP-9,999,999,999,999.00";
    QTemporaryDir dir;
    const QString path = dir.filePath("page.pdf");
    QVERIFY(saveReturnCopyPdf(c, path));
    const QList<Word> words = pdfWords(path);
    QVERIFY(!words.isEmpty());
    struct Box {
      QString text;
      double x, y, w, h;
    };
    const int valueY[9] = {93, 101, 110, 120, 134, 144, 157, 169, 181};
    QList<Box> boxes = {{c.VAT, 131, 29, 50, 5},      {c.FromDT, 131, 45, 21, 5},   {c.ToDT, 131, 53, 21, 5},
                        {c.Pay, 131, 60, 21, 5},      {c.Rec_ID, 72, 242, 109, 5},  {"3TT", 0, 79, 80, 5},
                        {"Number:", 90, 29, 40, 6},   {"SUBMITTED:", 0, 230, 71, 6}, {"Thistlewood", 0, 60, 80, 5},
                        {"Electronicaly:", 90, 60, 40, 12}};
    for (int i = 0; i < 9; ++i) boxes << Box{c.Box[i], 151, double(valueY[i]), 30, 5};
    for (const Box &b : boxes) {
      bool inside = false;
      QStringList seen;
      for (const Word &wd : words) {
        if (wd.text != b.text) continue;
        seen << QString("%1..%2 x %3..%4").arg(wd.x0).arg(wd.x1).arg(wd.y0).arg(wd.y1);
        inside = inside || (wd.x0 >= b.x - 0.5 && wd.x1 <= b.x + b.w + 0.5 && wd.y0 >= b.y - 1 && wd.y1 <= b.y + b.h + 1);
      }
      QVERIFY2(inside, qPrintable(b.text + " not whole inside its box; found at " + seen.join(", ")));
    }
  }

  // One sign-in; the next run retrieves without the browser, with a good or an expired access token.
  void signInOutlivesTheRun_data() {
    QTest::addColumn<bool>("expired");
    QTest::newRow("access token still good") << false;
    QTest::newRow("access token expired") << true;
  }
  void signInOutlivesTheRun() {
    QFETCH(bool, expired);
    QTemporaryDir dir;
    const QString secrets = dir.filePath("secrets");
    SimServer sim{QStringList{"--redirect-uri", kRedirect}};
    QVERIFY(sim.start());
    const json user = sim.createTestUser();
    const QString vrn = QString::fromStdString(user.value("vrn", ""));
    auto setup = [&](Settings &s) {
      for (const char *mode : {"live", "sandbox"}) {
        s.setValue(mode, "base_url", sim.baseUrl());
        s.setValue(mode, "client_id", SimServer::clientId());
        s.setValue(mode, "client_secret", SimServer::clientSecret());
      }
      s.setValue("oauth", "redirect_uri", kRedirect);
      s.setValue("network", "probe_url", sim.baseUrl());
      s.setValue("keyring", "file", secrets);
    };
    QString access;
    {
      auto browser = std::make_shared<HttpLoginWindow>();
      browser->userId = QString::fromStdString(user.value("userId", ""));
      browser->password = QString::fromStdString(user.value("password", ""));
      WindowFixture f({}, setup, QDateTime(), browser);
      TForm2 &w = f.start();
      // the client secret left the settings file for the keyring
      QFile ini(f.settings->filePath());
      QVERIFY(ini.open(QIODevice::ReadOnly));
      QVERIFY(!ini.readAll().contains(SimServer::clientSecret().toUtf8()));
      QVERIFY(w.Memo1->toPlainText().contains("[live] client_secret was moved from"));
      w.Settings_VAT->setText(vrn);
      w.Retrieve_sb->trigger();
      QCOMPARE(browser->runs, 1);
      QCOMPARE(w.messagePanel(), kFullSuccess);
      access = w.Token_Array[0][2];
      QVERIFY(!access.isEmpty());
      QVERIFY(!w.Memo1->toPlainText().contains(access));
    }
    {
      TokenStore kept({TokenStore::Backend::File, secrets});
      QCOMPARE(kept.read(TokenStore::Key("live", vrn, "access_token")), access);
      QVERIFY(!kept.read(TokenStore::Key("live", vrn, "refresh_token")).isEmpty());
      QCOMPARE(kept.read(TokenStore::Key("live", QString(), "client_secret")), SimServer::clientSecret());
      if (expired) QVERIFY(kept.write(TokenStore::Key("live", vrn, "access_token"), "expired-token"));
    }
    auto browser = std::make_shared<HttpLoginWindow>();
    WindowFixture f({}, setup, QDateTime(), browser);
    TForm2 &w = f.start();
    QVERIFY(w.Memo1->toPlainText().indexOf(SimServer::clientSecret()) < 0);
    w.Settings_VAT->setText(vrn);
    w.Retrieve_sb->trigger();
    if (browser->runs) qDebug().noquote() << w.Memo1->toPlainText();
    QCOMPARE(browser->runs, 0);
    QCOMPARE(w.messagePanel(), kFullSuccess);
    QCOMPARE(w.loginPanel(), QString("Logged On"));
    if (expired) {
      // renewed with the kept refresh token, and the renewed pair kept for the next start
      QVERIFY(w.Memo1->toPlainText().contains("Step 2 Refresh Authorisation Code For Access Token Success"));
      TokenStore kept({TokenStore::Backend::File, secrets});
      QCOMPARE(kept.read(TokenStore::Key("live", vrn, "access_token")), w.Token_Array[0][2]);
      QVERIFY(w.Token_Array[0][2] != "expired-token");
    }
    // another business on this computer is not signed in by it
    w.Token_Array[0] = {"0", "", "", ""};
    w.Settings_VAT->setText("999999973");
    QVERIFY(!api::restoreSignIn(w));
    QCOMPARE(w.Token_Array[0][0], QString("0"));
  }
};

QTEST_MAIN(DesktopWindow)
#include "tst_desktop_window.moc"
