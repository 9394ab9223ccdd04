// The real sign-in window (Qt WebEngine, offscreen) against the simulator's sign-in pages.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <unistd.h>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include "common/SimServer.h"
#include "common/WindowFixture.h"

namespace {
quint16 freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

// Waits (event-driven, bounded) for the modal sign-in window and hands it to `drive`.
void whenLoginWindowOpens(std::function<void(QDialog *, QWebEngineView *)> drive) {
  auto *poll = new QTimer;
  auto *deadline = new QElapsedTimer;
  deadline->start();
  QObject::connect(poll, &QTimer::timeout, [poll, deadline, drive] {
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog && deadline->elapsed() < 20000) return;
    poll->stop();
    poll->deleteLater();
    delete deadline;
    if (!dialog) return;
    // Whatever happens, the window does not outlive the bound.
    QTimer::singleShot(90000, dialog, &QDialog::reject);
    drive(dialog, dialog->findChild<QWebEngineView *>("LoginView"));
  });
  poll->start(20);
}
} // namespace

class WebLoginTest : public QObject {
  Q_OBJECT
  QString redirectUri;
  std::unique_ptr<SimServer> sim;
  nlohmann::ordered_json user;

  std::unique_ptr<WindowFixture> window() {
    auto f = std::make_unique<WindowFixture>(QStringList{}, [this](Settings &s) {
      s.setValue("live", "base_url", sim->baseUrl());
      s.setValue("live", "client_id", SimServer::clientId());
      s.setValue("live", "client_secret", SimServer::clientSecret());
      s.setValue("oauth", "redirect_uri", redirectUri);
    });
    f->start();
    return f;
  }

private slots:
  void initTestCase() {
    redirectUri = QStringLiteral("http://localhost:%1").arg(freePort());
    sim = std::make_unique<SimServer>(QStringList{"--redirect-uri", redirectUri});
    QVERIFY2(sim->start(), sim->stderrLog().constData());
    user = sim->createTestUser();
    QVERIFY(user.contains("userId"));
  }

  void signInGrantAndExchange() {
    auto f = window();
    TForm2 &w = *f->window;
    QString title;
    const QString js = QString("document.getElementById('userId').value=%1;"
                               "document.getElementById('password').value=%2;"
                               "document.getElementById('signin').click();")
                           .arg(QString::fromStdString(nlohmann::json(user["userId"]).dump()),
                                QString::fromStdString(nlohmann::json(user["password"]).dump()));
    whenLoginWindowOpens([&title, js](QDialog *dialog, QWebEngineView *view) {
      title = dialog->windowTitle();
      if (!view) return dialog->reject();
      QObject::connect(view, &QWebEngineView::loadFinished, dialog, [view, js](bool) {
        const QString path = view->url().path();
        if (path.endsWith("/oauth/authorize"))
          view->page()->runJavaScript(js);
        else if (path.endsWith("/oauth/authorize/signin"))
          view->page()->runJavaScript("document.getElementById('grant').click();");
      });
    });
    QCOMPARE(w.Step1_GetCode("read:vat"), 0);
    QCOMPARE(title, QString("OAuth Web-Login"));
    QVERIFY(!w.Token_Array[0][1].isEmpty());
    QVERIFY(w.Memo1->toPlainText().contains(sim->baseUrl() + "oauth/authorize?response_type=code"));
    QVERIFY(!w.Memo1->toPlainText().contains(w.Token_Array[0][1]));
    QCOMPARE(w.Step2_GetToken("read:vat"), 0);
    QCOMPARE(w.loginPanel(), QString("Logged On"));
  }

  // The window says which site asks and why, and the keyboard starts in the page's first field.
  void windowSaysWhereAndWhy_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("why");
    QTest::newRow("retrieving") << "read:vat" << "permission to retrieve your VAT obligations";
    QTest::newRow("filing") << "write:vat" << "filing needs a permission of its own";
  }
  void windowSaysWhereAndWhy() {
    QFETCH(QString, scope);
    QFETCH(QString, why);
    auto f = window();
    TForm2 &w = *f->window;
    QString address, purpose, active;
    bool focusInPage = false;
    whenLoginWindowOpens([&](QDialog *dialog, QWebEngineView *view) {
      if (!view) return dialog->reject();
      QObject::connect(view, &QWebEngineView::loadFinished, dialog, [&, dialog, view](bool) {
        // After the window's own handler has put the keyboard in the page.
        QTimer::singleShot(0, dialog, [&, dialog, view] {
          address = dialog->findChild<QLineEdit *>("LoginAddress")->text();
          purpose = dialog->findChild<QLabel *>("LoginPurpose")->text();
          focusInPage = QApplication::focusWidget() && (QApplication::focusWidget() == view ||
                                                        view->isAncestorOf(QApplication::focusWidget()));
          view->page()->runJavaScript("document.activeElement ? document.activeElement.id : ''",
                                      [&, dialog](const QVariant &v) {
                                        active = v.toString();
                                        dialog->reject();
                                      });
        });
      });
    });
    QCOMPARE(w.Step1_GetCode(scope), 1); // closed without signing in
    QVERIFY2(address.startsWith(QUrl(sim->baseUrl()).host() + "  -  this computer"), qPrintable(address));
    QVERIFY2(purpose.contains(why), qPrintable(purpose));
    QVERIFY(focusInPage);
    QCOMPARE(active, QString("userId"));
  }

  // As root, with the web engine's sandbox left on as the program leaves it, the window is not
  // opened and the user is told why.
  void rootIsToldWhy() {
    if (::geteuid() != 0) QSKIP("needs root");
    const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    auto f = window();
    TForm2 &w = *f->window;
    const int rc = w.Step1_GetCode("read:vat");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
    QCOMPARE(rc, 1);
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY2(f->prompter->messages[0].startsWith("The sign-in window cannot run as root."), qPrintable(f->prompter->messages[0]));
    QVERIFY(w.Memo1->toPlainText().contains("cannot run as root"));
  }

  void escapeCloses() {
    auto f = window();
    TForm2 &w = *f->window;
    whenLoginWindowOpens([](QDialog *dialog, QWebEngineView *view) {
      if (!view) return dialog->reject();
      QObject::connect(view, &QWebEngineView::loadFinished, dialog,
                       [dialog](bool) { QTest::keyClick(dialog, Qt::Key_Escape); });
    });
    QCOMPARE(w.Step1_GetCode("read:vat"), 1);
    QCOMPARE(w.messagePanel(), QString(" Step1 Request Authorisation Failed"));
  }
};

int main(int argc, char **argv) {
  // Chromium's own sandbox cannot run as root in the test container.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-background-networking --disable-component-update");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  WebLoginTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "tst_api_weblogin.moc"
