// Penalties, the financial details of a charge and the registration facts, against hmrc-sim: each
// scenario of HMRC's definition as typed results with HMRC's exact decimal text, the demo
// business's own penalties, the renewal on 401, and a readable reason for each malformed answer.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "common/AutoGrantSeam.h"
#include "common/SimServer.h"
#include "engine/Account.h"
#include "submission/core/Money.h"
#include "utils/Settings.h"

namespace {

std::int64_t pence(const QString &amount) {
  const money::Reading r = money::readAmount(amount, QLocale::c());
  return r.ok ? r.pence : -999999999;
}

// The demo business, signed in through the simulator's automatic grant.
struct World {
  QTemporaryDir dir;
  QString redirect = SimServer::freeRedirect();
  SimServer sim{{"--auto-grant", "--demo-user", "--redirect-uri", redirect}};
  std::unique_ptr<Settings> settings;
  std::unique_ptr<VatSession> session;
  std::shared_ptr<AutoGrantSeam> seam = std::make_shared<AutoGrantSeam>();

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
    session->seam = seam;
    return session->signIn(VatScope::Read);
  }
  template <typename R> R read(const std::function<R()> &call) { return session->signedIn<R>(VatScope::Read, call); }
};

} // namespace

class AccountCallsTest : public QObject {
  Q_OBJECT
  World *w = nullptr;

private slots:
  void initTestCase() {
    w = new World;
    QVERIFY(w->start());
  }
  void cleanupTestCase() { delete w; }

  void penaltyScenarios_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("lateSubmissions");
    QTest::addColumn<int>("latePayments");
    QTest::addColumn<QString>("points");  // active of threshold; empty: no late-submission part
    QTest::addColumn<QString>("inactive");
    QTest::addColumn<QString>("charges"); // the summary's penalty charge amount
    QTest::addRow("DEFAULT") << "DEFAULT" << 3 << 2 << "4 of 4" << "1" << "400";
    QTest::addRow("NO_PENALTIES") << "NO_PENALTIES" << 0 << 0 << "" << "" << "";
    QTest::addRow("LATE_SUBMISSION") << "LATE_SUBMISSION" << 1 << 0 << "1 of 4" << "0" << "0";
    QTest::addRow("LATE_PAYMENT") << "LATE_PAYMENT" << 0 << 1 << "" << "" << "";
    QTest::addRow("MULTIPLE_PENALTIES") << "MULTIPLE_PENALTIES" << 1 << 1 << "1 of 4" << "0" << "0";
    QTest::addRow("MULTIPLE_LATE_PAYMENT") << "MULTIPLE_LATE_PAYMENT_PENALTIES" << 0 << 2 << "" << "" << "";
    QTest::addRow("MULTIPLE_LATE_SUBMISSION") << "MULTIPLE_LATE_SUBMISSION_PENALTIES" << 3 << 0 << "3 of 4" << "0" << "0";
    QTest::addRow("MULTIPLE_INACTIVE") << "MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES" << 2 << 0 << "0 of 4" << "2" << "0";
    QTest::addRow("THRESHOLD") << "THRESHOLD_LATE_SUBMISSION_PENALTIES" << 4 << 0 << "4 of 4" << "0" << "200";
    QTest::addRow("CHARGE") << "CHARGE_LATE_SUBMISSION_PENALTIES" << 5 << 0 << "4 of 4" << "0" << "400";
  }
  // Every scenario HMRC lists for the penalties call, read into the typed result.
  void penaltyScenarios() {
    QFETCH(QString, scenario);
    QFETCH(int, lateSubmissions);
    QFETCH(int, latePayments);
    QFETCH(QString, points);
    QFETCH(QString, inactive);
    QFETCH(QString, charges);
    const PenaltiesResult r = w->read<PenaltiesResult>([&] { return GetPenalties(*w->session, scenario); });
    QVERIFY2(r.ok(), qPrintable(r.statusText + r.unreadable + r.body));
    const Penalties &p = r.penalties;
    QCOMPARE(int(p.lateSubmissions.size()), lateSubmissions);
    QCOMPARE(int(p.latePayments.size()), latePayments);
    QCOMPARE(PointsAgainstThreshold(p), points);
    QCOMPARE(p.inactivePoints, inactive);
    QCOMPARE(p.chargeAmount, charges);
    // A point reaching the threshold carries its charge; a point below it none.
    for (const LateSubmissionPenalty &x : p.lateSubmissions) {
      QCOMPARE(x.chargeReference.isEmpty(), x.category == "point");
      QVERIFY(!x.lateSubmissions.empty());
    }
  }

  // HMRC's example, member by member where amounts are not whole pounds: the exact decimal text.
  void defaultPenaltiesExactly() {
    const PenaltiesResult r = w->read<PenaltiesResult>([&] { return GetPenalties(*w->session, "DEFAULT"); });
    QVERIFY(r.ok());
    const Penalties &p = r.penalties;
    QCOMPARE(p.latePaymentPenaltyPostedTotal, QString("425.21"));
    QCOMPARE(p.latePaymentPenaltyEstimateTotal, QString("30.68"));
    QCOMPARE(p.complianceDate, QString("2025-05-31"));
    const LateSubmissionPenalty &first = p.lateSubmissions[0];
    QCOMPARE(first.status, QString("inactive"));
    QCOMPARE(first.expiryReason, QString("appeal"));
    QCOMPARE(first.frequencyAdjustment, QString("X"));
    QCOMPARE(int(first.appeals.size()), 1);
    QCOMPARE(first.appeals[0].status, QString("appeal-upheld"));
    QCOMPARE(first.lateSubmissions[0].receiptDate, QString("2023-11-13"));
    QCOMPARE(p.lateSubmissions[1].chargeReference, QString("XS198765432109"));
    QCOMPARE(p.lateSubmissions[1].chargeAmount, QString("200"));
    const LatePaymentPenalty &lpp2 = p.latePayments[1];
    QCOMPARE(lpp2.category, QString("LPP2"));
    QCOMPARE(lpp2.status, QString("accruing"));
    QCOMPARE(lpp2.amountAccruing, QString("30.68"));
    QCOMPARE(lpp2.amountPosted, QString("25.21"));
    QCOMPARE(lpp2.lpp2Days, QString("23"));
    QCOMPARE(p.latePayments[0].timeToPay.size(), size_t(1));
    QCOMPARE(p.latePayments[0].chargeReference, QString("XP123456789012"));
  }

  // The demo business: one late return is one active point; one VAT payment 20 days late is a
  // posted first late-payment penalty of 2% whose charge has its financial details.
  void demoBusinessOwnPenalties() {
    const PenaltiesResult r = w->read<PenaltiesResult>([&] { return GetPenalties(*w->session); });
    QVERIFY2(r.ok(), qPrintable(r.statusText + r.unreadable + r.body));
    const Penalties &p = r.penalties;
    QCOMPARE(PointsAgainstThreshold(p), QString("1 of 4"));
    QCOMPARE(int(p.lateSubmissions.size()), 1);
    const LateSubmission &late = p.lateSubmissions[0].lateSubmissions.at(0);
    QCOMPARE(QDate::fromString(late.periodDue, Qt::ISODate).daysTo(QDate::fromString(late.receiptDate, Qt::ISODate)), 9);
    // One, whatever the day of the month (the walk-through promises one).
    QCOMPARE(int(p.latePayments.size()), 1);
    const LatePaymentPenalty *posted = nullptr;
    for (const LatePaymentPenalty &x : p.latePayments)
      if (x.status == "posted") posted = &x;
    QVERIFY(posted);
    QCOMPARE(posted->category, QString("LPP1"));
    QCOMPARE(pence(posted->amountPosted), (pence(posted->lpp1LowerRateCalculationAmount) * 2 + 50) / 100);
    QVERIFY(!posted->chargeReference.isEmpty());

    const FinancialDetailsResult f =
        w->read<FinancialDetailsResult>([&] { return GetFinancialDetails(*w->session, posted->chargeReference); });
    QVERIFY2(f.ok(), qPrintable(f.statusText + f.body));
    QCOMPARE(f.chargeReference, posted->chargeReference);
    QCOMPARE(int(f.details.documents.size()), 1);
    QCOMPARE(f.details.documents[0].totalAmount, posted->amountPosted);
    QCOMPARE(f.details.totalBalance, posted->amountOutstanding);
    QCOMPARE(f.details.documents[0].lines.at(0).periodTo, posted->principalChargeBillingTo);
  }

  void financialDetails_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addRow("DEFAULT") << "XP123456789012" << "DEFAULT" << 200 << "";
    QTest::addRow("scenario charge") << "XS198765432109" << "" << 200 << "";
    QTest::addRow("unknown charge") << "XP000000000001" << "" << 404 << "MATCHING_RESOURCE_NOT_FOUND";
    QTest::addRow("malformed reference") << "XP-1/../x" << "" << 400 << "CHARGE_REFERENCE_INVALID";
  }
  void financialDetails() {
    QFETCH(QString, reference);
    QFETCH(QString, scenario);
    QFETCH(int, status);
    QFETCH(QString, code);
    const FinancialDetailsResult r =
        w->read<FinancialDetailsResult>([&] { return GetFinancialDetails(*w->session, reference, scenario); });
    QCOMPARE(r.status, status);
    QCOMPARE(AuthorityCode(r.body), code);
    if (status != 200) return;
    QVERIFY2(r.ok(), qPrintable(r.unreadable));
    const FinancialDetails &d = r.details;
    QCOMPARE(d.totalOverdue, QString("123.45"));
    QCOMPARE(d.totalBalance, QString("109.99"));
    QCOMPARE(d.accountAccruingInterest, QString("12.1")); // as sent: not 12.10, not 12.0999999
    QCOMPARE(d.documents.at(0).outstandingAmount, QString("12.34"));
    QCOMPARE(d.documents.at(0).lines.at(0).description, QString("VAT Return"));
    QCOMPARE(d.documents.at(0).lines.at(0).interestRate, QString("2"));
  }

  void information_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("category");
    QTest::addRow("DEFAULT") << "DEFAULT" << 200 << "2001-01-01" << "001";
    QTest::addRow("NO_EFFECTREGISTRATIONDATE") << "NO_EFFECTREGISTRATIONDATE" << 200 << "" << "001";
    QTest::addRow("NO_FLATRATESCHEME") << "NO_FLATRATESCHEME" << 200 << "2001-01-01" << "";
    QTest::addRow("NO_EFFECTREGISTRATIONDATE_NO_FRS") << "NO_EFFECTREGISTRATIONDATE_NO_FRS" << 200 << "" << "";
    QTest::addRow("CUSTOMER_INFO_NOT_FOUND") << "CUSTOMER_INFO_NOT_FOUND" << 404 << "" << "";
  }
  void information() {
    QFETCH(QString, scenario);
    QFETCH(int, status);
    QFETCH(QString, registered);
    QFETCH(QString, category);
    const InformationResult r = w->read<InformationResult>([&] { return GetInformation(*w->session, scenario); });
    QCOMPARE(r.status, status);
    QCOMPARE(r.vrn, QString("999900001"));
    if (status == 404) {
      QCOMPARE(AuthorityCode(r.body), QString("NOT_FOUND"));
      return;
    }
    QCOMPARE(r.facts.effectiveRegistrationDate, registered);
    QCOMPARE(r.facts.hasCustomerDetails, !registered.isEmpty());
    QCOMPARE(r.facts.flatRateCategory, category);
    QCOMPARE(r.facts.hasFlatRateScheme, !category.isEmpty());
  }

  // The demo's own facts: registered when its first period began, a builder on the flat rate scheme.
  void demoRegistrationFacts() {
    const InformationResult r = w->read<InformationResult>([&] { return GetInformation(*w->session); });
    QVERIFY(r.ok());
    QVERIFY(QDate::fromString(r.facts.effectiveRegistrationDate, Qt::ISODate).isValid());
    QCOMPARE(FlatRateCategoryName(r.facts.flatRateCategory), QString("General building or construction services"));
  }

  // The three calls share the sign-in of the other calls: an access token refused with 401 is
  // renewed with the refresh token, without a new sign-in.
  void expiredTokenIsRenewed() {
    const int runs = w->seam->runs;
    const QString refresh = w->session->row(VatScope::Read)[3];
    w->session->row(VatScope::Read)[2] = "expired-access-token";
    const InformationResult r = w->read<InformationResult>([&] { return GetInformation(*w->session); });
    QVERIFY(r.ok());
    QCOMPARE(w->seam->runs, runs);
    QVERIFY(w->session->row(VatScope::Read)[3] != refresh);
  }

  void malformedAnswers_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("named"); // what the reason must name
    QTest::addRow("not JSON") << "penalties" << "{\"totalisations\":" << "not valid JSON";
    QTest::addRow("no summary") << "penalties" << R"({"lateSubmissionPenalty":{"details":[]}})" << "\"summary\"";
    QTest::addRow("no details") << "penalties"
                                << R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":1,"inactivePenaltyPoints":0,"periodOfComplianceAchievement":"2025-01-01","regimeThreshold":4,"penaltyChargeAmount":0}}})"
                                << "\"details\"";
    QTest::addRow("point without status") << "penalties"
                                          << R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":1,"inactivePenaltyPoints":0,"periodOfComplianceAchievement":"2025-01-01","regimeThreshold":4,"penaltyChargeAmount":0},"details":[{"penaltyNumber":"1","penaltyOrder":"1","penaltyCategory":"point","penaltyCreationDate":"2024-01-01","penaltyExpiryDate":"2026-01-01"}]}})"
                                          << "lateSubmissionPenalty.details[0]\" without the member \"penaltyStatus\"";
    QTest::addRow("amount not a number") << "penalties"
                                         << R"({"latePaymentPenalty":{"details":[{"principalChargeReference":"XV1","penaltyCategory":"LPP1","penaltyStatus":"posted","penaltyAmountAccruing":0,"penaltyAmountPosted":"four hundred","principalChargeDocNumber":"1","principalChargeBillingFrom":"2024-01-01","principalChargeBillingTo":"2024-03-31","principalChargeDueDate":"2024-05-07"}]}})"
                                         << "penaltyAmountPosted";
    QTest::addRow("payment penalty without due date") << "penalties"
                                                      << R"({"latePaymentPenalty":{"details":[{"principalChargeReference":"XV1","penaltyCategory":"LPP1","penaltyStatus":"posted","penaltyAmountAccruing":0,"penaltyAmountPosted":4,"principalChargeDocNumber":"1","principalChargeBillingFrom":"2024-01-01","principalChargeBillingTo":"2024-03-31"}]}})"
                                                      << "principalChargeDueDate";
    QTest::addRow("documents not a list") << "financial-details" << R"({"documentDetails":{"postingDate":"2024-01-01"}})"
                                          << "\"documentDetails\" that is not a list";
    QTest::addRow("line amount with a comma") << "financial-details"
                                              << R"({"documentDetails":[{"lineItemDetails":[{"amount":"12,50"}]}]})"
                                              << "documentDetails[0].lineItemDetails[0].amount";
    QTest::addRow("facts not an object") << "information" << "[]" << "not a JSON object";
    QTest::addRow("customer details a text") << "information" << R"({"customerDetails":"2001-01-01"})"
                                             << "customerDetails";
    // Dates are real YYYY-MM-DD dates wherever they sit.
    const QString point = R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":1,"inactivePenaltyPoints":0,"periodOfComplianceAchievement":"%1","regimeThreshold":4,"penaltyChargeAmount":0},"details":[{"penaltyNumber":"1","penaltyOrder":"1","penaltyCategory":"point","penaltyStatus":"active","penaltyCreationDate":"%2","penaltyExpiryDate":"2026-01-01"}]}})";
    QTest::addRow("compliance date in words") << "penalties" << point.arg("next week", "2024-01-01")
                                              << "\"lateSubmissionPenalty.summary.periodOfComplianceAchievement\" = \"next week\"";
    QTest::addRow("point created on no day") << "penalties" << point.arg("2025-01-01", "2027-13-45")
                                             << "\"lateSubmissionPenalty.details[0].penaltyCreationDate\" = \"2027-13-45\"";
    QTest::addRow("billing period in words") << "penalties"
                                             << R"({"latePaymentPenalty":{"details":[{"principalChargeReference":"XV1","penaltyCategory":"LPP1","penaltyStatus":"posted","penaltyAmountAccruing":0,"penaltyAmountPosted":4,"principalChargeDocNumber":"1","principalChargeBillingFrom":"last spring","principalChargeBillingTo":"2024-03-31","principalChargeDueDate":"2024-05-07"}]}})"
                                             << "principalChargeBillingFrom\" = \"last spring\", which is not a date";
    QTest::addRow("registration date as a number") << "information" << R"({"customerDetails":{"effectiveRegistrationDate":20010101}})"
                                                   << "\"customerDetails.effectiveRegistrationDate\" = 20010101";
    QTest::addRow("flat rate start on no day") << "information" << R"({"flatRateScheme":{"frsCategory":"017","startDate":"2001-02-30"}})"
                                               << "\"flatRateScheme.startDate\" = \"2001-02-30\"";
    QTest::addRow("line period in words") << "financial-details"
                                          << R"({"documentDetails":[{"lineItemDetails":[{"periodFromDate":"next week","amount":1}]}]})"
                                          << "documentDetails[0].lineItemDetails[0].periodFromDate";
    // A viewed return's boxes within the bounds HMRC's definition gives each of them.
    const QString ret = R"({"periodKey":"A1B2","vatDueSales":%1,"vatDueAcquisitions":0,"totalVatDue":1,"vatReclaimedCurrPeriod":0,"netVatDue":%2,"totalValueSalesExVAT":%3,"totalValuePurchasesExVAT":0,"totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0})";
    QTest::addRow("box 1 of -1e308") << "view" << ret.arg("-1e308", "1", "0") << "\"vatDueSales\" is -1e+308, outside HMRC's bounds";
    QTest::addRow("box 1 of a tenth of a penny") << "view" << ret.arg("1.001", "1", "0") << "\"vatDueSales\" is 1.001, with more than 2 decimals";
    QTest::addRow("box 5 negative") << "view" << ret.arg("1", "-1", "0") << "\"netVatDue\" is -1, outside HMRC's bounds of 0.00";
    QTest::addRow("box 6 a pound over") << "view" << ret.arg("1", "1", "10000000000000")
                                        << "\"totalValueSalesExVAT\" is 10000000000000, outside";
    QTest::addRow("period key of five") << "view" << QString(ret.arg("1", "1", "0")).replace("A1B2\"", "A1B23\"")
                                        << "\"periodKey\" is not four characters";
  }
  // An answer that is not what HMRC's definition promises fails the call with a reason that names
  // the member; nothing of it is taken.
  void malformedAnswers() {
    QFETCH(QString, call);
    QFETCH(QString, body);
    QFETCH(QString, named);
    const QString suffix = call == "financial-details" ? "/financial-details/XP123456789012"
                           : call == "view"            ? "/returns/A1B2"
                                                       : "/" + call;
    QVERIFY(w->sim.addFault(suffix, 200, 1, body));
    CallResult r;
    if (call == "penalties") {
      const PenaltiesResult p = w->read<PenaltiesResult>([&] { return GetPenalties(*w->session); });
      QVERIFY(p.penalties.empty());
      r = p;
    } else if (call == "view") {
      r = w->read<ViewResult>([&] { return w->session->viewReturn("A1B2"); });
    } else if (call == "information") {
      const InformationResult i = w->read<InformationResult>([&] { return GetInformation(*w->session); });
      QVERIFY(!i.facts.hasCustomerDetails);
      r = i;
    } else {
      r = w->read<FinancialDetailsResult>([&] { return GetFinancialDetails(*w->session, "XP123456789012"); });
    }
    QCOMPARE(r.status, 200);
    QVERIFY(!r.ok());
    QCOMPARE(r.code(), kUnreadableAnswer);
    QVERIFY2(r.unreadable.contains(named), qPrintable(r.unreadable));
  }
};

QTEST_GUILESS_MAIN(AccountCallsTest)
#include "tst_account_calls.moc"
