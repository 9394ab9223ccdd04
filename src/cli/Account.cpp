// penalties, financial-details and information: a business's account with HMRC.
// JSON: HMRC's member names; amounts and percentages as strings of HMRC's exact decimal text,
// counts as numbers, a member HMRC did not send as null.
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "engine/Account.h"
#include "utils/Settings.h"

namespace cli {

namespace {

// A count as a JSON number (its text when it is not a whole number).
Json count(const QString &t) {
  bool ok = false;
  const qlonglong n = t.toLongLong(&ok);
  return t.isEmpty() ? Json() : ok ? Json(n) : Json(t.toStdString());
}

Json appealsJson(const std::vector<PenaltyAppeal> &appeals) {
  Json list = Json::array();
  for (const PenaltyAppeal &a : appeals) list.push_back({{"appealStatus", s(a.status)}, {"appealLevel", s(a.level)}});
  return list;
}

Json penaltiesJson(const Penalties &p) {
  Json doc;
  doc["totalisations"] = {{"lateSubmissionPenaltyTotalValue", orNull(p.lateSubmissionPenaltyTotalValue)},
                          {"penalisedPrincipalTotal", orNull(p.penalisedPrincipalTotal)},
                          {"latePaymentPenaltyPostedTotal", orNull(p.latePaymentPenaltyPostedTotal)},
                          {"latePaymentPenaltyEstimateTotal", orNull(p.latePaymentPenaltyEstimateTotal)}};
  if (p.hasLateSubmissionSummary)
    doc["lateSubmissionSummary"] = {{"activePenaltyPoints", count(p.activePoints)},
                                    {"inactivePenaltyPoints", count(p.inactivePoints)},
                                    {"regimeThreshold", count(p.threshold)},
                                    {"periodOfComplianceAchievement", s(p.complianceDate)},
                                    {"penaltyChargeAmount", s(p.chargeAmount)}};
  else
    doc["lateSubmissionSummary"] = nullptr;
  Json ls = Json::array();
  for (const LateSubmissionPenalty &x : p.lateSubmissions) {
    Json subs = Json::array();
    for (const LateSubmission &l : x.lateSubmissions)
      subs.push_back({{"lateSubmissionID", s(l.id)}, {"taxReturnStatus", s(l.taxReturnStatus)},
                      {"taxPeriodStartDate", orNull(l.periodStart)}, {"taxPeriodEndDate", orNull(l.periodEnd)},
                      {"taxPeriodDueDate", orNull(l.periodDue)}, {"returnReceiptDate", orNull(l.receiptDate)}});
    ls.push_back({{"penaltyNumber", s(x.number)}, {"penaltyOrder", s(x.order)}, {"penaltyCategory", s(x.category)},
                  {"penaltyStatus", s(x.status)}, {"penaltyCreationDate", s(x.creationDate)},
                  {"penaltyExpiryDate", s(x.expiryDate)}, {"expiryReason", orNull(x.expiryReason)},
                  {"communicationsDate", orNull(x.communicationsDate)},
                  {"frequencyAdjustmentPointIndicator", orNull(x.frequencyAdjustment)}, {"lateSubmissions", subs},
                  {"appealInformation", appealsJson(x.appeals)}, {"chargeReference", orNull(x.chargeReference)},
                  {"chargeAmount", orNull(x.chargeAmount)}, {"chargeOutstandingAmount", orNull(x.chargeOutstandingAmount)},
                  {"chargeDueDate", orNull(x.chargeDueDate)}});
  }
  doc["lateSubmissionPenalties"] = ls;
  Json lp = Json::array();
  for (const LatePaymentPenalty &x : p.latePayments) {
    Json ttp = Json::array();
    for (const TimeToPay &t : x.timeToPay)
      ttp.push_back({{"timeToPayStartDate", orNull(t.start)}, {"timeToPayEndDate", orNull(t.end)}});
    lp.push_back({{"principalChargeReference", s(x.principalChargeReference)}, {"penaltyCategory", s(x.category)},
                  {"penaltyStatus", s(x.status)}, {"penaltyAmountAccruing", s(x.amountAccruing)},
                  {"penaltyAmountPosted", s(x.amountPosted)}, {"penaltyAmountPaid", orNull(x.amountPaid)},
                  {"penaltyAmountOutstanding", orNull(x.amountOutstanding)},
                  {"latePaymentPenalty1LowerRateCalculationAmount", orNull(x.lpp1LowerRateCalculationAmount)},
                  {"latePaymentPenalty1LowerRatePercentage", orNull(x.lpp1LowerRatePercentage)},
                  {"latePaymentPenalty1HigherRateCalculationAmount", orNull(x.lpp1HigherRateCalculationAmount)},
                  {"latePaymentPenalty1HigherRatePercentage", orNull(x.lpp1HigherRatePercentage)},
                  {"latePaymentPenalty2Days", orNull(x.lpp2Days)},
                  {"latePaymentPenalty2Percentage", orNull(x.lpp2Percentage)},
                  {"penaltyChargeCreationDate", orNull(x.chargeCreationDate)},
                  {"communicationsDate", orNull(x.communicationsDate)},
                  {"penaltyChargeReference", orNull(x.chargeReference)}, {"penaltyChargeDueDate", orNull(x.chargeDueDate)},
                  {"principalChargeDocNumber", s(x.principalChargeDocNumber)},
                  {"principalChargeBillingFrom", s(x.principalChargeBillingFrom)},
                  {"principalChargeBillingTo", s(x.principalChargeBillingTo)},
                  {"principalChargeDueDate", s(x.principalChargeDueDate)},
                  {"principalChargeLatestClearing", orNull(x.principalChargeLatestClearing)}, {"timeToPay", ttp},
                  {"appealInformation", appealsJson(x.appeals)}});
  }
  doc["latePaymentPenalties"] = lp;
  return doc;
}

void penaltiesTable(const Penalties &p) {
  if (p.hasLateSubmissionSummary)
    out() << "Late-submission points: " << PointsAgainstThreshold(p) << " (inactive " << p.inactivePoints
          << "), points expire on compliance by " << p.complianceDate << ", charges " << shown(p.chargeAmount) << '\n';
  else
    out() << "Late-submission points: none\n";
  out() << "Late-submission penalties:\n";
  QList<QStringList> rows;
  for (const LateSubmissionPenalty &x : p.lateSubmissions) {
    const LateSubmission l = x.lateSubmissions.empty() ? LateSubmission{} : x.lateSubmissions.front();
    rows << QStringList{x.number, x.category, x.status, l.periodStart, l.periodEnd, l.periodDue, l.receiptDate,
                        x.chargeReference, shown(x.chargeAmount), shown(x.chargeOutstandingAmount)};
  }
  table({"Number", "Category", "Status", "From", "To", "Due", "Received", "Charge", "Amount", "Outstanding"}, rows);
  out() << "Late-payment penalties:\n";
  rows.clear();
  for (const LatePaymentPenalty &x : p.latePayments)
    rows << QStringList{x.category, x.status, x.principalChargeBillingFrom, x.principalChargeBillingTo,
                        x.principalChargeDueDate, shown(x.amountAccruing), shown(x.amountPosted),
                        shown(x.amountOutstanding), x.chargeReference};
  table({"Category", "Status", "From", "To", "VAT due", "Accruing", "Posted", "Outstanding", "Charge"}, rows);
}

Json financialJson(const FinancialDetailsResult &r) {
  const FinancialDetails &f = r.details;
  Json doc;
  doc["chargeReference"] = s(r.chargeReference);
  doc["totalisations"] = {{"totalOverdue", orNull(f.totalOverdue)}, {"totalNotYetDue", orNull(f.totalNotYetDue)},
                          {"totalBalance", orNull(f.totalBalance)}, {"totalCredit", orNull(f.totalCredit)},
                          {"totalCleared", orNull(f.totalCleared)},
                          {"totalAccountPostedInterest", orNull(f.accountPostedInterest)},
                          {"totalAccountAccruingInterest", orNull(f.accountAccruingInterest)}};
  Json docs = Json::array();
  for (const ChargeDocument &d : f.documents) {
    Json lines = Json::array();
    for (const ChargeLine &l : d.lines)
      lines.push_back({{"chargeDescription", orNull(l.description)}, {"periodFromDate", orNull(l.periodFrom)},
                       {"periodToDate", orNull(l.periodTo)}, {"netDueDate", orNull(l.netDueDate)},
                       {"amount", orNull(l.amount)}, {"interestStartDate", orNull(l.interestStartDate)},
                       {"currentInterestRate", orNull(l.interestRate)}, {"interestPostedAmount", orNull(l.interestPosted)},
                       {"interestAccruingAmount", orNull(l.interestAccruing)}});
    docs.push_back({{"postingDate", orNull(d.postingDate)}, {"issueDate", orNull(d.issueDate)},
                    {"documentTotalAmount", orNull(d.totalAmount)}, {"documentClearedAmount", orNull(d.clearedAmount)},
                    {"documentOutstandingAmount", orNull(d.outstandingAmount)},
                    {"interestPostedAmount", orNull(d.interestPosted)}, {"interestAccruingAmount", orNull(d.interestAccruing)},
                    {"lineItems", lines}});
  }
  doc["documents"] = docs;
  return doc;
}

void financialTable(const FinancialDetailsResult &r) {
  const FinancialDetails &f = r.details;
  out() << "Charge " << r.chargeReference << '\n';
  table({"Overdue", "Not yet due", "Balance", "Credit", "Cleared"},
        {{shown(f.totalOverdue), shown(f.totalNotYetDue), shown(f.totalBalance), shown(f.totalCredit), shown(f.totalCleared)}});
  QList<QStringList> rows;
  for (const ChargeDocument &d : f.documents)
    for (const ChargeLine &l : d.lines)
      rows << QStringList{l.description, l.periodFrom, l.periodTo, l.netDueDate, shown(l.amount), d.postingDate,
                          shown(d.clearedAmount), shown(d.outstandingAmount)};
  table({"Charge", "From", "To", "Due", "Amount", "Posted", "Cleared", "Outstanding"}, rows);
}

Json informationJson(const RegistrationFacts &f) {
  Json doc;
  doc["customerDetails"] = f.hasCustomerDetails ? Json{{"effectiveRegistrationDate", orNull(f.effectiveRegistrationDate)}} : Json();
  doc["flatRateScheme"] = f.hasFlatRateScheme ? Json{{"frsCategory", orNull(f.flatRateCategory)},
                                                      {"frsCategoryName", orNull(FlatRateCategoryName(f.flatRateCategory))},
                                                      {"startDate", orNull(f.flatRateStartDate)}}
                                              : Json();
  return doc;
}

void informationTable(const RegistrationFacts &f) {
  const QString category = f.flatRateCategory.isEmpty() ? QString()
                                                        : f.flatRateCategory + QStringLiteral(" ") + FlatRateCategoryName(f.flatRateCategory);
  table({"Fact", "Value"}, {{"Effective registration date", f.effectiveRegistrationDate.isEmpty() ? QStringLiteral("(not sent)") : f.effectiveRegistrationDate},
                            {"Flat rate scheme", f.hasFlatRateScheme ? category.trimmed() : QStringLiteral("not in the scheme")},
                            {"Flat rate scheme since", f.flatRateStartDate}});
}

} // namespace

int RunAccount(Settings &settings, const Options &o) {
  const bool charge = o.command == QLatin1String("financial-details");
  if (charge && o.positional.size() != 1) return usage(QStringLiteral("financial-details needs one charge reference"));
  if (!charge && !o.positional.isEmpty()) return usage(o.command + QStringLiteral(" takes no arguments"));
  const QString reference = charge ? o.positional.first() : QString();
  Json results = Json::array();
  int exit = kOk;
  std::unique_ptr<VatSession> agentSession, own;
  for (int done = 0; done < o.vrns.size() && goOn(o, done); ++done) {
    const QString &vrn = o.vrns[done];
    VatSession *session = sessionFor(settings, o, vrn, agentSession, own);
    Json item{{"vrn", s(vrn)}};
    CallResult outcome;
    if (o.command == QLatin1String("penalties")) {
      progress(QStringLiteral("Retrieving penalties for %1…").arg(vrn));
      const PenaltiesResult r = session->signedIn<PenaltiesResult>(VatScope::Read, [&] { return GetPenalties(*session); });
      outcome = r;
      if (r.ok()) {
        item.update(penaltiesJson(r.penalties));
        if (!o.json) {
          section(o, vrn);
          penaltiesTable(r.penalties);
        }
      }
    } else if (charge) {
      progress(QStringLiteral("Retrieving the charge %1 for %2…").arg(printable(reference), vrn));
      const FinancialDetailsResult r = session->signedIn<FinancialDetailsResult>(
          VatScope::Read, [&] { return GetFinancialDetails(*session, reference); });
      outcome = r;
      if (r.ok()) {
        item.update(financialJson(r));
        if (!o.json) {
          section(o, vrn);
          financialTable(r);
        }
      }
    } else {
      progress(QStringLiteral("Retrieving the registration facts for %1…").arg(vrn));
      const InformationResult r = session->signedIn<InformationResult>(VatScope::Read, [&] { return GetInformation(*session); });
      outcome = r;
      if (r.ok()) {
        item.update(informationJson(r.facts));
        if (!o.json) {
          section(o, vrn);
          informationTable(r.facts);
        }
      }
    }
    item["ok"] = outcome.ok();
    if (charge) item["chargeReference"] = s(reference);
    finishResult(o, vrn, outcome, item, results, exit, agentSession.get());
  }
  if (o.json && !o.jsonl) {
    Json doc{{"command", s(o.command)}, {"mode", modeName(o)}};
    if (charge) doc["chargeReference"] = s(reference);
    doc["results"] = results;
    out() << QString::fromStdString(doc.dump(2)) << '\n';
  }
  return exit;
}

} // namespace cli
