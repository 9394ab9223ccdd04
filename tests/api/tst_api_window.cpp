// The request frame, modes, fraud-prevention headers and the OAuth login, driven on the real
// window against the local simulator over loopback HTTP.
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "api/core/RestFrame.h"
#include "common/HttpLoginWindow.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/TokenStore.h"
#include "utils/utils.h"

namespace {
quint16 freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}
QStringList lines(TForm2 &w) { return w.Memo1->toPlainText().split('\n'); }
int indexOf(const QStringList &l, const QString &part, int from = 0) {
  for (int i = from; i < l.size(); ++i)
    if (l[i].contains(part)) return i;
  return -1;
}
} // namespace

class ApiWindowTest : public QObject {
  Q_OBJECT
  QString redirectUri;
  std::unique_ptr<SimServer> sim;
  nlohmann::ordered_json user;
  std::shared_ptr<HttpLoginWindow> loginWindow;
  std::unique_ptr<WindowFixture> f;

  void setUpSettings(Settings &s) {
    for (const char *g : {"live", "sandbox"}) {
      s.setValue(g, "base_url", sim->baseUrl());
      s.setValue(g, "client_id", SimServer::clientId());
      s.setValue(g, "client_secret", SimServer::clientSecret());
      s.setValue(g, "server_token", SimServer::serverToken());
    }
    s.setValue("oauth", "redirect_uri", redirectUri);
    s.setValue("network", "probe_url", sim->baseUrl());
  }
  TForm2 &startWindow(std::function<void(Settings &)> extra = {}) {
    loginWindow = std::make_shared<HttpLoginWindow>();
    loginWindow->userId = QString::fromStdString(user.value("userId", std::string()));
    loginWindow->password = QString::fromStdString(user.value("password", std::string()));
    f = std::make_unique<WindowFixture>(
        QStringList{}, [&](Settings &s) { setUpSettings(s); if (extra) extra(s); }, QDateTime(), loginWindow);
    TForm2 &w = f->start();
    w.Settings_VAT->setText(QString::fromStdString(user.value("vrn", std::string())));
    return w;
  }
  // The whole terminal and the log hold no token of row 0 whole.
  void verifyNoWholeToken(TForm2 &w, const QStringList &secrets) {
    const QString text = w.Memo1->toPlainText();
    QFile log(DiagLogPath());
    const QString logText = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    for (const QString &s : secrets) {
      if (s.isEmpty()) continue;
      QVERIFY2(!text.contains(s), qPrintable("terminal shows a secret: " + s));
      QVERIFY2(!logText.contains(s), qPrintable("log holds a secret: " + s));
    }
  }

private slots:
  void initTestCase() {
    redirectUri = QStringLiteral("http://localhost:%1").arg(freePort());
    sim = std::make_unique<SimServer>(QStringList{"--redirect-uri", redirectUri});
    QVERIFY2(sim->start(), sim->stderrLog().constData());
    user = sim->createTestUser();
    QVERIFY(user.contains("userId"));
  }
  void cleanup() { f.reset(); }

  void loginRefreshAndCall() {
    TForm2 &w = startWindow();
    w.Debug = true;
    QCOMPARE(w.Step1_GetCode("read:vat"), 0);
    QCOMPARE(w.Token_Array[0][0], QString("1"));
    const QString code = w.Token_Array[0][1];
    QVERIFY(!code.isEmpty());
    QVERIFY(loginWindow->reported.last().startsWith(redirectUri));
    QVERIFY(w.Memo1->toPlainText().contains(" Step1 Request Authorisation Success"));

    QCOMPARE(w.Step2_GetToken("read:vat"), 0);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QCOMPARE(w.loginPanel(), QString("Logged On"));
    const QString access = w.Token_Array[0][2], refresh = w.Token_Array[0][3];
    QVERIFY(!access.isEmpty() && !refresh.isEmpty());
    QCOMPARE(w.AToken->text(), access);
    QVERIFY(w.Memo1->toPlainText().contains(" Step 2 Exchange Authorisation Code For Access Token Success"));

    // the token opens the user's data
    TForm2::ApiCall call;
    call.path = "organisations/vat/{vrn}/obligations";
    call.scope = "read:vat";
    call.token = access;
    call.query = {{"from", QDate::currentDate().addDays(-360).toString(Qt::ISODate)},
                  {"to", QDate::currentDate().toString(Qt::ISODate)}};
    call.diagPrefix = "Step3_VAT_Obligations - $404";
    QVERIFY2(w.callApi(call) == 200, w.responseBody().constData());
    QVERIFY(w.responseBody().contains("obligations"));

    // manual refresh
    w.Refresh_sbClick();
    QCOMPARE(w.messagePanel(), QString(" Step 2 Refresh Authorisation Code For Access Token Success"));
    QVERIFY(w.Token_Array[0][2] != access);
    QVERIFY(!w.Token_Array[0][3].isEmpty());
    QVERIFY(w.Memo1->toPlainText().contains("Token and Flow Control Set Manually;"));
    QVERIFY(w.Memo1->toPlainText().contains(access.left(4) + "****" + access.right(4)));

    // the spent refresh token is refused (and no other program kept a renewal): row 0 logs off
    w.Token_Array[0][3] = refresh;
    w.session().forgetKeptSignIn();
    QCOMPARE(w.Step2_RefreshToken("read:vat"), 1);
    QCOMPARE(w.Token_Array[0][0], QString("0"));
    QVERIFY(w.Token_Array[0][2].isEmpty());
    QVERIFY(w.AToken->text().isEmpty());
    QCOMPARE(w.Status_Array[0], QString(" Step 2 Refresh Authorisation Code For Access Token Failed"));

    w.Token_Array[0][2] = access;
    w.Token_Array[0][3] = refresh;
    w.ShowTokens1Click();
    QVERIFY(w.Memo1->toPlainText().contains("Access Token: " + access.left(4) + "****" + access.right(4)));
    verifyNoWholeToken(w, {code, access, refresh, SimServer::clientSecret()});
  }

  // Sign-in in the system browser: the loopback server takes the code and closes the window.
  void loginThroughSystemBrowser() {
    TForm2 &w = startWindow();
    loginWindow->viaSystemBrowser = true;
    QCOMPARE(w.Step1_GetCode("read:vat"), 0);
    QVERIFY(loginWindow->closeRequested);
    QVERIFY(loginWindow->lastPage.contains("Sign-in complete"));
    QCOMPARE(w.Step2_GetToken("read:vat"), 0);
  }

  // A refusal or an answer of another sign-in ends the sign-in window at once, and the user is
  // told why (terminal and message); no code is taken.
  void codeNotTaken_data() {
    QTest::addColumn<QString>("decision");
    QTest::addColumn<bool>("forgeState");
    QTest::addColumn<QString>("said");
    QTest::newRow("refused by the user") << "deny" << false
                                         << "The sign-in was refused: access was not granted to this program (access_denied).";
    QTest::newRow("state of another sign-in") << "grant" << true << "belongs to another sign-in";
  }
  void codeNotTaken() {
    QFETCH(QString, decision);
    QFETCH(bool, forgeState);
    QFETCH(QString, said);
    TForm2 &w = startWindow();
    loginWindow->decision = decision;
    if (forgeState)
      loginWindow->tamper = [](const QUrl &u) {
        QString s = u.toString(QUrl::FullyEncoded);
        s.replace(QRegularExpression("state=[^&]*"), "state=forged");
        return QUrl::fromEncoded(s.toLatin1());
      };
    w.selectTab(1);
    QCOMPARE(w.Step1_GetCode("write:vat"), 1);
    QCOMPARE(w.Token_Array[1][0], QString("0"));
    QVERIFY(w.Token_Array[1][1].isEmpty());
    QCOMPARE(w.messagePanel(), QString(" Step1 Request Authorisation Failed"));
    QCOMPARE(w.Status_Array[1], QString(" Step1 Request Authorisation Failed"));
    // the window closed on the answer, without loading the return address
    QVERIFY(loginWindow->reported.last().startsWith(redirectUri));
    QVERIFY(!loginWindow->lastPage.contains("An error has occurred while obtaining key"));
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY2(f->prompter->messages[0].contains(said), qPrintable(f->prompter->messages[0]));
    QVERIFY(w.Memo1->toPlainText().contains(said));
  }

  void tokenAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("refresh");
    QTest::newRow("other member order, pretty-printed")
        << 200
        << "{\n  \"scope\" : \"read:vat\",\n  \"refresh_token\" : \"rrrr1111rrrr2222\",\n  \"expires_in\" : 14400,\n"
           "  \"access_token\" : \"aaaa1111aaaa2222\",\n  \"token_type\" : \"bearer\"\n}"
        << "aaaa1111aaaa2222" << "rrrr1111rrrr2222";
    QTest::newRow("refused code") << 400 << "{\"error\":\"invalid_grant\",\"error_description\":\"code is invalid\"}"
                                  << "" << "";
    QTest::newRow("server error") << 500 << R"({"code":"INTERNAL_SERVER_ERROR","message":"Internal server error"})"
                                  << "" << "";
    QTest::newRow("rate limit") << 429 << R"({"code":"MESSAGE_THROTTLED_OUT","message":"Too many requests"})" << "" << "";
    QTest::newRow("a gateway's page") << 502 << "<html><body><h1>Bad gateway</h1></body></html>" << "" << "";
  }
  void tokenAnswers() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, access);
    QFETCH(QString, refresh);
    // What the user is told of a failed exchange: the status and HMRC's own code and words.
    const QString said = status == 400   ? "answered 400 Bad Request with invalid_grant: code is invalid"
                         : status == 500 ? "answered 500 Internal Server Error with INTERNAL_SERVER_ERROR: Internal server error"
                         : status == 429 ? "answered 429 Too Many Requests with MESSAGE_THROTTLED_OUT: Too many requests"
                                         : "answered 502 Bad Gateway with a page that is not JSON";
    TForm2 &w = startWindow();
    w.selectTab(1);
    QCOMPARE(w.Step1_GetCode("write:vat"), 0);
    QVERIFY(sim->addFault("oauth/token", status, 1, body));
    QCOMPARE(w.Step2_GetToken("write:vat"), access.isEmpty() ? 1 : 0);
    QCOMPARE(w.Token_Array[1][2], access);
    QCOMPARE(w.Token_Array[1][3], refresh);
    if (access.isEmpty()) {
      QCOMPARE(w.Token_Array[1][0], QString("0"));
      QVERIFY(w.Token_Array[1][1].isEmpty());
      QCOMPARE(w.messagePanel(), QString(" Step 2 Exchange Authorisation Code For Access Token Failed"));
      QCOMPARE(f->prompter->messages.size(), 1);
      QVERIFY2(f->prompter->messages[0].contains(said), qPrintable(f->prompter->messages[0]));
      QVERIFY(w.Memo1->toPlainText().contains(said));
    } else {
      // The filing sign-in belongs to row 1 only: the Retrieval tab holds no token and stays logged off.
      QCOMPARE(w.Token_Array[1][0], QString("2"));
      QCOMPARE(w.Token_Array[0][0], QString("0"));
      QVERIFY(w.Token_Array[0][2].isEmpty());
      QCOMPARE(w.loginPanel(), QString("Logged On")); // tab 1 is on screen
      w.selectTab(0);
      w.PageControl1Change();
      QCOMPARE(w.loginPanel(), QString("Logged Off"));
    }
  }

  void records404() {
    TForm2 &w = startWindow();
    w.Clear1Click();
    TForm2::ApiCall call;
    call.path = "no/such/{VRN}/resource";
    call.token = "t";
    QCOMPARE(w.callApi(call), 404);
    QCOMPARE(w.responseStatusText(), QString("Not Found"));
    const QStringList l = lines(w);
    // protocol-error record, then the after-execute record
    QCOMPARE(l[0], QString(" "));
    QVERIFY(l[1].endsWith(" Not Found"));
    QVERIFY(l[2].contains("MATCHING_RESOURCE_NOT_FOUND"));
    QCOMPARE(l[3], QString(" "));
    const int uri = indexOf(l, " URI: ");
    QVERIFY(uri > 4);
    QCOMPARE(l[uri - 1], QString(" "));
    QCOMPARE(l[uri + 1], QString(" "));
    const QString vrn = w.Settings_VAT->text();
    QVERIFY(l[uri].contains(" URI: " + sim->baseUrl() + "no/such/" + vrn + "/resource Execution time: "));
    QVERIFY(QRegularExpression("Execution time: \\d+ms$").match(l[uri]).hasMatch());
    QVERIFY(indexOf(l, "Content-Type=application/json", uri) > uri);
    QVERIFY(indexOf(l, "  \"code\": \"MATCHING_RESOURCE_NOT_FOUND\",", uri) > uri);
    QCOMPARE(w.responseHeader("content-type"), QString("application/json"));
  }

  void vatNumberIsOnePathSegment() {
    TForm2 &w = startWindow();
    w.Settings_VAT->setText("123 456/789");
    TForm2::ApiCall call;
    call.path = "no/{vrn}/x";
    call.token = "t";
    w.callApi(call);
    QVERIFY(w.Memo1->toPlainText().contains(sim->baseUrl() + "no/123%20456%2F789/x "));
  }

  void statusZeroWhenServerGone() {
    TForm2 &w = startWindow();
    auto other = std::make_unique<SimServer>();
    QVERIFY(other->start());
    w.session().config().baseUrl = other->baseUrl();
    TForm2::ApiCall call;
    call.path = "no/such/resource";
    call.token = "t";
    QCOMPARE(w.callApi(call), 404);
    other.reset();
    QCOMPARE(w.callApi(call), 0);
    QVERIFY(!w.responseStatusText().isEmpty());
    QVERIFY(w.responseBody().isEmpty());
    QVERIFY(w.responseHeaderLines().isEmpty());
  }

  // A return port taken by another program is said when a sign-in starts (the window holds the
  // port only while a sign-in waits, so nothing is said at start-up), with the port and the setting
  // to change; the sign-in window still completes.
  void takenRedirectPortIsReported() {
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    const QString taken = QStringLiteral("http://localhost:%1").arg(other.serverPort());
    TForm2 &w = startWindow([&](Settings &s) { s.setValue("oauth", "redirect_uri", taken); });
    const QString port = QString::number(other.serverPort());
    QVERIFY(!w.Memo1->toPlainText().contains("port " + port));
    QCOMPARE(w.Step1_GetCode("read:vat"), 1); // the simulator knows another return address
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY(f->prompter->messages[0].contains("port " + port));
    QVERIFY(f->prompter->messages[0].contains("[oauth] redirect_uri"));
  }

  void missingCredentialStopsBeforeSending() {
    TForm2 &w = startWindow([](Settings &s) { s.setValue("live", "client_id", ""); });
    QCOMPARE(w.Step1_GetCode("read:vat"), 1);
    QCOMPARE(loginWindow->runs, 0);
    QCOMPARE(f->prompter->messages.size(), 1);
    QVERIFY(f->prompter->messages[0].contains("[live] client_id"));
    QVERIFY(f->prompter->messages[0].contains("NELD_LIVE_CLIENT_ID"));
  }

  void modeSwitch() {
    // Live and sandbox with credentials and addresses of their own, so a switch that kept the
    // wrong set would show.
    TForm2 &w = startWindow([](Settings &s) {
      s.setValue("live", "base_url", "http://127.0.0.1:9/live/");
      s.setValue("live", "client_id", "live-client");
    });
    QCOMPARE(w.session().config().clientId, QString("live-client"));
    QCOMPARE(w.session().frame().auth.tokenEndpoint, QString("http://127.0.0.1:9/live/oauth/token"));
    auto *mark = w.findChild<QLabel *>("SandboxMark");
    QVERIFY(mark);
    QVERIFY(!mark->isVisible());
    const QString caption = w.windowTitle();
    w.addLine("kept");
    f->prompter->answers.enqueue(Prompter::Answer::Cancel);
    w.HMRC_sbClick();
    QVERIFY(!w.development);
    QVERIFY(!w.PageControl1->isTabVisible(5));
    QCOMPARE(w.windowTitle(), caption);
    QVERIFY(w.Memo1->toPlainText().contains("kept"));
    QCOMPARE(f->prompter->questions.last(), QString("Do You Want To Use The HMRC Developers Site?"));

    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    QVERIFY(w.development);
    QVERIFY(w.PageControl1->isTabVisible(5));
    QCOMPARE(w.currentTab(), 5);
    QCOMPARE(w.windowTitle(), caption + " - SANDBOX TEST");
    QCOMPARE(lines(w), (QStringList{"", "******************* Gov Test Mode Selected ***************************", ""}));
    QVERIFY(w.Refresh_sb->isEnabled() && w.create_sb->isEnabled() && w.Export_sb->isEnabled());
    QVERIFY(!w.Header_pb->isEnabled() && !w.Save_sb->isEnabled() && !w.Print_sb->isEnabled());
    QCOMPARE(w.loginPanel(), QString("Logged Off"));
    QCOMPARE(w.session().frame().auth.tokenEndpoint, sim->baseUrl() + "oauth/token");
    QCOMPARE(w.session().config().clientId, SimServer::clientId());
    // The marks stay for as long as the mode does, window activations included: another window
    // takes the focus, then this one is activated again (which runs FormActivate, resetting Version).
    {
      QWidget other;
      other.show();
      other.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&other));
      w.Version.clear();
      w.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&w));
      QCOMPARE(w.Version, GetAppVersion());
    }
    QCOMPARE(w.windowTitle(), caption + " - SANDBOX TEST");
    QVERIFY(mark->isVisible());
    QCOMPARE(mark->text(), QString("SANDBOX"));

    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    QCOMPARE(f->prompter->questions.last(), QString("Do You Want To Use The HMRC Live Site?"));
    QVERIFY(!w.development);
    QVERIFY(!w.PageControl1->isTabVisible(5));
    QCOMPARE(w.currentTab(), 0);
    QCOMPARE(w.windowTitle(), caption);
    QCOMPARE(lines(w), (QStringList{"", "******************* Live Mode Selected ***************************", ""}));
    QVERIFY(!w.Refresh_sb->isEnabled() && !w.create_sb->isEnabled() && !w.Header_pb->isEnabled());
    QVERIFY(!mark->isVisible());
    QCOMPARE(w.session().config().clientId, QString("live-client"));
    QCOMPARE(w.session().frame().auth.tokenEndpoint, QString("http://127.0.0.1:9/live/oauth/token"));
  }

  // Live -> sandbox -> live from the tab the switch leaves on screen: each time the toolbar is that
  // tab's, and the program's own tab changes (hiding the current tab included) run no tab rule.
  void toolbarAcrossModeSwitches() {
    TForm2 &w = startWindow();
    w.Debug = true;
    QFile::remove(DiagLogPath());
    const QStringList tab0{"Retrieve_sb"}, tab5{"Export_sb", "Refresh_sb", "create_sb"};
    auto toolbar = [&] {
      QStringList on;
      for (QAction *a : {w.Print_sb, w.Save_sb, w.create_sb, w.Header_pb, w.Refresh_sb, w.Export_sb, w.Import_sb,
                         w.Submit_sb, w.Clear_sb, w.Retrieve_sb})
        if (a->isEnabled()) on << a->objectName();
      if (w.Submit_pb->isEnabled()) on << "Submit_pb";
      on.sort();
      return on;
    };
    QCOMPARE(toolbar(), tab0);
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    QCOMPARE(w.currentTab(), 5);
    QCOMPARE(toolbar(), tab5); // the retrieve button is not the Gov-Test-Scenario tab's
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    QCOMPARE(w.currentTab(), 0);
    QCOMPARE(toolbar(), tab0);
    QVERIFY(w.Retrieve_sb->isEnabled());
    QFile log(DiagLogPath());
    const QString logText = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    QVERIFY2(!logText.contains("tab selected"), qPrintable(logText));
    w.Debug = false;
  }

  void headerTestInSandbox() {
    TForm2 &w = startWindow();
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    f->userSelectsTab(4);
    QVERIFY(w.Header_pb->isEnabled());
    w.Settings_Name->setText("Someone");
    w.Token_Array[0][0] = "2";
    w.AToken->setText("x");

    // cancelled: nothing cleared, nothing sent
    w.Header_pb->trigger();
    QCOMPARE(f->prompter->questions.last(), QString("This Will Clear All Settings!, Do You Want To Continue?"));
    QCOMPARE(w.Settings_Name->text(), QString("Someone"));
    QCOMPARE(w.AToken->text(), QString("x"));

    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.Header_pb->trigger();
    QVERIFY2(w.messagePanel() == " Fraud Header Test Success ", qPrintable(w.Memo1->toPlainText()));
    QCOMPARE(w.Status_Array[4], QString(" Fraud Header Test Success "));
    QVERIFY(w.Settings_Name->text().isEmpty());
    QVERIFY(w.AToken->text().isEmpty());
    QCOMPARE(w.Token_Array[0][0], QString("0"));
    const QStringList l = lines(w);
    QVERIFY(l.contains("OK 200"));
    // only the empty multi-factor header is questioned, and it is listed
    QVERIFY(indexOf(l, "Warning: POTENTIALLY_INVALID_HEADER - ") >= 0);
    QCOMPARE(indexOf(l, "Error: "), -1);
    QVERIFY(w.Memo1->toPlainText().contains("\"code\": \"POTENTIALLY_INVALID_HEADERS\""));
    // and HMRC's feedback on the latest calls, for the window's connection method
    QVERIFY2(indexOf(l, "HMRC's feedback on the latest calls") >= 0, qPrintable(l.join('\n')));
    QVERIFY(w.Memo1->toPlainText().contains("validation-feedback?connectionMethod=DESKTOP_APP_DIRECT"));
  }

  void headerTestInvalidVerdict() {
    TForm2 &w = startWindow();
    const QString body =
        "{\"specVersion\":\"3.1\",\"code\":\"INVALID_HEADERS\",\"message\":\"At least 1 header is invalid\","
        "\"errors\":[{\"code\":\"INVALID_HEADER\",\"message\":\"Value must not be empty\",\"headers\":"
        "[\"gov-client-local-ips\",\"gov-client-screens\"]}]}";
    QVERIFY(sim->addFault("fraud-prevention-headers/validate", 200, 1, body));
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.Header_pbClick();
    QCOMPARE(w.messagePanel(), QString(" Fraud Header Failed INVALID_HEADERS"));
    const QStringList l = lines(w);
    const int err = indexOf(l, "Error: INVALID_HEADER - Value must not be empty (gov-client-local-ips, gov-client-screens)");
    QVERIFY(err >= 0);
    QCOMPARE(l.mid(l.size() - 2), (QStringList{"Step3 Fraud Header Failed", "Operation Aborted"}));
  }

  // A retrieval in sandbox mode logs the Retrieval tab on through the sign-in pages.
  void retrievalRunLogsOn() {
    TForm2 &w = startWindow();
    w.Debug = true;
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    f->userSelectsTab(0);
    w.Settings_VAT->setText(QString::fromStdString(user.value("vrn", std::string())));
    w.Retrieve_sbClick();
    QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QCOMPARE(w.loginPanel(), QString("Logged On"));
    verifyNoWholeToken(w, {w.Token_Array[0][1], w.Token_Array[0][2], w.Token_Array[0][3]});
  }

  // neld-cli signs in (login, and login --write) while the window runs: the window's next sign-in
  // of either scope takes it from the kept store at once, without a sign-in window or a restart,
  // although the window had looked there before and found nothing. The return port is free
  // between sign-ins, so the tool's own sign-in could have used it.
  void signInKeptByAnotherProgramServesAtOnce() {
    TForm2 &w = startWindow();
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    f->userSelectsTab(0);
    const QString vrn = QString::fromStdString(user.value("vrn", std::string()));
    w.Settings_VAT->setText(vrn);
    loginWindow->decision = "deny";
    w.Retrieve_sbClick();
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("0"));
    {
      QTcpServer tool;
      QVERIFY2(tool.listen(QHostAddress::LocalHost, quint16(QUrl(redirectUri).port())), qPrintable(tool.errorString()));
    }

    const SimServer::Tokens read = sim->signIn(user, "read:vat", redirectUri);
    const SimServer::Tokens write = sim->signIn(user, "write:vat", redirectUri);
    TokenStore store(TokenStore::OptionsFrom(*f->settings));
    QVERIFY(store.write(TokenStore::Key("sandbox", vrn, "access_token"), read.access));
    QVERIFY(store.write(TokenStore::Key("sandbox", vrn, "refresh_token"), read.refresh));
    QVERIFY(store.write(TokenStore::Key("sandbox", vrn, "filing_access_token"), write.access));
    QVERIFY(store.write(TokenStore::Key("sandbox", vrn, "filing_refresh_token"), write.refresh));
    f->prompter->messages.clear();
    w.Retrieve_sbClick();
    QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QCOMPARE(w.Token_Array[0][3], read.refresh);
    QVERIFY(!w.FObligation_Array[0][1].isEmpty()); // the obligations came

    QCOMPARE(w.Step1_GetCode("write:vat"), 0);
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[1][0], QString("2"));
    QCOMPARE(w.Token_Array[1][3], write.refresh);
  }

  // HMRC's token service does not answer the renewal of a lapsed access token: the window keeps
  // the sign-in (in memory and in the store), asks for no fresh sign-in and says there was no
  // answer, as neld-cli does; the next retrieval renews it with the same refresh token.
  void unansweredRenewalKeepsTheSignIn() {
    TForm2 &w = startWindow();
    f->prompter->answers.enqueue(Prompter::Answer::Yes);
    w.HMRC_sbClick();
    f->userSelectsTab(0);
    const QString vrn = QString::fromStdString(user.value("vrn", std::string()));
    w.Settings_VAT->setText(vrn);
    w.Retrieve_sbClick();
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    const QString refresh = w.Token_Array[0][3];

    w.Token_Array[0][2] = "lapsed-access-token";
    QVERIFY(sim->addFault("/oauth/token", 503, 1));
    f->prompter->messages.clear();
    w.Retrieve_sbClick();
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QCOMPARE(w.Token_Array[0][3], refresh);
    QVERIFY2(w.messagePanel().contains("No answer"), qPrintable(w.messagePanel()));
    QCOMPARE(TokenStore(TokenStore::OptionsFrom(*f->settings)).read(TokenStore::Key("sandbox", vrn, "refresh_token")), refresh);

    w.Retrieve_sbClick();
    QCOMPARE(loginWindow->runs, 1);
    QCOMPARE(w.Token_Array[0][0], QString("2"));
    QVERIFY(w.Token_Array[0][3] != refresh); // renewed
  }

  void headerListingAndLog() {
    TForm2 &w = startWindow();
    w.Clear1Click();
    w.FPH1Click();
    const QStringList l = lines(w);
    QCOMPARE(l[1], QString("********************** Fraud Prevention Header **********************"));
    QCOMPARE(l[2], QString("This application provides the following fraud prevention information;"));
    const QStringList labels{"Gov-Client-Connection-Method: ", "Gov-Client-Device-ID: ", "Gov-Client-Local-IPs: ",
                             "Gov-Vendor-Version: ", "Gov-Vendor-License-IDs: ", "Gov-Client-MAC-Addresses: ",
                             "Gov-Client-Timezone: ", "Gov-Client-Screens: ", "Gov-Client-Window-Size: ",
                             "Gov-Client-Multi-Factor: ", "Gov-Client-User-Agent: ", "Gov-Client-User-IDs: ",
                             "Gov-Client-Local-IPs-Timestamp: ", "Gov-Vendor-Product-Name: "};
    for (int i = 0; i < labels.size(); ++i) QVERIFY2(l[3 + i].startsWith(labels[i]), qPrintable(l[3 + i]));
    QCOMPARE(l[17], QString(69, '*'));
    QCOMPARE(l[3], QString("Gov-Client-Connection-Method: DESKTOP_APP_DIRECT"));
    QVERIFY(!l[8].contains("%3A"));                       // MAC addresses shown with "-"
    QVERIFY(l[10].contains("scaling-factor=") && !l[10].contains('&'));
    QVERIFY(l[11].startsWith("Gov-Client-Window-Size: width=") && l[11].contains(" height="));
    QCOMPARE(l[12], QString("Gov-Client-Multi-Factor: "));
    // sent values keep the escapes; the device id is made once and kept
    const QString id = w.settings().value("device", "id");
    QCOMPARE(l[4], "Gov-Client-Device-ID: " + id);
    const QStringList log = w.headerLogLines();
    QCOMPARE(log.size(), 14);
    QVERIFY(log[5].startsWith("On Create - $00002 - Gov-Client-MAC-Addresses: "));
    QVERIFY(!log[5].mid(47).contains(':'));
    QCOMPARE(log[1], "On Create - $00002 - Gov-Client-Device-ID: " + id);
    QCOMPARE(log[13], QString("On Create - $00002 - Gov-Vendor-Product-Name: NELD"));
  }
};

QTEST_MAIN(ApiWindowTest)
#include "tst_api_window.moc"
