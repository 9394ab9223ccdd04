#include "engine/Account.h"

#include <QRegularExpression>
#include <QUrl>
#include <stdexcept>
#include <string>

#include "api/core/AuthorityError.h"
#include "engine/AnswerChecks.h"
#include "utils/utils.h"

namespace {

// Where in the answer a member sits, for the reason an answer cannot be read.
std::string at(const std::string &where, const char *name) { return where.empty() ? name : where + "." + name; }
std::string at(const std::string &where, const char *name, size_t index) {
  return at(where, name) + "[" + std::to_string(index) + "]";
}

[[noreturn]] void unreadable(const std::string &what, const std::string &why) {
  throw std::runtime_error("The " + what + " answer " + why);
}

class Reader {
public:
  Reader(const char *what) : what_(what) {}

  const ApiJson &object(const ApiJson &j, const std::string &where) const {
    if (!j.is_object()) unreadable(what_, (where.empty() ? std::string("is") : "has \"" + where + "\"") + " not a JSON object");
    return j;
  }
  bool has(const ApiJson &o, const char *name) const { return o.is_object() && o.contains(name) && !o[name].is_null(); }
  // A text or date member.
  QString text(const ApiJson &o, const std::string &where, const char *name, bool required = false) const {
    if (!has(o, name)) {
      if (required) missing(where, name);
      return {};
    }
    const ApiJson &v = o[name];
    if (v.is_object() || v.is_array()) unreadable(what_, "has \"" + at(where, name) + "\" that is not a single value");
    return JsonText(v);
  }
  // An amount, a percentage or a count: the exact decimal text HMRC sent.
  QString number(const ApiJson &o, const std::string &where, const char *name, bool required = false) const {
    const QString t = text(o, where, name, required);
    static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (!t.isEmpty() && !decimal.match(t).hasMatch())
      unreadable(what_, "has \"" + at(where, name) + "\" = \"" + t.toStdString() + "\", which is not a number");
    return t;
  }
  const ApiJson *child(const ApiJson &o, const std::string &where, const char *name, bool required = false) const {
    if (!has(o, name)) {
      if (required) missing(where, name);
      return nullptr;
    }
    return &object(o[name], at(where, name));
  }
  // The elements of an array member (none when it is absent).
  std::vector<std::pair<std::string, const ApiJson *>> list(const ApiJson &o, const std::string &where, const char *name,
                                                            bool required = false) const {
    std::vector<std::pair<std::string, const ApiJson *>> out;
    if (!has(o, name)) {
      if (required) missing(where, name);
      return out;
    }
    if (!o[name].is_array()) unreadable(what_, "has \"" + at(where, name) + "\" that is not a list");
    size_t i = 0;
    for (const ApiJson &e : o[name]) {
      const std::string w = at(where, name, i++);
      out.push_back({w, &object(e, w)});
    }
    return out;
  }
  [[noreturn]] void missing(const std::string &where, const char *name) const {
    unreadable(what_, (where.empty() ? std::string("lacks") : "has \"" + where + "\" without") + " the member \"" +
                          name + "\", which HMRC always sends");
  }

private:
  std::string what_;
};

std::vector<PenaltyAppeal> appeals(const Reader &r, const ApiJson &o, const std::string &where) {
  std::vector<PenaltyAppeal> out;
  for (const auto &[w, a] : r.list(o, where, "appealInformation"))
    out.push_back({r.text(*a, w, "appealStatus", true), r.text(*a, w, "appealLevel", true)});
  return out;
}

} // namespace

Penalties ReadPenalties(const ApiJson &body) {
  const Reader r("penalties");
  r.object(body, {});
  Penalties p;
  if (const ApiJson *t = r.child(body, {}, "totalisations")) {
    p.lateSubmissionPenaltyTotalValue = r.number(*t, "totalisations", "lateSubmissionPenaltyTotalValue");
    p.penalisedPrincipalTotal = r.number(*t, "totalisations", "penalisedPrincipalTotal");
    p.latePaymentPenaltyPostedTotal = r.number(*t, "totalisations", "latePaymentPenaltyPostedTotal");
    p.latePaymentPenaltyEstimateTotal = r.number(*t, "totalisations", "latePaymentPenaltyEstimateTotal");
  }
  if (const ApiJson *ls = r.child(body, {}, "lateSubmissionPenalty")) {
    const std::string where = "lateSubmissionPenalty";
    const ApiJson &summary = *r.child(*ls, where, "summary", true);
    const std::string sw = where + ".summary";
    p.hasLateSubmissionSummary = true;
    p.activePoints = r.number(summary, sw, "activePenaltyPoints", true);
    p.inactivePoints = r.number(summary, sw, "inactivePenaltyPoints", true);
    p.complianceDate = r.text(summary, sw, "periodOfComplianceAchievement", true);
    p.threshold = r.number(summary, sw, "regimeThreshold", true);
    p.chargeAmount = r.number(summary, sw, "penaltyChargeAmount", true);
    for (const auto &[w, d] : r.list(*ls, where, "details", true)) {
      LateSubmissionPenalty x;
      x.number = r.text(*d, w, "penaltyNumber", true);
      x.order = r.text(*d, w, "penaltyOrder", true);
      x.category = r.text(*d, w, "penaltyCategory", true);
      x.status = r.text(*d, w, "penaltyStatus", true);
      x.frequencyAdjustment = r.text(*d, w, "frequencyAdjustmentPointIndicator");
      x.creationDate = r.text(*d, w, "penaltyCreationDate", true);
      x.expiryDate = r.text(*d, w, "penaltyExpiryDate", true);
      x.expiryReason = r.text(*d, w, "expiryReason");
      x.communicationsDate = r.text(*d, w, "communicationsDate");
      for (const auto &[sw2, s] : r.list(*d, w, "lateSubmissions"))
        x.lateSubmissions.push_back({r.text(*s, sw2, "lateSubmissionID", true), r.text(*s, sw2, "taxReturnStatus", true),
                                     r.text(*s, sw2, "taxPeriodStartDate"), r.text(*s, sw2, "taxPeriodEndDate"),
                                     r.text(*s, sw2, "taxPeriodDueDate"), r.text(*s, sw2, "returnReceiptDate")});
      x.appeals = appeals(r, *d, w);
      x.chargeReference = r.text(*d, w, "chargeReference");
      x.chargeAmount = r.number(*d, w, "chargeAmount");
      x.chargeOutstandingAmount = r.number(*d, w, "chargeOutstandingAmount");
      x.chargeDueDate = r.text(*d, w, "chargeDueDate");
      p.lateSubmissions.push_back(std::move(x));
    }
  }
  if (const ApiJson *lp = r.child(body, {}, "latePaymentPenalty")) {
    for (const auto &[w, d] : r.list(*lp, "latePaymentPenalty", "details")) {
      LatePaymentPenalty x;
      x.principalChargeReference = r.text(*d, w, "principalChargeReference", true);
      x.category = r.text(*d, w, "penaltyCategory", true);
      x.status = r.text(*d, w, "penaltyStatus", true);
      x.amountAccruing = r.number(*d, w, "penaltyAmountAccruing", true);
      x.amountPosted = r.number(*d, w, "penaltyAmountPosted", true);
      x.amountPaid = r.number(*d, w, "penaltyAmountPaid");
      x.amountOutstanding = r.number(*d, w, "penaltyAmountOutstanding");
      x.lpp1LowerRateCalculationAmount = r.number(*d, w, "latePaymentPenalty1LowerRateCalculationAmount");
      x.lpp1LowerRatePercentage = r.number(*d, w, "latePaymentPenalty1LowerRatePercentage");
      x.lpp1HigherRateCalculationAmount = r.number(*d, w, "latePaymentPenalty1HigherRateCalculationAmount");
      x.lpp1HigherRatePercentage = r.number(*d, w, "latePaymentPenalty1HigherRatePercentage");
      x.lpp2Days = r.text(*d, w, "latePaymentPenalty2Days");
      x.lpp2Percentage = r.number(*d, w, "latePaymentPenalty2Percentage");
      x.chargeCreationDate = r.text(*d, w, "penaltyChargeCreationDate");
      x.communicationsDate = r.text(*d, w, "communicationsDate");
      x.chargeReference = r.text(*d, w, "penaltyChargeReference");
      x.chargeDueDate = r.text(*d, w, "penaltyChargeDueDate");
      x.principalChargeDocNumber = r.text(*d, w, "principalChargeDocNumber", true);
      x.principalChargeBillingFrom = r.text(*d, w, "principalChargeBillingFrom", true);
      x.principalChargeBillingTo = r.text(*d, w, "principalChargeBillingTo", true);
      x.principalChargeDueDate = r.text(*d, w, "principalChargeDueDate", true);
      x.principalChargeLatestClearing = r.text(*d, w, "principalChargeLatestClearing");
      for (const auto &[tw, t] : r.list(*d, w, "timeToPay"))
        x.timeToPay.push_back({r.text(*t, tw, "timeToPayStartDate"), r.text(*t, tw, "timeToPayEndDate")});
      x.appeals = appeals(r, *d, w);
      p.latePayments.push_back(std::move(x));
    }
  }
  return p;
}

FinancialDetails ReadFinancialDetails(const ApiJson &body) {
  const Reader r("financial details");
  r.object(body, {});
  FinancialDetails f;
  if (const ApiJson *t = r.child(body, {}, "totalisations")) {
    const std::string w = "totalisations";
    f.totalOverdue = r.number(*t, w, "totalOverdue");
    f.totalNotYetDue = r.number(*t, w, "totalNotYetDue");
    f.totalBalance = r.number(*t, w, "totalBalance");
    f.totalCredit = r.number(*t, w, "totalCredit");
    f.totalCleared = r.number(*t, w, "totalCleared");
    if (const ApiJson *a = r.child(*t, w, "additionalReceivableTotalisations")) {
      const std::string aw = w + ".additionalReceivableTotalisations";
      f.accountPostedInterest = r.number(*a, aw, "totalAccountPostedInterest");
      f.accountAccruingInterest = r.number(*a, aw, "totalAccountAccruingInterest");
    }
  }
  for (const auto &[w, d] : r.list(body, {}, "documentDetails")) {
    ChargeDocument doc;
    doc.postingDate = r.text(*d, w, "postingDate");
    doc.issueDate = r.text(*d, w, "issueDate");
    doc.totalAmount = r.number(*d, w, "documentTotalAmount");
    doc.clearedAmount = r.number(*d, w, "documentClearedAmount");
    doc.outstandingAmount = r.number(*d, w, "documentOutstandingAmount");
    if (const ApiJson *i = r.child(*d, w, "documentInterestTotals")) {
      doc.interestPosted = r.number(*i, w + ".documentInterestTotals", "interestPostedAmount");
      doc.interestAccruing = r.number(*i, w + ".documentInterestTotals", "interestAccruingAmount");
    }
    for (const auto &[lw, l] : r.list(*d, w, "lineItemDetails")) {
      ChargeLine line;
      line.description = r.text(*l, lw, "chargeDescription");
      line.periodFrom = r.text(*l, lw, "periodFromDate");
      line.periodTo = r.text(*l, lw, "periodToDate");
      line.netDueDate = r.text(*l, lw, "netDueDate");
      line.amount = r.number(*l, lw, "amount");
      if (const ApiJson *i = r.child(*l, lw, "lineItemInterestDetails")) {
        const std::string iw = lw + ".lineItemInterestDetails";
        line.interestStartDate = r.text(*i, iw, "interestStartDate");
        line.interestRate = r.number(*i, iw, "currentInterestRate");
        line.interestPosted = r.number(*i, iw, "interestPostedAmount");
        line.interestAccruing = r.number(*i, iw, "interestAccruingAmount");
      }
      doc.lines.push_back(std::move(line));
    }
    f.documents.push_back(std::move(doc));
  }
  return f;
}

RegistrationFacts ReadRegistrationFacts(const ApiJson &body) {
  const Reader r("registration facts");
  r.object(body, {});
  RegistrationFacts facts;
  if (const ApiJson *c = r.child(body, {}, "customerDetails")) {
    facts.hasCustomerDetails = true;
    facts.effectiveRegistrationDate = r.text(*c, "customerDetails", "effectiveRegistrationDate");
  }
  if (const ApiJson *f = r.child(body, {}, "flatRateScheme")) {
    facts.hasFlatRateScheme = true;
    facts.flatRateCategory = r.text(*f, "flatRateScheme", "frsCategory");
    facts.flatRateStartDate = r.text(*f, "flatRateScheme", "startDate");
  }
  return facts;
}

QString FlatRateCategoryName(const QString &code) {
  static const char *const names[] = {
      "Accountancy or book-keeping", "Advertising", "Agricultural services", "Any other activity not listed elsewhere",
      "Architect, civil and structural engineer or surveyor", "Boarding or care of animals",
      "Business services not listed elsewhere", "Catering services including restaurants and takeaways",
      "Computer and IT consultancy or data processing", "Computer repair services", "Entertainment or journalism",
      "Estate agency or property management services", "Farming or agriculture not listed elsewhere",
      "Film, radio, television or video production", "Financial services", "Forestry or fishing",
      "General building or construction services", "Hairdressing or other beauty treatment services",
      "Hiring or renting goods", "Hotel or accommodation", "Investigation or security",
      "Labour-only building or construction services", "Laundry or dry-cleaning services", "Lawyer or legal services",
      "Library, archive, museum or other cultural activity", "Management consultancy",
      "Manufacturing fabricated metal products", "Manufacturing food", "Manufacturing not listed elsewhere",
      "Manufacturing yarn, textiles or clothing", "Membership organisation", "Mining or quarrying", "Packaging",
      "Photography", "Post offices", "Printing", "Publishing", "Pubs", "Real estate activity not listed elsewhere",
      "Repairing personal or household goods", "Repairing vehicles",
      "Retailing food, confectionery, tobacco, newspapers or children's clothing",
      "Retailing pharmaceuticals, medical goods, cosmetics or toiletries", "Retailing not listed elsewhere",
      "Retailing vehicles or fuel", "Secretarial services", "Social work", "Sport or recreation",
      "Transport or storage, including couriers, freight, removals and taxis", "Travel agency",
      "Veterinary medicine", "Wholesaling agricultural products", "Wholesaling food", "Wholesaling not listed elsewhere",
      "Dealing in waste or scrap"};
  if (code == QLatin1String("999")) return QStringLiteral("Data Migrated from VMF");
  static const QRegularExpression form(QStringLiteral("^0[0-9][0-9]$"));
  if (!form.match(code).hasMatch()) return {};
  const int n = code.toInt();
  return n >= 1 && n <= int(std::size(names)) ? QString::fromUtf8(names[n - 1]) : QString();
}

QString PenaltyDate(const QString &iso) {
  static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
  return form.match(iso).hasMatch() ? IsoDateToDisplay(iso) : iso;
}

QString PointsAgainstThreshold(const Penalties &p) {
  if (!p.hasLateSubmissionSummary) return {};
  return QStringLiteral("%1 of %2").arg(p.activePoints, p.threshold);
}

// ---------------------------------------------------------------- the calls

QString AuthorityCode(const QByteArray &body) { return ReadAuthorityError(body).code; }

namespace {
VatSession::Request readRequest(const QString &path, const char *diagPrefix, const QString &scenario) {
  VatSession::Request r;
  r.path = QStringLiteral("organisations/vat/{vrn}/") + path;
  r.scope = ScopeName(VatScope::Read);
  r.scenario = scenario;
  r.diagPrefix = QLatin1String(diagPrefix);
  return r;
}

// A 200 answer's body is held against HMRC's definition (`check`), then goes through `fill`; one
// that cannot be read is marked unreadable.
template <typename Result, typename Fill>
Result readAnswer(CallResult answer, QString (*check)(const QByteArray &), Fill fill) {
  Result out;
  static_cast<CallResult &>(out) = std::move(answer);
  if (out.status != 200 || !out.unreadable.isEmpty()) return out;
  if (const QString problem = check(out.body); !problem.isEmpty()) {
    out.unreadable = problem;
    return out;
  }
  try {
    fill(ParseApiJson(out.body), out);
  } catch (const std::exception &e) {
    out.unreadable = QString::fromUtf8(e.what());
  }
  return out;
}
} // namespace

PenaltiesResult GetPenalties(VatSession &session, const QString &scenario) {
  return readAnswer<PenaltiesResult>(
      session.call(readRequest(QStringLiteral("penalties"), "Step3_VAT_Penalties - $411", scenario)), PenaltiesAnswerProblem,
      [](const ApiJson &body, PenaltiesResult &out) { out.penalties = ReadPenalties(body); });
}

FinancialDetailsResult GetFinancialDetails(VatSession &session, const QString &chargeReference, const QString &scenario) {
  // One path segment: whatever the reference holds cannot reach another address.
  const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(chargeReference));
  FinancialDetailsResult out = readAnswer<FinancialDetailsResult>(
      session.call(readRequest(QStringLiteral("financial-details/") + segment, "Step3_VAT_FinancialDetails - $412", scenario)),
      FinancialDetailsAnswerProblem,
      [](const ApiJson &body, FinancialDetailsResult &r) { r.details = ReadFinancialDetails(body); });
  out.chargeReference = chargeReference;
  return out;
}

InformationResult GetInformation(VatSession &session, const QString &scenario) {
  InformationResult out = readAnswer<InformationResult>(
      session.call(readRequest(QStringLiteral("information"), "Step3_VAT_Information - $413", scenario)),
      InformationAnswerProblem,
      [](const ApiJson &body, InformationResult &r) { r.facts = ReadRegistrationFacts(body); });
  out.vrn = session.config().vrn;
  return out;
}
