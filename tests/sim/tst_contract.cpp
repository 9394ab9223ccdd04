// HMRC's OpenAPI definitions (the VAT API, the fraud-prevention header validator, agent
// authorisation) as the contract of every exchange with the simulator: each request the engine
// sends (the window's and neld-cli's one request path) and each answer of hmrc-sim, for every
// Gov-Test-Scenario HMRC lists, recorded by the simulator (--record) and held against the
// definitions by a real JSON-schema validator (contract.py, with Debian's python3-jsonschema and
// python3-yaml, installed by scripts/deps-tools tests).
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "common/AutoGrantSeam.h"
#include "common/SimServer.h"
#include "engine/Account.h"
#include "engine/VatSession.h"
#include "utils/Settings.h"

namespace {

// HMRC's definitions as shared beside the checkout, else the copies kept with the tests.
QString definitions() {
  const QString source = qEnvironmentVariable("NELD_TEST_SOURCE_DIR");
  const QString shared = source + "/../shared/hmrc";
  return QFile::exists(shared + "/vat-api-1.0.yaml") ? shared : source + "/tests/sim/fixtures";
}
QString checker() { return qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/tests/sim/contract.py"; }

// Debian's interpreter, where Debian's validator is installed; another python3 on the PATH only
// where there is none.
QString python() { return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"); }

struct Run {
  int code = -1;
  QString out;
};
Run runChecker(const QStringList &args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(python(), QStringList{checker()} + args);
  Run r;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    r.out = "the checker did not finish";
    return r;
  }
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAll());
  return r;
}

// The demo business (late return, late payment, a fulfilled and an open period), signed in
// through the simulator's automatic grant, every exchange recorded.
struct World {
  QTemporaryDir dir;
  QString redirect = SimServer::freeRedirect();
  QString record = dir.filePath("exchanges.jsonl");
  SimServer sim{{"--auto-grant", "--demo-user", "--redirect-uri", redirect, "--record", record}};
  std::unique_ptr<Settings> settings;
  std::unique_ptr<VatSession> session;

  bool start() {
    if (!sim.start()) return false;
    QFile ini(dir.filePath("NELD.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    ini.write(QString("[journal]\nfile=%1\n[keyring]\nbackend=file\nfile=%2\n")
                  .arg(dir.filePath("journal.jsonl"), dir.filePath("secrets"))
                  .toUtf8());
    ini.close();
    settings = std::make_unique<Settings>(dir.filePath("NELD.ini"));
    SessionConfig c;
    c.sandbox = true;
    c.baseUrl = sim.baseUrl();
    c.clientId = SimServer::clientId();
    c.clientSecret = SimServer::clientSecret();
    c.serverToken = SimServer::serverToken();
    c.redirectUri = redirect;
    c.vrn = "999900001";
    session = std::make_unique<VatSession>(*settings, c);
    session->seam = std::make_shared<AutoGrantSeam>();
    return session->signIn(VatScope::Read);
  }
  template <typename R> R read(const std::function<R()> &call) { return session->signedIn<R>(VatScope::Read, call); }
  template <typename R> R write(const std::function<R()> &call) { return session->signedIn<R>(VatScope::Write, call); }
};

} // namespace

class ContractTest : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    QVERIFY2(QFile::exists(definitions() + "/vat-api-1.0.yaml"), qPrintable(definitions()));
    const Run r = runChecker({"scenarios", definitions()});
    QVERIFY2(r.code == 0, qPrintable("the schema validator does not run (scripts/deps-tools tests installs it): " + r.out));
  }

  // The engine's calls for every operation and every scenario HMRC lists, then the whole record
  // against the definitions: no fault, and every listed operation and scenario in it.
  void everyExchangeFollowsTheDefinitions() {
    const QJsonObject listed = QJsonDocument::fromJson(runChecker({"scenarios", definitions()}).out.toUtf8()).object();
    auto scenariosOf = [&](const QString &op) {
      QStringList s{QString()};
      for (const QJsonValue &v : listed.value(op).toArray()) s << v.toString();
      return s;
    };
    World w;
    QVERIFY(w.start());
    VatSession &s = *w.session;
    const QDate today = QDate::currentDate();
    const QDate from = today.addDays(-365);
    auto range = [&](const QString &scenario) {
      return scenario.endsWith("_2018_19") ? std::pair{QDate(2018, 4, 5), QDate(2018, 12, 21)} : std::pair{from, today};
    };

    QString fulfilled, open;
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/obligations")) {
      const ObligationsResult r = w.read<ObligationsResult>([&] { return s.obligations(from, today, sc); });
      if (!sc.isEmpty()) continue;
      QVERIFY2(r.ok(), qPrintable(r.reason()));
      for (const Obligation &o : r.obligations) {
        if (!o.open() && fulfilled.isEmpty()) fulfilled = o.periodKey;
        if (o.open() && QDate::fromString(o.end, Qt::ISODate) < today && open.isEmpty()) open = o.periodKey;
      }
    }
    QVERIFY(!fulfilled.isEmpty() && !open.isEmpty());
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/liabilities"))
      w.read<LiabilitiesResult>([&] { return s.liabilities(range(sc).first, range(sc).second, sc); });
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/payments"))
      w.read<PaymentsResult>([&] { return s.payments(range(sc).first, range(sc).second, sc); });
    // A viewed return: as the window and neld-cli ask for it, then under each scenario.
    QVERIFY(w.read<ViewResult>([&] { return s.viewReturn(fulfilled); }).ok());
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/returns/{periodKey}")) {
      VatSession::Request view;
      view.path = "organisations/vat/{vrn}/returns/" + fulfilled;
      view.scope = ScopeName(VatScope::Read);
      view.scenario = sc;
      w.read<CallResult>([&] { return s.call(view); });
    }
    // A filing under each scenario (each refused), then the one HMRC accepts.
    FilingRequest filing;
    filing.vrn = s.config().vrn;
    filing.sandbox = true;
    filing.periodKey = open;
    filing.periodStart = "01-01-2026";
    filing.periodEnd = "31-03-2026";
    filing.figures.pence = {10515, -10045, 470, 10515, 10045, 30000, 30000, 300000, 300000};
    QStringList submitScenarios = scenariosOf("POST /organisations/vat/{vrn}/returns");
    submitScenarios.move(0, submitScenarios.size() - 1);
    for (const QString &sc : submitScenarios) {
      filing.scenario = sc;
      const FilingResult f = w.write<FilingResult>([&] { return s.fileReturn(filing); });
      QVERIFY2(sc.isEmpty() == (f.outcome == FilingResult::Outcome::Accepted), qPrintable(sc + ": " + f.reason()));
    }
    QString charge;
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/penalties")) {
      const PenaltiesResult p = w.read<PenaltiesResult>([&] { return GetPenalties(s, sc); });
      for (const LatePaymentPenalty &x : p.penalties.latePayments)
        if (sc.isEmpty() && charge.isEmpty()) charge = x.chargeReference;
    }
    QVERIFY(!charge.isEmpty());
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/financial-details/{penaltyChargeReference}"))
      w.read<FinancialDetailsResult>([&] { return GetFinancialDetails(s, charge, sc); });
    for (const QString &sc : scenariosOf("GET /organisations/vat/{vrn}/information"))
      w.read<InformationResult>([&] { return GetInformation(s, sc); });
    QCOMPARE(s.checkFraudHeaders().status, 200);
    QVERIFY(s.headerFeedback().ok());
    // HMRC's answer to a token it no longer takes, before the renewal.
    s.row(VatScope::Read)[2] = "expired-access-token";
    QVERIFY(w.read<ObligationsResult>([&] { return s.obligations(from, today); }).ok());

    const Run r = runChecker({"check", definitions(), w.record});
    QVERIFY2(r.code == 0, qPrintable(r.out));
    // Every operation HMRC defines for VAT and the header validator was exercised, under every
    // scenario it lists.
    QMap<QString, QStringList> seen;
    static const QRegularExpression seenLine("^seen (\\S+ \\S+): (.*)$", QRegularExpression::MultilineOption);
    for (auto it = seenLine.globalMatch(r.out); it.hasNext();) {
      const auto m = it.next();
      seen[m.captured(1)] = m.captured(2).split(", ");
    }
    for (auto it = listed.begin(); it != listed.end(); ++it) {
      if (it.key().contains("/agents/")) continue; // the agent calls have tests of their own
      QVERIFY2(seen.contains(it.key()), qPrintable("never exercised: " + it.key()));
      for (const QJsonValue &sc : it.value().toArray())
        QVERIFY2(seen[it.key()].contains(sc.toString()), qPrintable(it.key() + " never under " + sc.toString()));
    }
  }

  // The validator finds what breaks the definitions: a scenario HMRC does not list, a box outside
  // its bounds or of a tenth of a penny, a member the definition requires, a path it does not have.
  void faultsAreFound_data() {
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("fault");
    const QString ret = R"({"periodKey":"18A1","vatDueSales":%1,"vatDueAcquisitions":0,"totalVatDue":0,"vatReclaimedCurrPeriod":0,"netVatDue":0,"totalValueSalesExVAT":0,"totalValuePurchasesExVAT":0,"totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0%2})";
    auto exchange = [](const QString &method, const QString &path, const QString &scenario, const QString &request,
                       int status, const QString &answer) {
      QJsonObject o{{"method", method}, {"path", path}, {"query", ""}, {"accept", "application/vnd.hmrc.1.0+json"},
                    {"scenario", scenario}, {"requestType", request.isEmpty() ? "" : "application/json"},
                    {"request", request}, {"status", status}, {"answerType", "application/json"}, {"answer", answer}};
      return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    const QString refused = R"({"code":"RULE_INCORRECT_GOV_TEST_SCENARIO","message":"The Gov-Test-Scenario was not found"})";
    QTest::newRow("scenario HMRC does not list") << exchange("POST", "/organisations/vat/999900001/returns", "INVALID_ARN",
                                                             ret.arg("1", ",\"finalised\":true"), 400, refused)
                                                 << "'INVALID_ARN' is not one HMRC lists";
    QTest::newRow("sent box of a tenth of a penny") << exchange("POST", "/organisations/vat/999900001/returns", "",
                                                                ret.arg("1.001", ",\"finalised\":true"), 400, refused)
                                                    << "request .vatDueSales: 1.001 is not a multiple of 0.01";
    QTest::newRow("viewed box of -1e308") << exchange("GET", "/organisations/vat/999900001/returns/18A1", "", "", 200, ret.arg("-1e308", ""))
                                          << "answer 200 .vatDueSales: Decimal('-1E+308') is less than the minimum";
    QTest::newRow("listed scenario unknown to the simulator")
        << exchange("GET", "/organisations/vat/999900001/liabilities", "SINGLE_LIABILITY", "", 400, refused)
        << "the simulator does not know HMRC's scenario SINGLE_LIABILITY";
    QTest::newRow("feedback without crossValidation")
        << exchange("GET", "/test/fraud-prevention-headers/vat-mtd/validation-feedback", "", "", 200,
                    R"({"requests":[{"path":"/x","method":"GET","requestTimestamp":"2024-01-01T10:00:00.000Z","code":"VALID_HEADERS","headers":[]}]})")
        << "'crossValidation' is a required property";
    QTest::newRow("path HMRC does not have") << exchange("GET", "/organisations/vat/999900001/refunds", "", "", 200, "{}")
                                             << "is no operation of HMRC's definitions";
  }
  void faultsAreFound() {
    QFETCH(QString, exchange);
    QFETCH(QString, fault);
    QTemporaryDir dir;
    QFile f(dir.filePath("one.jsonl"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(exchange.toUtf8() + '\n');
    f.close();
    const Run r = runChecker({"check", definitions(), f.fileName()});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.out.contains(fault), qPrintable(r.out));
  }
};

QTEST_GUILESS_MAIN(ContractTest)
#include "tst_contract.moc"
