// The account endpoints: penalties, the financial details of a penalty's charge, and the VAT
// customer information. A test organisation's penalties follow from its own history (returns
// received after their due date, VAT paid more than 15 days late); the Gov-Test-Scenario values
// of HMRC's definition answer with fixed data.
#include "JsonValues.h"
#include "Money.h"
#include "Simulator.h"

#include <QRegularExpression>
#include <algorithm>

namespace sim {

using json = nlohmann::ordered_json;

namespace {

// A reference of two letters and twelve digits, the same for the same organisation and item.
std::string reference(const char *prefix, const QString &vrn, int item) {
  const qint64 n = (vrn.toLongLong() * 1000 + item) % 1000000000000LL;
  return prefix + QString::number(n).rightJustified(12, '0').toStdString();
}

// HMRC's own "all fields" example of the penalties answer (the DEFAULT scenario).
const char *const kDefaultPenalties = R"({
  "totalisations": {"lateSubmissionPenaltyTotalValue": 400, "penalisedPrincipalTotal": 10000,
                    "latePaymentPenaltyPostedTotal": 425.21, "latePaymentPenaltyEstimateTotal": 30.68},
  "lateSubmissionPenalty": {
    "summary": {"activePenaltyPoints": 4, "inactivePenaltyPoints": 1, "periodOfComplianceAchievement": "2025-05-31",
                "regimeThreshold": 4, "penaltyChargeAmount": 400},
    "details": [
      {"penaltyNumber": "00004", "penaltyOrder": "4", "penaltyCategory": "point", "penaltyStatus": "inactive",
       "frequencyAdjustmentPointIndicator": "X", "penaltyCreationDate": "2023-11-08", "penaltyExpiryDate": "2025-12-01",
       "expiryReason": "appeal", "communicationsDate": "2023-11-11",
       "lateSubmissions": [{"lateSubmissionID": "1054600", "taxReturnStatus": "Fulfilled", "taxPeriodStartDate": "2023-07-01",
                            "taxPeriodEndDate": "2023-09-30", "taxPeriodDueDate": "2023-11-07", "returnReceiptDate": "2023-11-13"}],
       "appealInformation": [{"appealStatus": "appeal-upheld", "appealLevel": "statutory-review"}]},
      {"penaltyNumber": "00005", "penaltyOrder": "5", "penaltyCategory": "threshold", "penaltyStatus": "active",
       "penaltyCreationDate": "2024-02-08", "penaltyExpiryDate": "2026-03-01", "communicationsDate": "2024-02-11",
       "lateSubmissions": [{"lateSubmissionID": "1054700", "taxReturnStatus": "Fulfilled", "taxPeriodStartDate": "2023-10-01",
                            "taxPeriodEndDate": "2023-12-31", "taxPeriodDueDate": "2024-02-07", "returnReceiptDate": "2024-02-15"}],
       "chargeReference": "XS198765432109", "chargeAmount": 200, "chargeOutstandingAmount": 200, "chargeDueDate": "2024-02-28"},
      {"penaltyNumber": "00006", "penaltyOrder": "6", "penaltyCategory": "charge", "penaltyStatus": "active",
       "penaltyCreationDate": "2024-05-08", "penaltyExpiryDate": "2026-06-01", "communicationsDate": "2024-05-11",
       "lateSubmissions": [{"lateSubmissionID": "1054800", "taxReturnStatus": "Fulfilled", "taxPeriodStartDate": "2024-01-01",
                            "taxPeriodEndDate": "2024-03-31", "taxPeriodDueDate": "2024-05-07", "returnReceiptDate": "2024-11-12"}],
       "chargeReference": "XS212345678901", "chargeAmount": 200, "chargeOutstandingAmount": 200, "chargeDueDate": "2024-02-28"}]},
  "latePaymentPenalty": {
    "details": [
      {"principalChargeReference": "XV123451234512", "penaltyCategory": "LPP1", "penaltyStatus": "posted",
       "penaltyAmountAccruing": 0, "penaltyAmountPosted": 400, "penaltyAmountPaid": 0, "penaltyAmountOutstanding": 400,
       "latePaymentPenalty1LowerRateCalculationAmount": 10000, "latePaymentPenalty1LowerRatePercentage": 2,
       "latePaymentPenalty1HigherRateCalculationAmount": 10000, "latePaymentPenalty1HigherRatePercentage": 2,
       "penaltyChargeCreationDate": "2024-06-06", "communicationsDate": "2024-06-09", "penaltyChargeReference": "XP123456789012",
       "penaltyChargeDueDate": "2024-07-06", "principalChargeDocNumber": "10023852", "principalChargeBillingFrom": "2024-01-01",
       "principalChargeBillingTo": "2024-03-31", "principalChargeDueDate": "2024-05-07", "principalChargeLatestClearing": "2024-07-31",
       "timeToPay": [{"timeToPayStartDate": "2024-07-06", "timeToPayEndDate": "2024-07-11"}],
       "appealInformation": [{"appealStatus": "appeal-rejected", "appealLevel": "statutory-review"}]},
      {"principalChargeReference": "XV123451234512", "penaltyCategory": "LPP2", "penaltyStatus": "accruing",
       "penaltyAmountAccruing": 30.68, "penaltyAmountPosted": 25.21, "penaltyAmountPaid": 0, "penaltyAmountOutstanding": 25.21,
       "latePaymentPenalty2Days": "23", "latePaymentPenalty2Percentage": 4, "penaltyChargeCreationDate": "2024-07-01",
       "communicationsDate": "2024-07-04", "penaltyChargeReference": "XP298765432109", "penaltyChargeDueDate": "2024-08-07",
       "principalChargeDocNumber": "10023852", "principalChargeBillingFrom": "2024-01-01", "principalChargeBillingTo": "2024-03-31",
       "principalChargeDueDate": "2024-05-07", "principalChargeLatestClearing": "2024-07-31"}]}
})";

// HMRC's example of the financial details of a charge (the DEFAULT scenario).
const char *const kDefaultFinancialDetails = R"({
  "totalisations": {"totalOverdue": 123.45, "totalNotYetDue": 12.34, "totalBalance": 109.99, "totalCredit": 13.46,
                    "totalCleared": 12.35,
                    "additionalReceivableTotalisations": {"totalAccountPostedInterest": 13.12, "totalAccountAccruingInterest": 12.1}},
  "documentDetails": [
    {"postingDate": "2024-05-07", "issueDate": "2024-05-07", "documentTotalAmount": 123.45, "documentClearedAmount": 111.11,
     "documentOutstandingAmount": 12.34, "documentInterestTotals": {"interestPostedAmount": 13.12, "interestAccruingAmount": 12.1},
     "lineItemDetails": [{"chargeDescription": "VAT Return", "periodFromDate": "2024-01-01", "periodToDate": "2024-03-31",
                          "netDueDate": "2024-05-07", "amount": 123.45,
                          "lineItemInterestDetails": {"interestStartDate": "2024-05-08", "currentInterestRate": 2,
                                                      "interestPostedAmount": 13.12, "interestAccruingAmount": 12.1}}]}]
})";

// A late-submission point of the fixed scenarios.
json point(int order, const char *category, const char *status, const QDate &periodStart, int threshold) {
  const QDate end = periodStart.addMonths(3).addDays(-1), due = end.addMonths(1).addDays(7);
  json p = {{"penaltyNumber", QString::number(order).rightJustified(5, '0').toStdString()},
            {"penaltyOrder", QString::number(order).rightJustified(2, '0').toStdString()},
            {"penaltyCategory", category},
            {"penaltyStatus", status},
            {"penaltyCreationDate", iso(due.addDays(1))},
            {"penaltyExpiryDate", iso(due.addDays(1).addMonths(24))}};
  if (std::string(status) == "inactive")
    p["expiryReason"] = "natural-expiry";
  p["communicationsDate"] = iso(due.addDays(4));
  p["lateSubmissions"] = json::array({{{"lateSubmissionID", std::to_string(1054600 + 100 * order)},
                                       {"taxReturnStatus", "Fulfilled"},
                                       {"taxPeriodStartDate", iso(periodStart)},
                                       {"taxPeriodEndDate", iso(end)},
                                       {"taxPeriodDueDate", iso(due)},
                                       {"returnReceiptDate", iso(due.addDays(6))}}});
  if (order >= threshold && std::string(category) != "point") {
    p["chargeReference"] = "XS" + std::to_string(198765432100LL + order);
    p["chargeAmount"] = 200;
    p["chargeOutstandingAmount"] = 200;
    p["chargeDueDate"] = iso(due.addDays(31));
  }
  return p;
}

json lateSubmissionPart(const json &details, int active, int inactive, const QDate &compliance, int charges) {
  return {{"summary",
           {{"activePenaltyPoints", active},
            {"inactivePenaltyPoints", inactive},
            {"periodOfComplianceAchievement", compliance.isValid() ? iso(compliance) : "9999-12-31"},
            {"regimeThreshold", 4},
            {"penaltyChargeAmount", 200 * charges}}},
          {"details", details}};
}

std::optional<json> penaltyScenario(const QString &s) {
  const json all = json::parse(kDefaultPenalties);
  const json &lpps = all["latePaymentPenalty"]["details"];
  const QDate q0(2024, 1, 1);
  auto points = [&](int count, int firstCharge) {
    json d = json::array();
    for (int i = 1; i <= count; ++i)
      d.push_back(point(i, i < firstCharge ? "point" : i == firstCharge ? "threshold" : "charge", "active",
                        q0.addMonths(3 * (i - 1)), firstCharge));
    return d;
  };
  const json lsp1 = lateSubmissionPart(points(1, 4), 1, 0, QDate(2025, 5, 31), 0);
  const json lpp1 = {{"details", json::array({lpps[0]})}};
  if (s == "DEFAULT")
    return all;
  if (s == "NO_PENALTIES")
    return json::object();
  if (s == "LATE_SUBMISSION")
    return json{{"totalisations", {{"lateSubmissionPenaltyTotalValue", 0}}}, {"lateSubmissionPenalty", lsp1}};
  if (s == "LATE_PAYMENT")
    return json{{"totalisations",
                 {{"penalisedPrincipalTotal", 10000}, {"latePaymentPenaltyPostedTotal", 400}, {"latePaymentPenaltyEstimateTotal", 0}}},
                {"latePaymentPenalty", lpp1}};
  if (s == "MULTIPLE_PENALTIES")
    return json{{"totalisations",
                 {{"lateSubmissionPenaltyTotalValue", 0}, {"penalisedPrincipalTotal", 10000},
                  {"latePaymentPenaltyPostedTotal", 400}, {"latePaymentPenaltyEstimateTotal", 0}}},
                {"lateSubmissionPenalty", lsp1},
                {"latePaymentPenalty", lpp1}};
  if (s == "MULTIPLE_LATE_PAYMENT_PENALTIES")
    return json{{"totalisations",
                 {{"penalisedPrincipalTotal", 10000}, {"latePaymentPenaltyPostedTotal", 425.21},
                  {"latePaymentPenaltyEstimateTotal", 30.68}}},
                {"latePaymentPenalty", all["latePaymentPenalty"]}};
  if (s == "MULTIPLE_LATE_SUBMISSION_PENALTIES")
    return json{{"totalisations", {{"lateSubmissionPenaltyTotalValue", 0}}},
                {"lateSubmissionPenalty", lateSubmissionPart(points(3, 4), 3, 0, QDate(2025, 11, 30), 0)}};
  if (s == "MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES") {
    json d = json::array({point(1, "point", "inactive", q0, 4), point(2, "point", "inactive", q0.addMonths(3), 4)});
    return json{{"totalisations", {{"lateSubmissionPenaltyTotalValue", 0}}},
                {"lateSubmissionPenalty", lateSubmissionPart(d, 0, 2, QDate(), 0)}};
  }
  if (s == "THRESHOLD_LATE_SUBMISSION_PENALTIES")
    return json{{"totalisations", {{"lateSubmissionPenaltyTotalValue", 200}}},
                {"lateSubmissionPenalty", lateSubmissionPart(points(4, 4), 4, 0, QDate(2026, 5, 31), 1)}};
  if (s == "CHARGE_LATE_SUBMISSION_PENALTIES")
    return json{{"totalisations", {{"lateSubmissionPenaltyTotalValue", 400}}},
                {"lateSubmissionPenalty", lateSubmissionPart(points(5, 4), 4, 0, QDate(2026, 8, 31), 2)}};
  return std::nullopt;
}

// The financial details of one charge, from its amount, what is still owed and its dates.
json chargeDetails(const char *description, std::int64_t amount, std::int64_t outstanding, const QDate &posted,
                   const QDate &due, const QDate &periodFrom, const QDate &periodTo, const QDate &today) {
  const bool overdue = due < today;
  json line = {{"chargeDescription", description}};
  if (periodFrom.isValid()) {
    line["periodFromDate"] = iso(periodFrom);
    line["periodToDate"] = iso(periodTo);
  }
  line["netDueDate"] = iso(due);
  line["amount"] = money(amount);
  return {{"totalisations",
           {{"totalOverdue", money(overdue ? outstanding : 0)},
            {"totalNotYetDue", money(overdue ? 0 : outstanding)},
            {"totalBalance", money(outstanding)},
            {"totalCredit", 0},
            {"totalCleared", money(amount - outstanding)}}},
          {"documentDetails",
           json::array({{{"postingDate", iso(posted)},
                         {"issueDate", iso(posted)},
                         {"documentTotalAmount", money(amount)},
                         {"documentClearedAmount", money(amount - outstanding)},
                         {"documentOutstandingAmount", money(outstanding)},
                         {"lineItemDetails", json::array({line})}}})}};
}

} // namespace

// The penalties that follow from the organisation's own history, and the financial details of
// each charge among them by its reference.
struct OwnPenalties {
  json body = json::object();
  QMap<QString, json> charges;
};

static OwnPenalties ownPenalties(const Organisation &org, const QDate &today) {
  OwnPenalties out;
  const int threshold = 4; // quarterly returns
  const QDate window = today.addMonths(-24);

  // Late submission: a point for each return received after its due date, or still missing after it.
  QList<Obligation> late;
  for (const Obligation &o : org.obligations)
    if (((o.fulfilled() && o.received > o.due) || (!o.fulfilled() && o.due < today)) && o.due >= window)
      late << o;
  std::sort(late.begin(), late.end(), [](const Obligation &a, const Obligation &b) { return a.due < b.due; });
  json lsp = json::array();
  int charges = 0;
  std::int64_t lspCharged = 0;
  for (int i = 0; i < late.size(); ++i) {
    const Obligation &o = late[i];
    const int order = i + 1;
    const QDate created = o.due.addDays(1);
    const char *category = order < threshold ? "point" : order == threshold ? "threshold" : "charge";
    json p = {{"penaltyNumber", reference("", org.vrn, order).substr(7)},
              {"penaltyOrder", QString::number(order).rightJustified(2, '0').toStdString()},
              {"penaltyCategory", category},
              {"penaltyStatus", "active"},
              {"penaltyCreationDate", iso(created)},
              {"penaltyExpiryDate", iso(created.addMonths(24))},
              {"communicationsDate", iso(qMin(today, created.addDays(3)))}};
    json submission = {{"lateSubmissionID", reference("", org.vrn, 100 + order).substr(5)},
                       {"taxReturnStatus", o.fulfilled() ? "Fulfilled" : "Open"},
                       {"taxPeriodStartDate", iso(o.start)},
                       {"taxPeriodEndDate", iso(o.end)},
                       {"taxPeriodDueDate", iso(o.due)}};
    if (o.fulfilled())
      submission["returnReceiptDate"] = iso(o.received);
    p["lateSubmissions"] = json::array({submission});
    if (order >= threshold) {
      ++charges;
      const std::string ref = reference("XS", org.vrn, order);
      const QDate chargeDue = created.addDays(30);
      p["chargeReference"] = ref;
      p["chargeAmount"] = 200;
      p["chargeOutstandingAmount"] = 200;
      p["chargeDueDate"] = iso(chargeDue);
      lspCharged += 20000;
      out.charges.insert(QString::fromStdString(ref),
                         chargeDetails("VAT Late Submission Penalty", 20000, 20000, created, chargeDue, o.start, o.end, today));
    }
    lsp.push_back(p);
  }

  // Late payment: VAT still unpaid 15 days after its due date gives a first late-payment penalty
  // of 2% of what was unpaid then; it accrues until the VAT is paid, and is posted after that.
  json lpp = json::array();
  std::int64_t principal = 0, posted = 0, accruing = 0;
  int item = 0;
  for (const Liability &l : org.liabilities) {
    if (l.due < window || l.original <= 0)
      continue;
    QDate paid;
    std::int64_t paidBy15 = 0;
    for (const Payment &p : org.payments)
      if (p.periodTo == l.to && p.received.isValid()) {
        paid = qMax(paid, p.received);
        if (p.received <= l.due.addDays(15))
          paidBy15 += p.amount;
      }
    const std::int64_t unpaidAt15 = l.original - paidBy15;
    const bool cleared = l.outstanding == 0 && paid.isValid();
    if (unpaidAt15 <= 0 || today <= l.due.addDays(15) || (cleared && paid <= l.due.addDays(15)))
      continue;
    ++item;
    const std::int64_t amount = (unpaidAt15 * 2 + 50) / 100; // 2%, rounded to the penny
    principal += unpaidAt15;
    json d = {{"principalChargeReference", reference("XV", org.vrn, item)},
              {"penaltyCategory", "LPP1"},
              {"penaltyStatus", cleared ? "posted" : "accruing"},
              {"penaltyAmountAccruing", money(cleared ? 0 : amount)},
              {"penaltyAmountPosted", money(cleared ? amount : 0)},
              {"penaltyAmountPaid", 0},
              {"penaltyAmountOutstanding", money(cleared ? amount : 0)},
              {"latePaymentPenalty1LowerRateCalculationAmount", money(unpaidAt15)},
              {"latePaymentPenalty1LowerRatePercentage", 2}};
    if (cleared) {
      const std::string ref = reference("XP", org.vrn, item);
      const QDate chargeDue = paid.addDays(30);
      d["penaltyChargeCreationDate"] = iso(paid);
      d["communicationsDate"] = iso(qMin(today, paid.addDays(3)));
      d["penaltyChargeReference"] = ref;
      d["penaltyChargeDueDate"] = iso(chargeDue);
      posted += amount;
      out.charges.insert(QString::fromStdString(ref),
                         chargeDetails("VAT Late Payment Penalty", amount, amount, paid, chargeDue, l.from, l.to, today));
    } else {
      accruing += amount;
    }
    d["principalChargeDocNumber"] = reference("", org.vrn, 200 + item).substr(4);
    d["principalChargeBillingFrom"] = iso(l.from);
    d["principalChargeBillingTo"] = iso(l.to);
    d["principalChargeDueDate"] = iso(l.due);
    if (cleared)
      d["principalChargeLatestClearing"] = iso(paid);
    lpp.push_back(d);
  }

  if (lsp.empty() && lpp.empty())
    return out; // HMRC answers an account without penalties with an empty object
  json totals = json::object();
  if (!lsp.empty())
    totals["lateSubmissionPenaltyTotalValue"] = money(lspCharged);
  if (!lpp.empty()) {
    totals["penalisedPrincipalTotal"] = money(principal);
    totals["latePaymentPenaltyPostedTotal"] = money(posted);
    totals["latePaymentPenaltyEstimateTotal"] = money(accruing);
  }
  out.body["totalisations"] = totals;
  if (!lsp.empty()) {
    const int active = std::min<int>(int(late.size()), threshold);
    out.body["lateSubmissionPenalty"] =
        lateSubmissionPart(lsp, active, 0, late.last().due.addMonths(12), charges);
  }
  if (!lpp.empty())
    out.body["latePaymentPenalty"] = {{"details", lpp}};
  return out;
}

Response Simulator::penalties(const Request &, Organisation &org, const QString &scenario) {
  if (scenario.isEmpty())
    return Response::json(200, ownPenalties(org, today()).body);
  if (auto canned = penaltyScenario(scenario))
    return Response::json(200, *canned);
  return Response::error(400, "RULE_INCORRECT_GOV_TEST_SCENARIO", "The Gov-Test-Scenario was not found");
}

Response Simulator::financialDetails(const Request &, Organisation &org, const QString &chargeReference,
                                     const QString &scenario) {
  if (!scenario.isEmpty() && scenario != "DEFAULT")
    return Response::error(400, "RULE_INCORRECT_GOV_TEST_SCENARIO", "The Gov-Test-Scenario was not found");
  static const QRegularExpression form("^[A-Za-z0-9]{1,30}$");
  if (!form.match(chargeReference).hasMatch())
    return Response::error(400, "CHARGE_REFERENCE_INVALID", "The provided chargeReference is invalid");
  if (scenario == "DEFAULT")
    return Response::json(200, json::parse(kDefaultFinancialDetails));
  const OwnPenalties own = ownPenalties(org, today());
  if (own.charges.contains(chargeReference))
    return Response::json(200, own.charges.value(chargeReference));
  // The charges of the fixed penalty scenarios have HMRC's example as their details.
  const json all = *penaltyScenario("CHARGE_LATE_SUBMISSION_PENALTIES");
  const std::string wanted = chargeReference.toStdString();
  bool known = wanted == "XS198765432109" || wanted == "XS212345678901" || wanted == "XP123456789012" ||
               wanted == "XP298765432109";
  for (const json &d : all["lateSubmissionPenalty"]["details"])
    known = known || d.value("chargeReference", std::string()) == wanted;
  if (known)
    return Response::json(200, json::parse(kDefaultFinancialDetails));
  return Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "Matching resource not found");
}

Response Simulator::information(const Request &, Organisation &org, const QString &scenario) {
  static const QStringList known = {"", "DEFAULT", "CUSTOMER_INFO_NOT_FOUND", "NO_EFFECTREGISTRATIONDATE",
                                    "NO_FLATRATESCHEME", "NO_EFFECTREGISTRATIONDATE_NO_FRS"};
  if (!known.contains(scenario))
    return Response::error(400, "RULE_INCORRECT_GOV_TEST_SCENARIO", "The Gov-Test-Scenario was not found");
  if (scenario == "CUSTOMER_INFO_NOT_FOUND")
    return Response::error(404, "NOT_FOUND", "The requested resource could not be found");
  // The organisation's own facts: registered from the start of its first period; the demo
  // business is on the flat rate scheme as a builder.
  QDate registered;
  for (const Obligation &o : org.obligations)
    if (!registered.isValid() || o.start < registered)
      registered = o.start;
  json facts = json::object();
  json customer = scenario.isEmpty() ? json{{"effectiveRegistrationDate", iso(registered)}}
                                     : json{{"effectiveRegistrationDate", "2001-01-01"}};
  json frs = scenario.isEmpty() ? json{{"frsCategory", "017"}, {"startDate", iso(registered)}}
                                : json{{"frsCategory", "001"}, {"startDate", "2001-01-01"}};
  const bool ownFrs = org.vrn == kDemoVrn;
  if (scenario != "NO_EFFECTREGISTRATIONDATE" && scenario != "NO_EFFECTREGISTRATIONDATE_NO_FRS")
    facts["customerDetails"] = customer;
  if (scenario != "NO_FLATRATESCHEME" && scenario != "NO_EFFECTREGISTRATIONDATE_NO_FRS" && (!scenario.isEmpty() || ownFrs))
    facts["flatRateScheme"] = frs;
  return Response::json(200, facts);
}

// The demo business was late once with a return and once with a payment, so that the walk-through
// shows a penalty point and a late-payment penalty with its charge, whatever the day of the month.
void makeDemoPenalties(Organisation &org) {
  // Its latest charge was paid in full before it was due: a part left unpaid would add an accruing
  // late-payment penalty 15 days after that due date, in the middle of every month.
  if (!org.liabilities.isEmpty()) {
    Liability &latest = org.liabilities.last();
    for (Payment &p : org.payments)
      if (p.periodTo == latest.to && latest.outstanding > 0) {
        p.amount += latest.outstanding;
        latest.outstanding = 0;
      }
  }
  QList<Obligation *> filed;
  for (Obligation &o : org.obligations)
    if (o.fulfilled())
      filed << &o;
  if (filed.size() >= 4) {
    Obligation &late = *filed[filed.size() - 4];
    late.received = late.due.addDays(9);
    if (org.returns.contains(late.periodKey))
      org.returns[late.periodKey].processed = QDateTime(late.received, QTime(10, 15, 0), Qt::UTC);
  }
  // The oldest settled charge of the last two years was paid 20 days late.
  const QDate window = QDate::currentDate().addMonths(-23);
  for (const Liability &l : org.liabilities) {
    if (l.outstanding != 0 || l.due < window)
      continue;
    for (Payment &p : org.payments)
      if (p.periodTo == l.to)
        p.received = l.due.addDays(20);
    break;
  }
}

} // namespace sim
