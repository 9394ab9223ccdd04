// The session without any window: sign-in through a seam, the calls as typed results, the token
// renewal and fresh sign-in on 401, and the journal records of a filing, against hmrc-sim.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "api/core/RestFrame.h"
#include "common/AutoGrantSeam.h"
#include "common/SimServer.h"
#include "engine/TokenStore.h"
#include "engine/VatSession.h"
#include "utils/Settings.h"

namespace {

const QString kRedirect = QStringLiteral("http://localhost:8133");

money::ReturnFigures figures(std::array<std::int64_t, 9> pence) {
  money::ReturnFigures f;
  f.pence = pence;
  return f;
}

} // namespace

class VatSessionTest : public QObject {
  Q_OBJECT

  struct World {
    QTemporaryDir dir;
    SimServer sim{{"--auto-grant", "--redirect-uri", kRedirect}};
    std::unique_ptr<Settings> settings;
    std::unique_ptr<VatSession> session;
    std::shared_ptr<AutoGrantSeam> seam = std::make_shared<AutoGrantSeam>();
    QStringList problems;
    nlohmann::ordered_json user;

    bool start() {
      if (!sim.start()) return false;
      QFile ini(dir.filePath("NELD.ini"));
      if (!ini.open(QIODevice::WriteOnly)) return false;
      ini.write(QString("[journal]\nfile=%1\n[keyring]\nbackend=file\nfile=%2\n")
                    .arg(dir.filePath("journal.jsonl"), dir.filePath("secrets"))
                    .toUtf8());
      ini.close();
      settings = std::make_unique<Settings>(dir.filePath("NELD.ini"));
      user = sim.createTestUser();
      SessionConfig c;
      c.sandbox = true;
      c.baseUrl = sim.baseUrl();
      c.clientId = SimServer::clientId();
      c.clientSecret = SimServer::clientSecret();
      c.serverToken = SimServer::serverToken();
      c.redirectUri = kRedirect;
      c.vrn = QString::fromStdString(user.value("vrn", ""));
      session = std::make_unique<VatSession>(*settings, c);
      session->seam = seam;
      session->hooks.problem = [this](const QString &text) { problems << text; };
      return !c.vrn.isEmpty();
    }
    ObligationsResult obligations() {
      const QDate today = QDate::currentDate();
      return session->signedIn<ObligationsResult>(VatScope::Read,
                                                  [&] { return session->obligations(today.addDays(-365), today); });
    }
    // The open obligation whose period has ended.
    std::optional<Obligation> openObligation() {
      for (const Obligation &o : obligations().obligations)
        if (o.open() && QDate::fromString(o.end, Qt::ISODate) < QDate::currentDate()) return o;
      return std::nullopt;
    }
  };

private slots:
  // Retrieval: one sign-in through the seam serves the three calls, each with typed results; the
  // sign-in is kept and comes back from the keyring for a session started later.
  void callsGiveTypedResults() {
    World w;
    QVERIFY(w.start());
    const ObligationsResult ob = w.obligations();
    QVERIFY2(ob.ok(), qPrintable(ob.statusText));
    QCOMPARE(w.seam->runs, 1);
    QVERIFY(!ob.obligations.empty());
    QCOMPARE(int(ob.view.nodes.size()), int(ob.obligations.size()));
    for (const Obligation &o : ob.obligations) {
      QVERIFY(!o.periodKey.isEmpty());
      QVERIFY(QDate::fromString(o.start, Qt::ISODate).isValid());
      QVERIFY(o.status == "O" || o.status == "F");
    }
    const QDate today = QDate::currentDate();
    const LiabilitiesResult li = w.session->liabilities(today.addDays(-365), today);
    QVERIFY2(li.ok() || li.status == 404, qPrintable(li.statusText));
    const PaymentsResult pa = w.session->payments(today.addDays(-365), today);
    QVERIFY2(pa.ok() || pa.status == 404, qPrintable(pa.statusText));
    QCOMPARE(w.seam->runs, 1);

    // A fulfilled period's return, amounts exactly as sent.
    for (const Obligation &o : ob.obligations) {
      if (o.open()) continue;
      const ViewResult v = w.session->viewReturn(o.periodKey);
      QVERIFY2(v.ok(), qPrintable(v.statusText));
      QCOMPARE(v.periodKey, o.periodKey);
      for (const QString &a : v.amounts) QVERIFY2(money::readAmount(a, QLocale::c()).ok, qPrintable(a));
      break;
    }

    VatSession later(*w.settings, w.session->config());
    later.seam = w.seam;
    QVERIFY(later.restoreSignIn());
    QCOMPARE(later.row(VatScope::Read)[2], w.session->row(VatScope::Read)[2]);
  }

  // A 401 renews the tokens once; when the refresh token is refused too, the session signs in
  // afresh through the seam. The write row is never renewed, only signed in again.
  void unauthorisedRenewsThenSignsInAgain() {
    World w;
    QVERIFY(w.start());
    QVERIFY(w.obligations().ok());
    QCOMPARE(w.seam->runs, 1);
    const QString refresh = w.session->row(VatScope::Read)[3];

    w.session->row(VatScope::Read)[2] = "expired-access-token";
    QVERIFY(w.obligations().ok());
    QCOMPARE(w.seam->runs, 1);                                      // renewed, no sign-in
    QVERIFY(w.session->row(VatScope::Read)[3] != refresh);          // the refresh token was spent

    // revoked, and no other program kept a renewal of it
    w.session->row(VatScope::Read)[2] = "expired-access-token";
    w.session->row(VatScope::Read)[3] = "revoked-refresh-token";
    w.session->forgetKeptSignIn();
    QVERIFY(w.obligations().ok());
    QCOMPARE(w.seam->runs, 2);                                      // signed in afresh

    // A sign-in that brings no code fails the call without sending it.
    w.session->signOut(VatScope::Read);
    w.session->forgetKeptSignIn();
    w.session->seam = std::make_shared<AutoGrantSeam>();
    w.session->config().redirectUri = "http://localhost:8134"; // not registered: no code comes back
    const ObligationsResult r = w.obligations();
    QVERIFY(!r.ok());
    QCOMPARE(r.statusText, QString("Not signed in"));
  }

  // A filing: the attempt record with the exact body before the POST, the outcome with the receipt
  // after; the same period again is refused by the authority and recorded as refused.
  void filingIsJournalledAroundThePost() {
    World w;
    QVERIFY(w.start());
    const std::optional<Obligation> open = w.openObligation();
    QVERIFY(open);
    FilingRequest req;
    req.vrn = w.session->config().vrn;
    req.sandbox = w.session->config().sandbox;
    req.periodKey = open->periodKey;
    req.periodStart = "01-01-2026";
    req.periodEnd = "31-03-2026";
    req.figures = figures({10050, 0, 10050, 2525, 7525, 1000000, 250000, 0, 0});
    const FilingResult f = w.session->signedIn<FilingResult>(VatScope::Write, [&] { return w.session->fileReturn(req); });
    QVERIFY2(f.outcome == FilingResult::Outcome::Accepted, qPrintable(f.statusText + f.body));
    QVERIFY(!f.receipt.formBundleNumber.isEmpty());
    QVERIFY(!f.receipt.processingDate.isEmpty());
    QCOMPARE(w.seam->runs, 2); // read for the obligations, write for the filing

    const QByteArray sent = w.sim.lastReturnBody();
    QVERIFY(sent.contains("\"vatDueSales\":100.50"));
    QVERIFY(sent.contains("\"totalValueSalesExVAT\":10000"));
    std::vector<FilingEntry> entries = w.session->journal().entries();
    QCOMPARE(int(entries.size()), 1);
    QCOMPARE(entries[0].attempt.body, sent);
    QCOMPARE(entries[0].attempt.vrn, w.session->config().vrn);
    QVERIFY(entries[0].outcome && entries[0].outcome->result == FilingOutcome::Result::Accepted);
    QCOMPARE(entries[0].outcome->member("formBundleNumber"), f.receipt.formBundleNumber);
    QVERIFY(w.session->receiptFor(w.session->config().vrn, open->periodKey));

    const FilingResult again = w.session->fileReturn(req);
    QCOMPARE(again.outcome, FilingResult::Outcome::Refused);
    entries = w.session->journal().entries();
    QCOMPARE(int(entries.size()), 2);
    QVERIFY(entries[1].outcome && entries[1].outcome->result == FilingOutcome::Result::Refused);
    QVERIFY(!entries[1].outcome->errorCodes.isEmpty());
  }

  // A filing is bound to whom it was made for: made for another VAT number, in the other mode, or
  // from another business's workbook, it is not sent and leaves nothing in the journal.
  void filingForAnotherBusinessIsNotSent_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another VAT number") << "vrn" << "this return was prepared for VAT number 999999999";
    QTest::newRow("the other mode") << "mode" << "this return was prepared in live mode, not in sandbox mode";
    QTest::newRow("another business's workbook") << "workbook" << "is for VAT number 111111111 (cell U5 of sheet MTD-VAT)";
  }
  void filingForAnotherBusinessIsNotSent() {
    QFETCH(QString, change);
    QFETCH(QString, reason);
    World w;
    QVERIFY(w.start());
    QVERIFY(w.session->signIn(VatScope::Write));
    FilingRequest req;
    req.vrn = w.session->config().vrn;
    req.sandbox = w.session->config().sandbox;
    req.periodKey = "26A1";
    req.figures = figures({0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (change == "vrn") req.vrn = "999999999";
    if (change == "mode") req.sandbox = !req.sandbox;
    if (change == "workbook") {
      req.source.kind = FiguresSource::Kind::Workbook;
      req.source.file = "/tmp/A.ods";
      req.source.sheet = "MTD-VAT";
      req.source.workbookVrn = "111111111";
    }
    const FilingResult f = w.session->fileReturn(req);
    QCOMPARE(f.outcome, FilingResult::Outcome::NotSent);
    QVERIFY2(f.notSent.contains(reason), qPrintable(f.notSent));
    QVERIFY(w.sim.lastReturnBody().isEmpty());
    QVERIFY(w.session->journal().entries().empty());
  }

  // No answer: the outcome is unknown, not refused, and the journal keeps the attempt unresolved
  // until the obligations show the period fulfilled. A journal that cannot be written sends nothing.
  void noAnswerIsAnUnknownOutcome() {
    World w;
    QVERIFY(w.start());
    const std::optional<Obligation> open = w.openObligation();
    QVERIFY(open);
    QVERIFY(w.session->signIn(VatScope::Write));
    FilingRequest req;
    req.vrn = w.session->config().vrn;
    req.sandbox = w.session->config().sandbox;
    req.periodKey = open->periodKey;
    req.figures = figures({0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The simulator files the return and drops the connection before answering.
    QVERIFY(w.sim.addFault("/returns", 0, 1, {}, 0, true));
    const FilingResult f = w.session->fileReturn(req);
    QCOMPARE(f.outcome, FilingResult::Outcome::Unknown);
    QCOMPARE(f.status, 0);
    QVERIFY(w.session->journal().entries().at(0).unresolved());

    const ObligationsResult now = w.obligations();
    const auto settled = w.session->settleFilings(now.obligations);
    QCOMPARE(int(settled.size()), 1);
    QVERIFY(!w.session->journal().entries().at(0).unresolved());
    QVERIFY(w.session->settleFilings(now.obligations).empty()); // told once

    VatSession broken(*w.settings, w.session->config());
    QFile::remove(w.dir.filePath("journal.jsonl"));
    QVERIFY(QDir(w.dir.path()).mkdir("journal.jsonl")); // a folder where the file should be
    broken.row(VatScope::Write) = w.session->row(VatScope::Write);
    const QByteArray before = w.sim.lastReturnBody();
    const FilingResult notSent = broken.fileReturn(req);
    QCOMPARE(notSent.outcome, FilingResult::Outcome::NotSent);
    QVERIFY(!notSent.journalError.isEmpty());
    QCOMPARE(w.sim.lastReturnBody(), before);
  }

  // What each answer to a filing means, what the journal keeps of it and what the next retrieval
  // makes of it. "served": the simulator files the return before its answer is replaced, as a
  // gateway that lets the POST through and loses the answer would. Only 201 with a receipt is
  // accepted and only 4xx with HMRC's error body refused; every other answer leaves the outcome
  // unknown, and when the return was filed the next retrieval keeps the return HMRC holds as the
  // proof of that filing, and says so once.
  void filingAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("served");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("proven"); // the next retrieval settles it with the return HMRC holds
    const QByteArray error = R"({"code":"INVALID_REQUEST","message":"Invalid request"})";
    const QByteArray forbidden = R"({"code":"NOT_FINALISED","message":"The return was not finalised"})";
    const int accepted = int(FilingResult::Outcome::Accepted), refused = int(FilingResult::Outcome::Refused),
              unknown = int(FilingResult::Outcome::Unknown);
    QTest::newRow("201 receipt") << 0 << QByteArray() << true << false << accepted << false;
    QTest::newRow("400 refused") << 400 << error << false << false << refused << false;
    QTest::newRow("403 refused") << 403 << forbidden << false << false << refused << false;
    QTest::newRow("403 page of a gateway") << 403 << QByteArray("<html>Forbidden</html>") << false << false << unknown << false;
    QTest::newRow("500 not filed") << 500 << QByteArray() << false << false << unknown << false;
    QTest::newRow("502 filed") << 502 << QByteArray("<html>Bad gateway</html>") << true << false << unknown << true;
    QTest::newRow("503 not filed") << 503 << QByteArray() << false << false << unknown << false;
    QTest::newRow("504 filed") << 504 << QByteArray() << true << false << unknown << true;
    QTest::newRow("302 filed") << 302 << QByteArray() << true << false << unknown << true;
    QTest::newRow("200 junk filed") << 200 << QByteArray("{\"formBundle") << true << false << unknown << true;
    QTest::newRow("201 without receipt") << 201 << QByteArray("{}") << true << false << unknown << true;
    QTest::newRow("dropped after filing") << 0 << QByteArray() << true << true << unknown << true;
  }
  void filingAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, served);
    QFETCH(bool, drop);
    QFETCH(int, outcome);
    QFETCH(bool, proven);
    World w;
    QVERIFY(w.start());
    const std::optional<Obligation> open = w.openObligation();
    QVERIFY(open);
    QVERIFY(w.session->signIn(VatScope::Write));
    if (status != 0 || drop) {
      nlohmann::ordered_json fault = {{"pathSuffix", "/returns"}, {"status", status}, {"body", body.toStdString()},
                                      {"serve", served}, {"drop", drop}};
      if (status == 302) fault["headers"] = {{"Location", "/somewhere-else"}};
      QVERIFY(w.sim.addFault(fault));
    }
    FilingRequest req;
    req.vrn = w.session->config().vrn;
    req.sandbox = w.session->config().sandbox;
    req.periodKey = open->periodKey;
    req.periodStart = "01-01-2026";
    req.periodEnd = "31-03-2026";
    req.figures = figures({10050, 0, 10050, 2525, 7525, 1000000, 250000, 0, 0});
    const FilingResult f = w.session->fileReturn(req);
    QCOMPARE(int(f.outcome), outcome);
    QCOMPARE(f.status, status == 0 && !drop ? 201 : status);
    QVERIFY(!f.outcomeUnsaved());

    std::vector<FilingEntry> entries = w.session->journal().entries();
    QCOMPARE(int(entries.size()), 1);
    QVERIFY(entries[0].outcome);
    const FilingOutcome &o = *entries[0].outcome;
    QCOMPARE(o.status, f.status);
    switch (FilingResult::Outcome(outcome)) {
    case FilingResult::Outcome::Accepted:
      QCOMPARE(o.result, FilingOutcome::Result::Accepted);
      QVERIFY(!f.receipt.formBundleNumber.isEmpty());
      break;
    case FilingResult::Outcome::Refused:
      QCOMPARE(o.result, FilingOutcome::Result::Refused);
      QVERIFY(!o.errorCodes.isEmpty());
      QVERIFY(!f.errors.messages.isEmpty());
      break;
    default:
      QCOMPARE(o.result, FilingOutcome::Result::Unknown);
      QVERIFY(!f.unknownReason.isEmpty());
      QCOMPARE(o.reason, f.unknownReason);
      QVERIFY(f.receipt.formBundleNumber.isEmpty()); // nothing is called a receipt
      break;
    }
    if (status != 0) QVERIFY2(f.answerText().startsWith(QString("HTTP %1").arg(status)), qPrintable(f.answerText()));

    // The next retrieval.
    const ObligationsResult now = w.obligations();
    QVERIFY(now.ok());
    const std::vector<Settlement> settled = w.session->settleFilings(now.obligations);
    entries = w.session->journal().entries();
    if (!proven) {
      QVERIFY(settled.empty());
      // an unknown outcome of a return that was not filed stays open until the period is
      QCOMPARE(entries[0].unresolved(), outcome == int(FilingResult::Outcome::Unknown));
      return;
    }
    QCOMPARE(int(settled.size()), 1);
    QVERIFY(settled[0].recorded);
    QVERIFY(settled[0].proofKept);
    QVERIFY(settled[0].matches);
    QCOMPARE(settled[0].attempt.id, f.attemptId);
    QVERIFY(DescribeSettlement(settled[0]).contains("kept in the filing journal as the proof of this filing"));
    QVERIFY(!entries[0].unresolved());
    QVERIFY(entries[0].filedReturnMatches);
    QCOMPARE(QString::fromStdString(entries[0].filedReturn.value("periodKey", "")), open->periodKey);
    QCOMPARE(entries[0].filedReturn["vatDueSales"].dump(), std::string("100.5"));
    QVERIFY(w.session->settleFilings(now.obligations).empty()); // told once
  }

  // An unknown outcome followed by an accepted filing of the same period is answered by it: the
  // retrieval that shows the period fulfilled has nothing to tell about the first.
  void laterAcceptanceAnswersAnEarlierUnknown() {
    World w;
    QVERIFY(w.start());
    const std::optional<Obligation> open = w.openObligation();
    QVERIFY(open);
    QVERIFY(w.session->signIn(VatScope::Write));
    QVERIFY(w.sim.addFault(nlohmann::ordered_json{{"pathSuffix", "/returns"}, {"status", 503}}));
    FilingRequest req;
    req.vrn = w.session->config().vrn;
    req.sandbox = w.session->config().sandbox;
    req.periodKey = open->periodKey;
    req.figures = figures({0, 0, 0, 0, 0, 0, 0, 0, 0});
    QCOMPARE(w.session->fileReturn(req).outcome, FilingResult::Outcome::Unknown);
    QCOMPARE(w.session->fileReturn(req).outcome, FilingResult::Outcome::Accepted);
    QVERIFY(w.session->settleFilings(w.obligations().obligations).empty());
  }

  // The run's pace: at most [network] rate requests a second, one call after the other.
  void callsKeepTheRate() {
    World w;
    QVERIFY(w.start());
    QVERIFY(w.obligations().ok());
    RequestPacer::shared().setRate(5);
    const QDate today = QDate::currentDate();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 6; ++i) QVERIFY(w.session->obligations(today.addDays(-300), today).ok());
    const qint64 took = t.elapsed();
    RequestPacer::shared().setRate(3);
    // six requests at five a second: the sixth goes no sooner than a second after the first
    QVERIFY2(took >= 995, qPrintable(QString::number(took)));
  }

  // A missing setting is told to the face and nothing is sent. Without a server token the
  // application-restricted calls take a client-credentials token from the client id and secret.
  void missingSettingIsToldNotSent() {
    World w;
    QVERIFY(w.start());
    w.session->config().serverToken.clear();
    const QString secret = w.session->config().clientSecret;
    w.session->config().clientSecret.clear();
    const TestUserResult r = w.session->createTestUser();
    QVERIFY(!r.created());
    QCOMPARE(r.statusText, QString("Not sent"));
    QCOMPARE(w.problems.size(), 1);
    QVERIFY(w.problems[0].contains("[sandbox] client_secret"));

    w.session->config().clientSecret = secret;
    const TestUserResult made = w.session->createTestUser();
    QVERIFY2(made.created(), qPrintable(made.statusText + " " + made.signInProblem));
    QCOMPARE(made.vrn.size(), 9);
  }

  // Keeping the filing sign-in was asked for one business (or one agent): it does not carry over to
  // another business, another mode or another type of user; an agent's next client keeps it.
  void keepingTheFilingSignInStaysWithWhomItWasFor_data() {
    QTest::addColumn<bool>("agent");
    QTest::addColumn<bool>("sandbox");   // the mode moved to
    QTest::addColumn<QString>("vrn");    // the VAT number moved to
    QTest::addColumn<int>("userType");   // -1 unchanged, 0 business, 1 agent
    QTest::addColumn<bool>("kept");
    QTest::newRow("same business") << false << true << "999900001" << -1 << true;
    QTest::newRow("same business, GB prefix") << false << true << "GB999900001" << -1 << true;
    QTest::newRow("another business") << false << true << "999900002" << -1 << false;
    QTest::newRow("another mode") << false << false << "999900001" << -1 << false;
    QTest::newRow("agent's next client") << true << true << "999900002" << -1 << true;
    QTest::newRow("business becomes agent") << false << true << "999900001" << 1 << false;
    QTest::newRow("agent becomes business") << true << true << "999900001" << 0 << false;
  }
  void keepingTheFilingSignInStaysWithWhomItWasFor() {
    QFETCH(bool, agent);
    QFETCH(bool, sandbox);
    QFETCH(QString, vrn);
    QFETCH(int, userType);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    Settings settings(dir.filePath("NELD.ini"));
    SessionConfig c;
    c.sandbox = true;
    c.agent = agent;
    c.vrn = "999900001";
    VatSession session(settings, c);
    session.keepFilingSignIn = true;
    if (userType >= 0) session.setAgent(userType == 1);
    session.setIdentity(sandbox, vrn);
    QCOMPARE(session.keepFilingSignIn, kept);
  }

  // A token service that fails is quoted: its status and its own code and words, or what kind of
  // page came; one that does not answer is told apart (the command line's status 3).
  void tokenServiceFailuresAreQuoted_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("500") << 500 << R"({"code":"INTERNAL_SERVER_ERROR","message":"Internal server error"})" << false
                         << QStringList{"answered 500", "INTERNAL_SERVER_ERROR: Internal server error"};
    QTest::newRow("429") << 429 << R"({"code":"MESSAGE_THROTTLED_OUT","message":"The request rate is too high"})" << false
                         << QStringList{"answered 429", "MESSAGE_THROTTLED_OUT: The request rate is too high"};
    QTest::newRow("HTML page") << 502 << "<html><head><title>502</title></head><body><h1>Bad gateway</h1>\x1b[31m</body></html>"
                               << false << QStringList{"answered 502", "a page that is not JSON", "Bad gateway", "\\x1b[31m"};
    QTest::newRow("OAuth refusal") << 400 << R"({"error":"invalid_grant","error_description":"code is invalid"})" << false
                                   << QStringList{"answered 400", "invalid_grant: code is invalid"};
    QTest::newRow("no token in a 200") << 200 << R"({"token_type":"bearer"})" << false
                                       << QStringList{"answered 200", "without an access token"};
    QTest::newRow("dropped") << 0 << "" << true << QStringList{"did not answer"};
  }
  void tokenServiceFailuresAreQuoted() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(bool, drop);
    QFETCH(QStringList, said);
    World w;
    QVERIFY(w.start());
    QVERIFY(w.sim.addFault("oauth/token", status, 1, body, 0, drop));
    const ObligationsResult r = w.obligations();
    QCOMPARE(w.seam->runs, 1); // the code came; its exchange failed
    QCOMPARE(r.statusText, QString("Not signed in"));
    QCOMPARE(r.signInUnanswered, drop);
    for (const QString &part : said) QVERIFY2(r.signInProblem.contains(part), qPrintable(r.signInProblem));
    QVERIFY(!r.signInProblem.contains(QChar(0x1b)));
    QVERIFY(!r.signInProblem.contains(SimServer::clientSecret()));
  }

  // Answers that cannot be read say why: one over the size limit is too large (not "not JSON");
  // a fraud-header check whose answer has no verdict is unreadable, not silently failed; an answer
  // that is not of HMRC's definition (a required member missing, of another type, a date not
  // written YYYY-MM-DD) is unreadable and names the member.
  void unreadableAnswersSayWhy_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("said");
    QTest::newRow("obligations over the limit") << "obligations" << QString(5000, 'x') << "larger than";
    QTest::newRow("header check not JSON") << "validate" << "<html>Service unavailable</html>" << "not valid JSON";
    QTest::newRow("header check without verdict") << "validate" << R"({"specVersion":"3.1"})" << "without a verdict";
    const QString ob = R"({"periodKey":"18A1","start":"2024-01-01","end":"2024-03-31","due":"2024-05-07","status":"O"})";
    QTest::newRow("obligation without due") << "obligations" << R"({"obligations":[)" + ob + R"(,{"periodKey":"18A2","start":"2024-04-01","end":"2024-06-30","status":"O"}]})"
                                            << "obligation 2 has no \"due\"";
    QTest::newRow("obligation date not ISO") << "obligations" << R"({"obligations":[{"periodKey":"18A1","start":"2024-01-01","end":"31/03/2024","due":"2024-05-07","status":"O"}]})"
                                             << "obligation 1: \"end\" is not a date (YYYY-MM-DD)";
    QTest::newRow("obligation of an unknown status") << "obligations" << QString(ob).replace("\"O\"", "\"X\"").prepend(R"({"obligations":[)").append("]}")
                                                     << "\"status\" is neither O (open) nor F";
    QTest::newRow("liability amount as text") << "liabilities" << R"({"liabilities":[{"type":"VAT Return Debit Charge","originalAmount":"463.00"}]})"
                                              << "liability 1: \"originalAmount\" is not a number";
    QTest::newRow("liability period without to") << "liabilities" << R"({"liabilities":[{"type":"VAT","originalAmount":1.5,"taxPeriod":{"from":"2024-01-01"}}]})"
                                                 << "liability 1's taxPeriod has no \"to\"";
    QTest::newRow("payment without amount") << "payments" << R"({"payments":[{"amount":10.5},{"received":"2024-02-01"}]})"
                                            << "payment 2 has no \"amount\"";
    QTest::newRow("payments not a list") << "payments" << R"({"payments":{}})" << "\"payments\" is not a list";
    QTest::newRow("return with a box as text") << "view" << R"({"periodKey":"A1B2","vatDueSales":"1.00","vatDueAcquisitions":0,"totalVatDue":1,"vatReclaimedCurrPeriod":0,"netVatDue":1,"totalValueSalesExVAT":0,"totalValuePurchasesExVAT":0,"totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0})"
                                               << "the return: \"vatDueSales\" is not a number";
  }
  void unreadableAnswersSayWhy() {
    QFETCH(QString, call);
    QFETCH(QString, body);
    QFETCH(QString, said);
    World w;
    QVERIFY(w.start());
    CallResult r;
    const QDate today = QDate::currentDate();
    if (call == "obligations") {
      QVERIFY(w.obligations().ok());
      if (body.startsWith('x')) w.session->frame().maxBodyBytes = 1000;
      QVERIFY(w.sim.addFault("/obligations", 200, 1, body));
      r = w.obligations();
    } else if (call == "liabilities" || call == "payments") {
      QVERIFY(w.obligations().ok());
      QVERIFY(w.sim.addFault("/" + call, 200, 1, body));
      r = call == "payments" ? CallResult(w.session->payments(today.addDays(-300), today))
                             : CallResult(w.session->liabilities(today.addDays(-300), today));
    } else if (call == "view") {
      QVERIFY(w.obligations().ok());
      QVERIFY(w.sim.addFault("/returns/A1B2", 200, 1, body));
      r = w.session->viewReturn("A1B2");
    } else {
      QVERIFY(w.sim.addFault("/validate", 200, 1, body));
      const HeaderCheckResult check = w.session->checkFraudHeaders();
      QVERIFY(!check.passed);
      r = check;
    }
    QCOMPARE(r.status, 200);
    QVERIFY(!r.ok());
    QVERIFY2(r.unreadable.contains(said, Qt::CaseInsensitive), qPrintable(r.unreadable));
    if (said != "not valid JSON") QVERIFY2(!r.unreadable.contains("not valid JSON"), qPrintable(r.unreadable));
  }
  // The loopback server listens only while a sign-in waits for its redirect: however the sign-in
  // ends (the code taken, refused by the user, the page closed without an answer), the port is
  // free again for another program (neld-cli with the same settings).
  void redirectPortIsHeldOnlyWhileSigningIn_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("answered") << "answered" << true;
    QTest::newRow("refused") << "refused" << false;
    QTest::newRow("cancelled") << "cancelled" << false;
  }
  void redirectPortIsHeldOnlyWhileSigningIn() {
    QFETCH(QString, ending);
    QFETCH(bool, signedIn);
    World w;
    QVERIFY(w.start());
    const quint16 port = quint16(QUrl(kRedirect).port());
    struct EndingSeam : SignInSeam {
      QString ending;
      quint16 port = 0;
      bool portHeld = false;
      void run(const QUrl &url, const std::function<bool(const QString &)> &reached) override {
        QTcpServer probe;
        portHeld = !probe.listen(QHostAddress::LocalHost, port);
        if (ending == "answered") AutoGrantSeam().run(url, reached);
        else if (ending == "refused")
          reached(kRedirect + "/?error=access_denied&state=" + QUrlQuery(url).queryItemValue("state"));
      }
      void close() override {}
    };
    auto seam = std::make_shared<EndingSeam>();
    seam->ending = ending;
    seam->port = port;
    w.session->seam = seam;
    QCOMPARE(w.session->signIn(VatScope::Read), signedIn);
    QVERIFY(seam->portHeld);
    QTcpServer other;
    QVERIFY2(other.listen(QHostAddress::LocalHost, port), qPrintable(other.errorString()));
  }
};

QTEST_GUILESS_MAIN(VatSessionTest)
#include "tst_vat_session.moc"
