// The window among the desktop's other windows, driven through the window system's input queue
// as a person drives it: message boxes above the window they speak for, context menus and
// default buttons from the keyboard, the window's place kept per screen, read-only boxes readable
// in light and dark themes, and the printed copies' names, receipts and marks.
#include <QCheckBox>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QToolBar>
#include <QtTest>

#include "app/Desktop.h"
#include "app/QtPrompter.h"
#include "app/submission/Conform.h"
#include "app/submission/Reports.h"
#include "common/PlatformInput.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/Filing.h"
#include "engine/TokenStore.h"

namespace {
// Waits (bounded) until `find` returns a widget, running the event loop meanwhile.
template <class F> auto waitFor(F find, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  auto w = find();
  while (!w && t.elapsed() < ms) {
    QTest::qWait(20);
    w = find();
  }
  return w;
}

void clickButton(QPushButton *b) {
  QueuePlatformClick(b->window()->windowHandle(), QPointF(b->mapTo(b->window(), b->rect().center())));
}

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x35, 0x35, 0x35), base(0x2a, 0x2a, 0x2a), text(0xee, 0xee, 0xee), dim(0x7f, 0x7f, 0x7f);
  for (auto g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::Window, window);
    p.setColor(g, QPalette::WindowText, text);
    p.setColor(g, QPalette::Base, base);
    p.setColor(g, QPalette::Text, text);
    p.setColor(g, QPalette::Button, window);
    p.setColor(g, QPalette::ButtonText, text);
  }
  p.setColor(QPalette::Disabled, QPalette::Window, window);
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x55, 0x55, 0x55));
  p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
  return p;
}
} // namespace

class DesktopCitizen : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { QApplication::setStyle(QStyleFactory::create("Fusion")); }

  // "Open Release Page" with no browser: the box saying so is the update manager's, above it and
  // answerable, and Enter closes it (the click that once went nowhere).
  void messageBoxAboveItsWindow() {
    SimServer sim{{"--update-version", "3.18.0"}};
    QVERIFY(sim.start());
    QTemporaryDir dir;
    auto settings = std::make_shared<Settings>(dir.filePath("NELD.ini"));
    settings->setValue("update", "url", sim.baseUrl() + "update/NELD.inf");
    settings->setValue("network", "probe_url", sim.baseUrl());
    settings->setValue("oauth", "redirect_uri", SimServer::freeRedirect());
    settings->setValue("journal", "file", dir.filePath("journal.jsonl"));
    settings->setValue("keyring", "backend", "file");
    settings->setValue("keyring", "file", dir.filePath("secrets"));
    auto prompter = std::make_shared<QtPrompter>();
    FormEnvironment env;
    env.prompter = prompter;
    env.settings = settings;
    env.splash = std::make_shared<RecordingSplash>();
    env.openUrl = [](const QUrl &) { return false; };
    TForm2 w(env);
    prompter->setParent(&w);
    // The wizard and the box run their own event loops: a poll drives them as a person would,
    // one step each, and notes what it saw.
    QPointer<QWidget> wizard;
    QPointer<QMessageBox> box;
    bool clicked = false, answered = false, wizardOnTop = true, boxOnTop = true;
    QWidget *boxParent = nullptr, *wizardSeen = nullptr;
    bool transientOk = false;
    QString boxText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget *m = QApplication::activeModalWidget();
      if (!m || !m->isVisible() || QApplication::activeWindow() != m) return;
      if (!clicked && m->objectName() == "WebUpdateWizard1") {
        wizard = m;
        wizardSeen = m;
        wizardOnTop = m->windowFlags() & Qt::WindowStaysOnTopHint;
        clicked = true;
        clickButton(m->findChild<QPushButton *>("OpenReleasePB"));
      } else if (clicked && !answered && qobject_cast<QMessageBox *>(m)) {
        box = qobject_cast<QMessageBox *>(m);
        boxText = box->text();
        boxParent = box->parentWidget();
        transientOk = wizard && box->windowHandle()->transientParent() == wizard->windowHandle();
        boxOnTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
        answered = true;
        QueuePlatformKey(box->windowHandle(), Qt::Key_Return);
      }
    });
    poll.start(20);
    w.FormCreate();
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(answered && !QApplication::activeModalWidget(), 20000);
    poll.stop();
    QVERIFY(!wizardOnTop);
    QVERIFY2(boxText.startsWith("The release page could not be opened"), qPrintable(boxText));
    QVERIFY(wizardSeen);
    QCOMPARE(boxParent, wizardSeen);
    QVERIFY(transientOk);
    QVERIFY(!boxOnTop);
    QVERIFY(wizard.isNull()); // the box answered, the wizard went on and closed
  }

  // Shift+F10 and the Menu key open the menu of the focused tree or terminal.
  void contextMenusFromTheKeyboard_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::newRow("obligations, Shift+F10") << "FObligation" << 0 << "PopupMenu1" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("obligations, Menu key") << "FObligation" << 0 << "PopupMenu1" << int(Qt::Key_Menu) << 0;
    QTest::newRow("payments, Shift+F10") << "Payments" << 0 << "PopupMenu5" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("terminal, Shift+F10") << "Memo1" << 4 << "PopupMenu7" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("terminal, Menu key") << "Memo1" << 4 << "PopupMenu7" << int(Qt::Key_Menu) << 0;
  }
  void contextMenusFromTheKeyboard() {
    QFETCH(QString, control);
    QFETCH(int, tab);
    QFETCH(QString, menu);
    QFETCH(int, key);
    QFETCH(int, mods);
    WindowFixture f;
    TForm2 &w = f.start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.userSelectsTab(tab);
    auto *target = w.findChild<QWidget *>(control);
    auto *popup = w.findChild<QMenu *>(menu);
    QVERIFY(target && popup);
    target->setFocus(Qt::TabFocusReason);
    if (auto *tree = qobject_cast<QTreeWidget *>(target)) tree->setCurrentItem(tree->topLevelItem(1));
    QVERIFY(!popup->isVisible());
    QueuePlatformKey(w.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(mods));
    QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
    // at the focused row, inside the tree
    if (auto *tree = qobject_cast<QTreeWidget *>(target)) {
      QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
      QVERIFY(tree->viewport()->rect().contains(tree->viewport()->mapFromGlobal(popup->pos())));
    }
    popup->hide();
  }

  // Enter presses the declaration's Submit once the box is ticked, and Cancel when Cancel has the
  // keyboard; before the tick Enter files nothing.
  void declarationEnter_data() {
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("focus"); // the control that has the keyboard when Enter is pressed
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ticked, Enter") << true << "ConfirmCB" << true;
    QTest::newRow("ticked, Enter on Submit") << true << "SubmitPB" << true;
    QTest::newRow("not ticked, Enter") << false << "ConfirmCB" << false;
    QTest::newRow("ticked, Enter on Cancel") << true << "BitBtn2" << false;
  }
  void declarationEnter() {
    QFETCH(bool, tick);
    QFETCH(QString, focus);
    QFETCH(bool, accepted);
    const bool onCancel = focus == "BitBtn2";
    WindowFixture f;
    TForm2 &w = f.start();
    TForm1 dialog(&w, Filing{});
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.ConfirmCB->setFocus(Qt::TabFocusReason);
    if (tick) {
      QueuePlatformKey(dialog.windowHandle(), Qt::Key_Space, Qt::NoModifier, " ");
      QTRY_VERIFY(dialog.ConfirmCB->isChecked());
    }
    // Tab moves the keyboard on, as a person would reach the button
    for (int tabs = 0; tabs < 20 && QApplication::focusWidget()->objectName() != focus; ++tabs) {
      const QWidget *before = QApplication::focusWidget();
      QueuePlatformKey(dialog.windowHandle(), Qt::Key_Tab);
      QTRY_VERIFY(QApplication::focusWidget() != before);
    }
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QueuePlatformKey(dialog.windowHandle(), Qt::Key_Return);
    if (accepted || onCancel) QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 5000);
    else QTest::qWait(200); // the key has been taken: nothing may have happened
    QCOMPARE(w.Accept, accepted);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.isVisible(), !accepted && !onCancel);
  }

  // The declaration fits the screen (a scaled or small one): what does not fit scrolls, and the
  // keyboard brings every control into view.
  void declarationFitsTheScreen() {
    WindowFixture f;
    TForm2 &w = f.start();
    TForm1 dialog(&w, Filing{});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect room = dialog.screen()->availableGeometry();
    QVERIFY2(dialog.width() <= room.width() && dialog.height() <= room.height(),
             qPrintable(QString("%1x%2 on %3x%4").arg(dialog.width()).arg(dialog.height()).arg(room.width()).arg(room.height())));
    // the confirm box, reached from the keyboard, is in view
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.ConfirmCB->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(dialog.rect().contains(QRect(dialog.ConfirmCB->mapTo(&dialog, QPoint(0, 0)), dialog.ConfirmCB->size())));
    // and nothing of the text is cut: the declaration box keeps its designed room
    QVERIFY(dialog.Declaration->height() >= 150);
  }

  // The window comes back where it was on the same screen; a place that no longer fits is not
  // taken, and the window is then centred on the screen, no larger than it.
  void geometryKeptPerScreen_data() {
    // In parts of the screen's room, so the cases hold at every scale factor.
    QTest::addColumn<QRectF>("part");
    QTest::addColumn<bool>("restored");
    QTest::newRow("fits") << QRectF(0.02, 0.02, 0.95, 0.9) << true;
    QTest::newRow("off the screen") << QRectF(6, 5, 0.95, 0.9) << false;
    QTest::newRow("larger than the screen") << QRectF(0, 0, 5, 5) << false;
  }
  void geometryKeptPerScreen() {
    QFETCH(QRectF, part);
    QFETCH(bool, restored);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect place(screen.x() + int(part.x() * screen.width()), screen.y() + int(part.y() * screen.height()),
                      int(part.width() * screen.width()), int(part.height() * screen.height()));
    WindowFixture f;
    {
      TForm2 &w = f.start();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      w.setGeometry(place);
      QTRY_COMPARE(w.geometry(), place);
      QueuePlatformClose(w.windowHandle());
      QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    }
    FormEnvironment env;
    env.prompter = f.prompter;
    env.settings = f.settings;
    env.splash = f.splash;
    TForm2 again(env);
    again.FormCreate();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    if (restored) {
      QCOMPARE(again.geometry(), place);
    } else {
      // the whole window, frame included, once it has been fitted after showing
      QTRY_VERIFY(screen.contains(again.frameGeometry()));
      const QRect g = again.frameGeometry();
      QVERIFY2(screen.contains(g), qPrintable(QString("%1,%2 %3x%4 on %5x%6").arg(g.x()).arg(g.y()).arg(g.width())
                                                 .arg(g.height()).arg(screen.width()).arg(screen.height())));
      QVERIFY(qAbs(again.frameGeometry().center().x() - screen.center().x()) <= 1);
    }
  }

  // The pages fit a small screen: the window can be made 1024 x 600 (and smaller) without the
  // labels of the boxes being cut, since the pages scroll.
  void fitsASmallScreen() {
    WindowFixture f;
    TForm2 &w = f.start();
    QVERIFY(w.minimumSizeHint().width() <= 1024 && w.minimumSizeHint().height() <= 600);
    w.resize(1024, 600);
    f.userSelectsTab(1);
    QTRY_COMPARE(w.size(), QSize(1024, 600));
    // every box label shows its whole text (wrapped or scrolled, never cut)
    for (QLabel *l : w.PageControl1->widget(1)->findChildren<QLabel *>()) {
      if (!l->isVisibleTo(w.PageControl1->widget(1)) || l->text().isEmpty()) continue;
      QVERIFY2(l->height() >= l->heightForWidth(l->width()) || !l->wordWrap(), qPrintable(l->text()));
    }
  }

  // Read-only and disabled boxes keep the contrast of ordinary text, in a light and a dark theme.
  void readOnlyBoxesReadable_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void readOnlyBoxesReadable() {
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    if (dark) QApplication::setPalette(darkPalette());
    else QApplication::setPalette(QApplication::style()->standardPalette());
    WindowFixture f;
    TForm2 &w = f.start();
    // as after a workbook was read: the business details are fixed
    for (QLineEdit *e : {w.Settings_Name, w.Settings_Address1, w.Settings_PostCode}) {
      e->setText("Acme Ltd");
      e->setEnabled(false);
    }
    TForm1 declaration(&w, Filing{});
    QStringList poor;
    int checked = 0;
    for (QWidget *top : {static_cast<QWidget *>(&w), static_cast<QWidget *>(&declaration)}) {
      for (QLineEdit *e : top->findChildren<QLineEdit *>()) {
        if (!e->isReadOnly() && e->isEnabled()) continue;
        const QPalette::ColorGroup g = e->isEnabled() ? QPalette::Active : QPalette::Disabled;
        const double ratio = desktop::contrastRatio(e->palette().color(g, QPalette::Text), e->palette().color(g, QPalette::Base));
        ++checked;
        if (ratio < 4.5) poor << QString("%1 %2").arg(e->objectName()).arg(ratio, 0, 'f', 2);
      }
    }
    QApplication::setPalette(before);
    QVERIFY(checked > 20);
    QVERIFY2(poor.isEmpty(), qPrintable(poor.join(", ")));
  }

  // The settings dialog from the terminal's menu: plain settings go to the file, secrets to the
  // keyring (never the file, never shown back), the credentials apply at once and the rest is
  // said to wait for a restart.
  void settingsDialogWritesFileAndKeyring() {
    WindowFixture f;
    TForm2 &w = f.start();
    QAction *open = nullptr;
    for (QAction *a : w.PopupMenu7->actions())
      if (a->objectName() == "Settings1") open = a;
    QVERIFY(open);
    QString placeholderBefore;
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      placeholderBefore = d.findChild<QLineEdit *>("Setting_live_client_secret")->placeholderText();
      d.findChild<QLineEdit *>("Setting_live_client_id")->setText("my-client-id");
      d.findChild<QLineEdit *>("Setting_live_client_secret")->setText("my-secret-value");
      d.findChild<QLineEdit *>("Setting_update_url")->setText("http://127.0.0.1:9/NELD.inf");
      d.findChild<QLineEdit *>("Setting_network_rate")->setText("2");
      return int(QDialog::Accepted);
    });
    open->trigger();
    QCOMPARE(placeholderBefore, QString("not set"));
    QFile ini(f.settings->filePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY(text.contains("client_id = my-client-id") || text.contains("client_id=my-client-id"));
    QVERIFY(!text.contains("my-secret-value"));
    QCOMPARE(Settings(f.settings->filePath()).value("update", "url"), QString("http://127.0.0.1:9/NELD.inf"));
    QCOMPARE(Settings(f.settings->filePath()).value("network", "rate"), QString("2"));
    TokenStore kept(TokenStore::OptionsFrom(*f.settings));
    QCOMPARE(kept.read(TokenStore::Key("live", QString(), "client_secret")), QString("my-secret-value"));
    // applied at once
    QCOMPARE(w.session().config().clientId, QString("my-client-id"));
    QCOMPARE(w.session().config().clientSecret, QString("my-secret-value"));
    // told what waits for a restart, and nothing secret
    QCOMPARE(f.prompter->messages.size(), 1);
    const QString told = f.prompter->messages[0];
    QVERIFY2(told.contains("started again: ") && told.contains("[update] url") && told.contains("[network] rate"), qPrintable(told));
    QVERIFY(!told.section("started again", 1).contains("client_id"));
    QVERIFY(!told.contains("my-secret-value") && !w.Memo1->toPlainText().contains("my-secret-value"));

    // Opened again: the secret is not shown back, only that one is kept.
    QString secretText, placeholderAfter;
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      secretText = d.findChild<QLineEdit *>("Setting_live_client_secret")->text();
      placeholderAfter = d.findChild<QLineEdit *>("Setting_live_client_secret")->placeholderText();
      return int(QDialog::Rejected);
    });
    open->trigger();
    QCOMPARE(secretText, QString());
    QVERIFY(placeholderAfter.startsWith("kept in the keyring"));
    QCOMPARE(f.prompter->messages.size(), 1); // cancelled: nothing said, nothing written
  }

  // Saving the settings dialog reads the credentials afresh, and the sign-in held stays: it was
  // made for the same business (or agent) in the same mode.
  void settingsDialogKeepsTheSignIn_data() {
    QTest::addColumn<bool>("agent");
    QTest::newRow("business") << false;
    QTest::newRow("agent") << true;
  }
  void settingsDialogKeepsTheSignIn() {
    QFETCH(bool, agent);
    WindowFixture f({}, [&](Settings &s) { s.setValue("user", "type", agent ? "agent" : "business"); });
    TForm2 &w = f.start();
    w.Settings_VAT->setText("123456789");
    w.Token_Array[0] = {"2", QString(), "access-1", "refresh-1"};
    QAction *open = nullptr;
    for (QAction *a : w.PopupMenu7->actions())
      if (a->objectName() == "Settings1") open = a;
    QVERIFY(open);
    f.prompter->dialogs.enqueue([&](QDialog &d) {
      d.findChild<QLineEdit *>("Setting_live_client_id")->setText("my-client-id");
      return int(QDialog::Accepted);
    });
    open->trigger();
    QCOMPARE(w.session().config().clientId, QString("my-client-id"));
    QCOMPARE(w.session().agent(), agent);
    QCOMPARE(w.session().config().vrn, QString("123456789"));
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QCOMPARE(w.Token_Array[0][3], QString("refresh-1"));
    QVERIFY2(!w.Memo1->toPlainText().contains("Signed out"), qPrintable(w.Memo1->toPlainText()));
  }

  // A viewed return's copy: the journal's receipt, or plainly that it was not filed here; the copy
  // of a return just filed prints its figures as the viewed copy does; sandbox copies carry the mark.
  void printedCopies() {
    WindowFixture f;
    TForm2 &w = f.start();
    w.Settings_VAT->setText("999900001");
    w.Retrieve_DTF->setText("01-01-2026");
    w.Retrieve_DTT->setText("31-01-2026");
    w.PeriodKey3->setText("26A1");
    w.vBox[0]->setText("GBP1,250.40");
    const ReturnCopy viewed = viewedReturnCopy(w);
    QCOMPARE(viewed.Rec_ID, QString("Not filed from this computer"));
    QCOMPARE(viewed.fileName(), QString("VAT-return-999900001-26A1.pdf"));

    Filing filing;
    filing.vrn = "999900001";
    filing.periodKey = "26A1";
    filing.periodEnd = "31-01-2026";
    filing.figures.pence = {125040, 0, 125040, 31015, 94025, 1234500, 155000, 0, 0};
    w.Declared_Filing = filing;
    const ReturnCopy filed = submittedReturnCopy(w);
    QCOMPARE(filed.Box[0], QString("GBP1,250.40"));
    QCOMPARE(filed.Box[5], QString("GBP12,345.00"));
    QCOMPARE(filed.fileName(), QString("VAT-return-999900001-26A1.pdf"));

    // The save dialog opens in the documents folder with that name.
    f.prompter->dialogs.enqueue([](QDialog &d) {
      for (QAction *a : d.findChildren<QAction *>())
        if (a->objectName() == "SavePdf") a->trigger();
      return int(QDialog::Rejected);
    });
    w.Report_Submission();
    QCOMPARE(f.prompter->suggestedFiles.size(), 1);
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = QFileInfo(docs).isDir() ? docs : QDir::homePath();
    QCOMPARE(f.prompter->suggestedFiles[0], QDir(folder).filePath("VAT-return-999900001-26A1.pdf"));

    // The sandbox mark crosses the middle of the page, large, in red.
    ReturnCopy sandbox = filed;
    sandbox.Sandbox = true;
    QCOMPARE(sandbox.fileName(), QString("VAT-return-999900001-26A1-sandbox.pdf"));
    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("NELD_KEEP_PAGES"));
    if (!dir.autoRemove()) qDebug() << "pages in" << dir.path();
    for (const auto &[copy, name] : {std::pair{filed, QString("live")}, std::pair{sandbox, QString("sandbox")}}) {
      QVERIFY(saveReturnCopyPdf(copy, dir.filePath(name + ".pdf")));
      QProcess p;
      p.start("pdftoppm", {"-r", "20", "-png", "-singlefile", dir.filePath(name + ".pdf"), dir.filePath(name)});
      QVERIFY(p.waitForFinished(30000));
    }
    auto reddish = [](const QImage &img, double fx, double fy) {
      int n = 0;
      for (int dx = -6; dx <= 6; ++dx)
        for (int dy = -6; dy <= 6; ++dy) {
          const QColor c = img.pixelColor(int(img.width() * fx) + dx, int(img.height() * fy) + dy);
          if (c.red() > c.green() + 30 && c.red() > c.blue() + 30) ++n;
        }
      return n;
    };
    const QImage live(dir.filePath("live.png")), marked(dir.filePath("sandbox.png"));
    QVERIFY(!live.isNull() && !marked.isNull());
    int redLive = 0, redMarked = 0;
    for (double t : {0.3, 0.4, 0.5, 0.6, 0.7}) {
      redLive += reddish(live, t, t);
      redMarked += reddish(marked, 1 - t, t); // the mark rises from bottom left to top right
    }
    QCOMPARE(redLive, 0);
    QVERIFY2(redMarked > 20, qPrintable(QString::number(redMarked)));
  }
};

QTEST_MAIN(DesktopCitizen)
#include "tst_desktop_citizen.moc"
