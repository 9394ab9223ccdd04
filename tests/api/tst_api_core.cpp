// The widget-free parts of the API client: token reading, masking, the redirect check and the
// composition of the fraud-prevention headers.
#include <QTest>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include "api/core/FraudHeaderSet.h"
#include "api/core/NetworkFacts.h"
#include "api/core/OAuthFlow.h"
#include "api/core/RedirectServer.h"
#include "common/SimServer.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "utils/Network.h"

class ApiCoreTest : public QObject {
  Q_OBJECT
private slots:
  void extractToken_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("compact") << "access_token:" << "{\"access_token\":\"abc123\",\"refresh_token\":\"def456\",\"expires_in\":14400}"
                             << "abc123";
    QTest::newRow("pretty, blanks after colons") << "access_token:"
                                                 << "{\n  \"access_token\" : \"abc123\",\n  \"refresh_token\": \"d\"\n}"
                                                 << "abc123";
    QTest::newRow("other member order") << "refresh_token:"
                                        << "{\"scope\":\"read:vat\",\"refresh_token\":\"def456\",\"access_token\":\"abc123\"}"
                                        << "def456";
    QTest::newRow("key without colon") << "access_token" << "{\"access_token\":\"abc123\"}" << "abc123";
    QTest::newRow("comma inside a value") << "access_token:" << "{\"access_token\":\"a,b}c\"}" << "a,b}c";
    QTest::newRow("error body") << "access_token:" << "{\"error\":\"invalid_grant\",\"error_description\":\"access_token:x\"}"
                                << "";
    QTest::newRow("not a string") << "access_token:" << "{\"access_token\":12}" << "";
    QTest::newRow("not JSON") << "access_token:" << "access_token:abc" << "";
  }
  void extractToken() {
    QFETCH(QString, key);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    QString value = "stale";
    ExtractTokenValue(key, body, value);
    QCOMPARE(value, expected);
  }

  void masking() {
    const QString token = "0123456789abcdef0123456789abcdef";
    QCOMPARE(MaskSecret(token), QString("0123****cdef"));
    QCOMPARE(MaskSecret("short"), QString("****"));
    const QByteArray body = "{\"access_token\":\"0123456789abcdef0123456789abcdef\",\"refresh_token\":\"fedcba9876543210fedcba9876543210\",\"expires_in\":14400,\"code\":\"INVALID_HEADER\"}";
    const QString shown = BodyDisplayLines(body).join('\n');
    QVERIFY(!shown.contains(token));
    QVERIFY(!shown.contains("fedcba9876543210fedcba9876543210"));
    QVERIFY(shown.contains("\"access_token\": \"0123****cdef\""));
    QVERIFY(shown.contains("  \"expires_in\": 14400")); // pretty-printed, two blanks
    QVERIFY(shown.contains("INVALID_HEADER"));           // API error codes stay readable
    const QString form = MaskSecretsInText("grant_type=authorization_code&client_secret=s3cr3t-s3cr3t-s3cr3t&code=c0dec0dec0dec0de");
    QVERIFY(!form.contains("s3cr3t-s3cr3t-s3cr3t"));
    QVERIFY(!form.contains("c0dec0dec0dec0de"));
    QVERIFY(form.startsWith("grant_type=authorization_code&"));
    const QString url = MaskSecretsInUrl("http://localhost:8080/?code=c0dec0dec0dec0de&state=xyz");
    QCOMPARE(url, QString("http://localhost:8080/?code=c0de****c0de&state=xyz"));
    // Not JSON as a whole, still masked
    QVERIFY(!MaskSecretsInText("oops {\"access_token\": \"0123456789abcdef0123456789abcdef\"").contains(token));
  }

  void redirectCheck_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("code");
    QTest::newRow("code last") << "http://localhost:8080/?state=S1&code=abc" << "abc";
    QTest::newRow("code first") << "http://localhost:8080/?code=abc&state=S1" << "abc";
    QTest::newRow("host in capitals") << "http://LOCALHOST:8080/?code=abc&state=S1" << "abc";
    QTest::newRow("encoded code") << "http://localhost:8080/?code=a%2Bb&state=S1" << "a+b";
    QTest::newRow("wrong state") << "http://localhost:8080/?code=abc&state=S2" << "";
    QTest::newRow("no state") << "http://localhost:8080/?code=abc" << "";
    QTest::newRow("other port") << "http://localhost:8081/?code=abc&state=S1" << "";
    QTest::newRow("other host") << "http://example.invalid:8080/?code=abc&state=S1" << "";
    QTest::newRow("https") << "https://localhost:8080/?code=abc&state=S1" << "";
    QTest::newRow("code= inside another parameter") << "http://localhost:8080/?error_code=abc&state=S1" << "";
    QTest::newRow("capital C") << "http://localhost:8080/?Code=abc&state=S1" << "";
    QTest::newRow("error redirect") << "http://localhost:8080/?error=access_denied&state=S1" << "";
  }
  void redirectCheck() {
    QFETCH(QString, url);
    QFETCH(QString, code);
    QCOMPARE(AuthorizationCodeFrom(QUrl(url), QUrl("http://localhost:8080"), "S1"), code);
  }

  // What an address reached during a sign-in means: our code, a refusal, or an answer of another
  // sign-in; addresses elsewhere (the authority's pages) mean nothing yet.
  void redirectReading_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("said"); // code, or error | description
    using K = RedirectReading::Kind;
    QTest::newRow("code") << "http://localhost:8080/?code=abc&state=S1" << int(K::Code) << "abc";
    QTest::newRow("access denied") << "http://localhost:8080/?error=access_denied&state=S1" << int(K::Refused)
                                   << "access_denied|";
    QTest::newRow("error with description")
        << "http://localhost:8080/?error=invalid_scope&error_description=Scope%20%3Cb%3Ebad%3C%2Fb%3E&state=S1"
        << int(K::Refused) << "invalid_scope|Scope <b>bad</b>";
    QTest::newRow("our state, no code") << "http://localhost:8080/?code=&state=S1" << int(K::Refused) << "|";
    QTest::newRow("code, wrong state") << "http://localhost:8080/?code=abc&state=S2" << int(K::WrongState) << "";
    QTest::newRow("error, no state") << "http://localhost:8080/?error=access_denied" << int(K::WrongState) << "";
    QTest::newRow("no answer in it") << "http://localhost:8080/favicon.ico" << int(K::Elsewhere) << "";
    QTest::newRow("the authority's page") << "https://test-api.example/oauth/authorize?state=S1&code=abc"
                                          << int(K::Elsewhere) << "";
    QTest::newRow("other port") << "http://localhost:8081/?code=abc&state=S1" << int(K::Elsewhere) << "";
  }
  void redirectReading() {
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QString, said);
    const RedirectReading r = ReadRedirect(QUrl(url), QUrl("http://localhost:8080"), "S1");
    QCOMPARE(int(r.kind), kind);
    if (kind == int(RedirectReading::Kind::Code)) QCOMPARE(r.code, said);
    if (kind == int(RedirectReading::Kind::Refused)) QCOMPARE(r.error + "|" + r.description, said);
  }

  // Outside words shown in a terminal or log carry no control sequences and have a bound.
  void displaySafeText() {
    QCOMPARE(DisplaySafe(QString::fromUtf8("Denied\x1b[2J\x1b]0;pwned\x07 by\nuser \u202eevil")),
             QString::fromUtf8("Denied\\x1b[2J\\x1b]0;pwned\\x07 by\\x0auser \\x202eevil"));
    QCOMPARE(DisplaySafe(QString(500, 'a'), 300), QString(300, 'a') + QString::fromUtf8("\u2026"));
    QCOMPARE(DisplaySafe(QString::fromUtf8("Caf\u00e9 \u00a3")), QString::fromUtf8("Caf\u00e9 \u00a3"));
  }

  void pkceAndAuthorizeUrl() {
    const Pkce a = MakePkce(), b = MakePkce();
    QCOMPARE(a.verifier.size(), 64);
    QVERIFY(a.verifier != b.verifier);
    QVERIFY(RandomState() != RandomState());
    const QUrl url(AuthorizeUrl("https://h.example/", "id 1", "read:vat", "http://localhost:8080", "st", a.challenge));
    const QUrlQuery q(url);
    QCOMPARE(url.path(), QString("/oauth/authorize"));
    QCOMPARE(q.queryItemValue("client_id", QUrl::FullyDecoded), QString("id 1"));
    QCOMPARE(q.queryItemValue("scope"), QString("read:vat"));
    QCOMPARE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), QString("http://localhost:8080"));
    QCOMPARE(q.queryItemValue("code_challenge_method"), QString("S256"));
    QCOMPARE(q.queryItemValue("code_challenge"), a.challenge);
    QCOMPARE(q.queryItemValue("state"), QString("st"));
  }

  void timezone_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("value");
    QTest::newRow("UTC") << 0 << "UTC+00:00";
    QTest::newRow("BST") << 3600 << "UTC+01:00";
    QTest::newRow("New York") << -5 * 3600 << "UTC-05:00";
    QTest::newRow("India") << 5 * 3600 + 1800 << "UTC+05:30";
    QTest::newRow("Newfoundland") << -(3 * 3600 + 1800) << "UTC-03:30";
  }
  void timezone() {
    QFETCH(int, offset);
    QFETCH(QString, value);
    QCOMPARE(TimezoneValue(offset), value);
  }

  void headerSet() {
    DeviceFacts f;
    f.deviceId = "beec798b-b366-47fa-b1f8-92cead2c2eea";
    f.version = "3.17";
    f.licenceId = "0123456789abcdef0123456789abcdef";
    f.localIps = {"10.1.2.3", "fe80::1"};
    f.ipsCollected = QDateTime(QDate(2024, 3, 1), QTime(9, 5, 7, 12), Qt::UTC);
    f.macAddresses = {"00:1A:2B:3C:4D:5E", "02:FC:00:00:00:01"};
    f.utcOffsetSeconds = 3600;
    f.screens = {{1920, 1080, 1.0, 24}, {2560, 1440, 1.25, 32}};
    f.windowWidth = 1056;
    f.windowHeight = 722;
    f.osFamily = "Linux";
    f.osVersion = "6.1.0";
    f.manufacturer = "Acme & Sons";
    f.model = "Box 9";
    f.userName = "Jo Bloggs";
    const auto set = ComposeFraudHeaders(f);
    QStringList names;
    for (const auto &h : set) names << h.first;
    QCOMPARE(names, (QStringList{"Gov-Client-Connection-Method", "Gov-Client-Device-ID", "Gov-Client-Local-IPs",
                                 "Gov-Vendor-Version", "Gov-Vendor-License-IDs", "Gov-Client-MAC-Addresses",
                                 "Gov-Client-Timezone", "Gov-Client-Screens", "Gov-Client-Window-Size",
                                 "Gov-Client-Multi-Factor", "Gov-Client-User-Agent", "Gov-Client-User-IDs",
                                 "Gov-Client-Local-IPs-Timestamp", "Gov-Vendor-Product-Name"}));
    QCOMPARE(set[2].second, QString("10.1.2.3,fe80%3A%3A1"));
    QCOMPARE(set[3].second, QString("NELD=3.17"));
    QCOMPARE(set[4].second, QString("NELD=0123456789abcdef0123456789abcdef"));
    QCOMPARE(set[5].second, QString("00%3A1A%3A2B%3A3C%3A4D%3A5E,02%3AFC%3A00%3A00%3A00%3A01"));
    QCOMPARE(set[6].second, QString("UTC+01:00"));
    QCOMPARE(set[7].second, QString("width=1920&height=1080&scaling-factor=1.0&colour-depth=24,"
                                    "width=2560&height=1440&scaling-factor=1.25&colour-depth=32"));
    QCOMPARE(set[8].second, QString("width=1056&height=722"));
    QCOMPARE(set[9].second, QString());
    QCOMPARE(set[10].second,
             QString("os-family=Linux&os-version=6.1.0&device-manufacturer=Acme%20%26%20Sons&device-model=Box%209"));
    QCOMPARE(set[11].second, QString("os=Jo%20Bloggs"));
    QCOMPARE(set[12].second, QString("2024-03-01T09:05:07.012Z"));
    QCOMPARE(set[13].second, QString("NELD"));

    // what the terminal listing shows
    QCOMPARE(HeaderDisplayValue(set[5].first, set[5].second), QString("00-1A-2B-3C-4D-5E,02-FC-00-00-00-01"));
    QCOMPARE(HeaderDisplayValue(set[8].first, set[8].second), QString("width=1056 height=722"));
    QCOMPARE(HeaderDisplayValue(set[10].first, set[10].second),
             QString("os-family=Linux os-version=6.1.0 device-manufacturer=Acme & Sons device-model=Box 9"));
    QCOMPARE(HeaderDisplayValue(set[2].first, set[2].second), QString("10.1.2.3,fe80::1"));
    QCOMPARE(HeaderDisplayValue(set[6].first, set[6].second), QString("UTC+01:00"));
  }

  // The loopback server answers on 127.0.0.1 only and echoes nothing a page could run.
  // The interfaces' addresses for the fraud-prevention headers are read once, and again only
  // after the kernel tells of a change: the next call after an address comes sends it.
  void interfaceFactsAreReadAgainAfterAChange() {
    const InterfaceFacts first = CurrentInterfaceFacts();
    QCOMPARE(first.localIps, LocalIpAddresses());
    QCOMPARE(first.macAddresses, MacAddresses());
    const int readings = InterfaceReadings();
    CurrentInterfaceFacts();
    CurrentInterfaceFacts();
    QCOMPARE(InterfaceReadings(), readings);
    auto ip = [](const char *verb) {
      QProcess p;
      p.start("ip", {"addr", verb, "127.0.0.93/32", "dev", "lo"});
      return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    if (!ip("add")) QSKIP("this user may not add an address to the loopback interface");
    CurrentInterfaceFacts();
    const int afterAdd = InterfaceReadings();
    ip("del");
    QCOMPARE(afterAdd, readings + 1);
    CurrentInterfaceFacts();
    QCOMPARE(InterfaceReadings(), readings + 2);
  }

  void redirectServerPage() {
    RedirectServer server;
    QVERIFY(server.start(0));
    for (QTcpServer *t : server.servers()) QCOMPARE(t->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    QString seen;
    server.onRedirect = [&seen](const QString &pathAndQuery) {
      seen = pathAndQuery;
      RedirectServer::Outcome o;
      if (pathAndQuery.contains("code=good")) o.kind = RedirectServer::Outcome::Kind::Taken;
      if (pathAndQuery.contains("error=refused")) {
        o.kind = RedirectServer::Outcome::Kind::Failed;
        o.problem = "The sign-in was refused (access_denied: <img src=x onerror=alert(1)>).";
      }
      return o;
    };
    QNetworkAccessManager nam;
    auto get = [&](const QString &path) {
      QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path)));
      req.setRawHeader("User-Agent", "<script>alert(1)</script>");
      QNetworkReply *reply = nam.get(req);
      QEventLoop loop;
      connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(10000, &loop, &QEventLoop::quit);
      if (!reply->isFinished()) loop.exec();
      const QByteArray body = reply->readAll();
      delete reply;
      return body;
    };
    const QByteArray bad = get("/?error=%3Cb%3Ex");
    QVERIFY(bad.startsWith("<html><head><title>Talpen Systems Ltd. HMRC API Interface</title></head><body>Command: GET<br />Host: 127.0.0.1:"));
    QVERIFY(bad.contains("UserAgent: &lt;script&gt;alert(1)&lt;/script&gt;"));
    QVERIFY(bad.contains("URI: /<br />"));
    QVERIFY(!bad.contains("<script>") && !bad.contains("<b>x"));
    QVERIFY(bad.endsWith("<br /><br />An error has occurred while obtaining key, close program and try again  !</body></html>"));
    QCOMPARE(seen, QString("/?error=%3Cb%3Ex"));
    const QByteArray good = get("/?code=good&state=s");
    QVERIFY(good.contains("Sign-in complete"));
    // A sign-in that failed: the sentence, as text.
    const QByteArray refused = get("/?error=refused&state=s");
    QVERIFY2(refused.contains("<p>The sign-in was refused (access_denied: &lt;img src=x onerror=alert(1)&gt;).</p>"),
             refused.constData());
    QVERIFY(!refused.contains("<img"));
  }

  // Only a GET on the redirect path is answered with the page; nothing else reaches the handler.
  void redirectServerAnswersOnlyItsAddress_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("other path") << QByteArray("GET /admin?code=x HTTP/1.1\r\nHost: l\r\n\r\n") << QByteArray("HTTP/1.1 404");
    QTest::newRow("POST") << QByteArray("POST /cb?code=x HTTP/1.1\r\nHost: l\r\nContent-Length: 0\r\n\r\n")
                          << QByteArray("HTTP/1.1 405");
    QTest::newRow("DELETE") << QByteArray("DELETE /cb HTTP/1.1\r\nHost: l\r\n\r\n") << QByteArray("HTTP/1.1 405");
    QTest::newRow("GET on the path") << QByteArray("GET /cb?state=s HTTP/1.1\r\nHost: l\r\n\r\n") << QByteArray("HTTP/1.1 200");
    QTest::newRow("over 64 KiB")
        << QByteArray("POST /cb HTTP/1.1\r\nHost: l\r\nContent-Length: 200000\r\n\r\n") + QByteArray(200000, 'x')
        << QByteArray("HTTP/1.1 413");
  }
  void redirectServerAnswersOnlyItsAddress() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    RedirectServer server;
    server.redirectPath = "/cb";
    int handled = 0;
    server.onRedirect = [&](const QString &) {
      ++handled;
      return RedirectServer::Outcome{};
    };
    QVERIFY(server.start(0));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n\r\n") ||
                                 socket.state() == QAbstractSocket::UnconnectedState,
                             10000);
    answer += socket.readAll();
    QVERIFY2(answer.startsWith(statusLine), answer.left(200).constData());
    QCOMPARE(handled, statusLine.endsWith("200") ? 1 : 0);
    if (statusLine.endsWith("413")) // and the connection is closed
      QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
  }

  void redirectServerClosesIdleConnectionsAndReportsATakenPort() {
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    RedirectServer taken;
    QVERIFY(!taken.start(other.serverPort()));
    QVERIFY(!taken.isListening());
    QVERIFY(!taken.lastError().isEmpty());

    // Each connection has one deadline in all: silent, half a request, or a byte now and then (a
    // tenth of the deadline apart, as a client sending a byte every second against ten) all end.
    RedirectServer server;
    server.connectionTimeoutMs = 600;
    QVERIFY(server.start(0));
    QTcpSocket silent, halfway, trickle;
    for (QTcpSocket *s : {&silent, &halfway, &trickle}) {
      s->connectToHost(QHostAddress::LocalHost, server.port());
      QVERIFY(s->waitForConnected(5000));
    }
    halfway.write("GET / HTTP/1.1\r\nHost: l\r\n"); // never finished
    const QByteArray request = "GET /?code=x&state=y HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + QByteArray(400, 'p');
    qsizetype sent = 0;
    QTimer drip;
    connect(&drip, &QTimer::timeout, &trickle, [&] {
      if (sent < request.size() && trickle.state() == QAbstractSocket::ConnectedState) trickle.write(request.mid(sent++, 1));
    });
    drip.start(60);
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(halfway.state(), QAbstractSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(trickle.state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY2(sent < request.size(), "the trickling client was let finish its request");
  }

  // An answer over the limit is refused, not held; a stopped call ends as one without answer.
  void frameRefusesLargeAnswersAndStops() {
    SimServer sim;
    QVERIFY(sim.start());
    RestFrame f;
    f.maxBodyBytes = 1000;
    QVERIFY(sim.addFault("no/such/big", 200, 1, QString(5000, 'x')));
    f.baseUrl = sim.baseUrl() + "no/such/big";
    f.execute();
    QCOMPARE(f.status, 200);
    QVERIFY(f.body.isEmpty());
    QVERIFY(f.bodyRefused.contains("larger than"));

    QVERIFY(sim.addFault("no/such/slow", 0, 1, {}, 5000));
    f.resetResponse();
    f.baseUrl = sim.baseUrl() + "no/such/slow";
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(100, [&f] { QVERIFY(f.stop()); });
    QVERIFY_THROWS_EXCEPTION(RestError, f.execute());
    QVERIFY(t.elapsed() < 4000);
    QCOMPARE(f.status, 0);
    QVERIFY(f.stopped);
    QCOMPARE(f.statusText, QString("Stopped by the user"));

    // A POST (a filing) cannot be stopped.
    QVERIFY(sim.addFault("no/such/post", 404, 1, {}, 300));
    f.baseUrl = sim.baseUrl() + "no/such/post";
    f.method = "POST";
    bool refused = false;
    QTimer::singleShot(50, [&] { refused = !f.stop(); });
    f.execute();
    QVERIFY(refused);
    QCOMPARE(f.status, 404);
  }

  void terminalLinesAreCut() {
    const QStringList l = BodyDisplayLines(QByteArray(5000, 'y'));
    QCOMPARE(l.size(), 1);
    QCOMPARE(l[0], QString(2000, 'y') + QString::fromUtf8(" (\u2026 3000 more bytes)"));
  }

  // Against the simulator: redirects are answers, not followed; a late answer is no answer.
  void frameRedirectAndTimeout() {
    SimServer sim;
    QVERIFY(sim.start());
    RestFrame f;
    QStringList events;
    f.onProtocolError = [&] { events << "protocol"; };
    f.onAfterExecute = [&] { events << "after"; };
    f.baseUrl = sim.baseUrl() + "oauth/authorize";
    f.addParameter("response_type", "code");
    f.addParameter("client_id", SimServer::clientId());
    f.addParameter("scope", "no-such-scope");
    f.addParameter("redirect_uri", "http://localhost:8080");
    f.execute();
    QCOMPARE(f.status, 303);
    QVERIFY(f.header("location").startsWith("http://localhost:8080?error=invalid_scope"));
    QCOMPARE(events, (QStringList{"protocol", "after"}));
    QVERIFY(f.fullUrl().contains("scope=no-such-scope&redirect_uri=http%3A%2F%2Flocalhost%3A8080"));

    QVERIFY(sim.addFault("no/such/resource", 0, 1, {}, 5000));
    f.clearParams();
    f.baseUrl = sim.baseUrl() + "no/such/resource";
    f.timeoutMs = 300;
    events.clear();
    QVERIFY_THROWS_EXCEPTION(RestError, f.execute());
    QCOMPARE(f.status, 0);
    QVERIFY(f.body.isEmpty());
    QVERIFY(events.isEmpty());
    QVERIFY(!f.executing());
  }

  void pathSegment() {
    QCOMPARE(PathSegment("123 456 789"), QString("123%20456%20789"));
    QCOMPARE(PathSegment("18A1#"), QString("18A1%23"));
    QCOMPARE(PathSegment("../x?y"), QString("..%2Fx%3Fy"));
  }
};

QTEST_GUILESS_MAIN(ApiCoreTest)
#include "tst_api_core.moc"
