// The VAT (MTD) endpoints: obligations, liabilities, payments, view and submit a return.
#include "JsonValues.h"
#include "Money.h"
#include "Simulator.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <map>
#include <QUuid>

namespace sim {

using json = nlohmann::ordered_json;

namespace {

Response scenarioUnknown() {
  return Response::error(400, "RULE_INCORRECT_GOV_TEST_SCENARIO", "The Gov-Test-Scenario was not found");
}
Response insolvent() {
  return Response::error(403, "RULE_INSOLVENT_TRADER", "The remote endpoint has indicated that the Trader is insolvent");
}
Response notFound() { return Response::error(404, "NOT_FOUND", "The requested resource could not be found"); }

QDate strictDate(const QString &s) {
  static const QRegularExpression re(R"(^\d{4}-\d{2}-\d{2}$)");
  return re.match(s).hasMatch() ? QDate::fromString(s, Qt::ISODate) : QDate();
}

// ---- canned sandbox data for Gov-Test-Scenario values ----

Obligation period(const QDate &start, const QDate &end, const QString &key, bool met) {
  Obligation o{start, end, end.addMonths(1).addDays(7), key, {}};
  if (met)
    o.received = o.due.addDays(-1);
  return o;
}

QList<Obligation> quarters(int year, int count, int met, int firstQuarter = 1) {
  QList<Obligation> out;
  for (int q = firstQuarter; q < firstQuarter + count; ++q) {
    const QDate start(year, 3 * q - 2, 1);
    out << period(start, start.addMonths(3).addDays(-1), "18A" + QString::number(q), q - firstQuarter < met);
  }
  return out;
}

QList<Obligation> months(int year, int count, int met) {
  QList<Obligation> out;
  for (int m = 1; m <= count; ++m) {
    const QDate start(year, m, 1);
    out << period(start, start.addMonths(1).addDays(-1), QString("18A") + QChar('C' + m), m <= met);
  }
  return out;
}

std::optional<QList<Obligation>> obligationScenario(const QString &s) {
  static const QRegularExpression monthlyOpen("^MONTHLY_OBS_(0[1-9]|1[0-2])_OPEN$");
  static const QRegularExpression quarterlyOpen("^QUARTERLY_OBS_0([1-4])_OPEN$");
  const QStringList counts = {"NONE", "ONE", "TWO", "THREE", "FOUR"};
  if (s.startsWith("QUARTERLY_") && s.endsWith("_MET") && counts.contains(s.mid(10, s.size() - 14)))
    return quarters(2017, 4, int(counts.indexOf(s.mid(10, s.size() - 14))));
  if (s.startsWith("MONTHLY_") && s.endsWith("_MET") && counts.mid(0, 4).contains(s.mid(8, s.size() - 12)))
    return months(2017, 3, int(counts.indexOf(s.mid(8, s.size() - 12))));
  if (auto m = monthlyOpen.match(s); m.hasMatch())
    return months(2018, m.captured(1).toInt(), m.captured(1).toInt() - 1);
  if (s == "MONTHLY_OBS_12_FULFILLED")
    return months(2018, 12, 12);
  if (auto m = quarterlyOpen.match(s); m.hasMatch())
    return quarters(2018, m.captured(1).toInt(), m.captured(1).toInt() - 1);
  if (s == "QUARTERLY_OBS_04_FULFILLED")
    return quarters(2018, 4, 4);
  if (s == "MULTIPLE_OPEN_MONTHLY")
    return months(2018, 3, 1);
  if (s == "MULTIPLE_OPEN_QUARTERLY")
    return quarters(2018, 3, 1);
  if (s == "OBS_SPANS_MULTIPLE_YEARS")
    return QList<Obligation>{period(QDate(2018, 11, 1), QDate(2019, 1, 31), "18AK", false)};
  return std::nullopt;
}

QList<Liability> liabilityScenario(const QString &s) {
  const bool later = s.endsWith("_2018_19");
  const int y = later ? 2018 : 2017;
  auto l = [](QDate from, QDate to, std::int64_t orig, std::int64_t out) {
    return Liability{from, to, "VAT Return Debit Charge", orig, out, to.addMonths(1).addDays(7)};
  };
  if (s.startsWith("SINGLE_LIABILITY"))
    return {l(QDate(y, 1, 1), QDate(y, 2, 1), 463872, 463872)};
  return {l(QDate(y, 4, 1), QDate(y, 6, 30), 1500000, 0), l(QDate(y, 7, 1), QDate(y, 9, 30), 1850000, 925000),
          l(QDate(y, 10, 1), QDate(y, 12, 20), 1225050, 1225050)};
}

QList<Payment> paymentScenario(const QString &s) {
  const int y = s.endsWith("_2018_19") ? 2018 : 2017;
  if (s.startsWith("SINGLE_PAYMENT"))
    return {Payment{500000, QDate(y, 2, 11), QDate(y, 2, 1)}};
  return {Payment{1500000, QDate(y, 8, 5), QDate(y, 6, 30)}, Payment{925000, QDate(y, 11, 2), QDate(y, 9, 30)},
          Payment{60000, QDate(), QDate(y, 12, 20)}};
}

// Raw text of every JSON number, so that amounts are read exactly (never through a double).
// Builds the document as usual but keeps each decimal number of the top-level object as the text
// it was written in (in `decimals`, by member name), so amounts are judged exactly as sent.
struct ExactNumberSax : nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  explicit ExactNumberSax(json &root) : Base(root, false) {}
  std::map<std::string, std::string> decimals;
  bool start_object(std::size_t n) { ++depth; return Base::start_object(n); }
  bool end_object() { --depth; return Base::end_object(); }
  bool key(std::string &k) {
    if (depth == 1) member = k;
    return Base::key(k);
  }
  bool number_float(double v, const std::string &raw) {
    if (depth == 1) decimals[member] = raw;
    return Base::number_float(v, raw);
  }

private:
  int depth = 0;
  std::string member;
};

} // namespace

Response Simulator::vat(const Request &req) {
  recordFraudFeedback(req);
  const QStringList &s = req.segments;
  QString endpoint = s.value(3);
  QString scope;
  if ((endpoint == "obligations" || endpoint == "liabilities" || endpoint == "payments") && s.size() == 4 &&
      req.method == "GET")
    scope = "read:vat";
  else if (endpoint == "returns" && s.size() == 4 && req.method == "POST")
    scope = "write:vat";
  else if (endpoint == "returns" && s.size() == 5 && req.method == "GET")
    scope = "read:vat";
  else if (((endpoint == "penalties" || endpoint == "information") && s.size() == 4 && req.method == "GET") ||
           (endpoint == "financial-details" && s.size() == 5 && req.method == "GET"))
    scope = "read:vat";
  else
    return Response::error(404, "MATCHING_RESOURCE_NOT_FOUND", "A resource with the name in the request can not be found in the API");

  Response resp;
  TokenGrant grant;
  static const QRegularExpression vrnForm("^[0-9]{9}$");
  const QString scenario = QString::fromUtf8(req.header("Gov-Test-Scenario")).trimmed();
  if (auto r = checkAccept(req)) {
    resp = *r;
  } else if (auto r2 = checkUserToken(req, scope, grant)) {
    resp = *r2;
  } else if (!vrnForm.match(s[2]).hasMatch()) {
    resp = Response::error(400, "VRN_INVALID", "The provided VRN is invalid");
  } else {
    // A business acts for itself; an agent for the clients who authorised it.
    Organisation *org = m_state.byUserId(grant.userId);
    if (!org && m_state.agentActsFor(grant.userId, s[2]))
      org = m_state.byVrn(s[2]);
    if (!org || org->vrn != s[2])
      resp = Response::error(403, "CLIENT_OR_AGENT_NOT_AUTHORISED", "The client and/or agent is not authorised");
    else if (endpoint == "obligations")
      resp = obligations(req, *org, scenario);
    else if (endpoint == "liabilities")
      resp = liabilities(req, *org, scenario);
    else if (endpoint == "payments")
      resp = payments(req, *org, scenario);
    else if (endpoint == "penalties")
      resp = penalties(req, *org, scenario);
    else if (endpoint == "financial-details")
      resp = financialDetails(req, *org, s[4], scenario);
    else if (endpoint == "information")
      resp = information(req, *org, scenario);
    else if (s.size() == 5)
      resp = viewReturn(req, *org, s[4], scenario);
    else
      resp = submitReturn(req, *org, scenario);
  }
  bool hasCorrelation = false;
  for (const auto &h : resp.headers)
    hasCorrelation = hasCorrelation || h.first == "X-CorrelationId";
  if (!hasCorrelation)
    resp.headers.append({"X-CorrelationId", QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()});
  return resp;
}

Response Simulator::obligations(const Request &req, Organisation &org, const QString &scenario) {
  std::optional<QList<Obligation>> canned;
  if (!scenario.isEmpty() && scenario != "INSOLVENT_TRADER" && scenario != "NOT_FOUND") {
    canned = obligationScenario(scenario);
    if (!canned)
      return scenarioUnknown();
  }
  const QString status = req.param("status");
  if (req.query.hasQueryItem("status") && status != "O" && status != "F")
    return Response::error(400, "INVALID_STATUS", "The provided data is failed validation, invalid status");
  const bool datesNeeded = status != "O";
  const QDate from = strictDate(req.param("from")), to = strictDate(req.param("to"));
  if ((datesNeeded || req.query.hasQueryItem("from")) && !from.isValid())
    return Response::error(400, "INVALID_DATE_FROM", "The provided from date is invalid");
  if ((datesNeeded || req.query.hasQueryItem("to")) && !to.isValid())
    return Response::error(400, "INVALID_DATE_TO", "The provided to date is invalid");
  if (from.isValid() && to.isValid() && (to < from || from.daysTo(to) > 366))
    return Response::error(400, "INVALID_DATE_RANGE", "Invalid date range, must be 366 days or less");
  if (scenario == "INSOLVENT_TRADER")
    return insolvent();
  if (scenario == "NOT_FOUND")
    return notFound();

  json list = json::array();
  for (const Obligation &o : canned ? *canned : org.obligations) {
    if (!canned && from.isValid() && to.isValid() && (o.end < from || o.start > to))
      continue;
    if ((status == "O" && o.fulfilled()) || (status == "F" && !o.fulfilled()))
      continue;
    json item = {{"start", iso(o.start)}, {"end", iso(o.end)}, {"due", iso(o.due)},
                 {"status", o.fulfilled() ? "F" : "O"}, {"periodKey", o.periodKey.toStdString()}};
    if (o.fulfilled())
      item["received"] = iso(o.received);
    list.push_back(item);
  }
  if (list.empty())
    return notFound();
  return Response::json(200, {{"obligations", list}});
}

// from/to of the liabilities and payments calls; empty when valid.
static std::optional<Response> checkFinancialRange(const QDate &from, const QDate &to, const QDate &today) {
  if (!from.isValid())
    return Response::error(400, "DATE_FROM_INVALID", "The provided from date is invalid");
  if (!to.isValid() || to > today)
    return Response::error(400, "DATE_TO_INVALID", "The provided to date is invalid");
  if (to < from || from.daysTo(to) > 365)
    return Response::error(400, "DATE_RANGE_INVALID", "Invalid date range, must be 365 days or less");
  return std::nullopt;
}

// What a liabilities or payments call lists: items whose period ends within the range. The
// SINGLE_/MULTIPLE_ scenarios without a year draw on the organisation's own history, so that the
// client's default scenarios show the user's figures; when the range holds none of them, and for
// the _2018_19 ones, the canned data answer.
template <class T, class End>
static QList<T> financialItems(const QList<T> &own, QList<T> (*canned)(const QString &), const QString &scenario,
                               const QDate &from, const QDate &to, End end) {
  auto inRange = [&](const T &x) { return end(x) >= from && end(x) <= to; };
  QList<T> out;
  if (scenario.isEmpty() || !scenario.endsWith("_2018_19")) {
    for (const T &x : own)
      if (inRange(x)) out << x;
    if (scenario.startsWith("SINGLE_") && out.size() > 1) out = {out.last()};
  }
  if (out.isEmpty() && !scenario.isEmpty())
    for (const T &x : canned(scenario))
      if (inRange(x)) out << x;
  return out;
}

// The checks both financial calls make before listing anything; nullopt when they may list.
std::optional<Response> Simulator::financialRefusal(const Request &req, const QString &scenario,
                                                    const QStringList &known, QDate &from, QDate &to) {
  if (!known.contains(scenario))
    return scenarioUnknown();
  from = strictDate(req.param("from"));
  to = strictDate(req.param("to"));
  if (auto r = checkFinancialRange(from, to, today()))
    return r;
  if (scenario == "INSOLVENT_TRADER")
    return insolvent();
  if (scenario == "NOT_FOUND")
    return notFound();
  return std::nullopt;
}

Response Simulator::liabilities(const Request &req, Organisation &org, const QString &scenario) {
  static const QStringList known = {"", "SINGLE_LIABILITY", "MULTIPLE_LIABILITIES", "SINGLE_LIABILITY_2018_19",
                                    "MULTIPLE_LIABILITIES_2018_19", "INSOLVENT_TRADER", "NOT_FOUND"};
  QDate from, to;
  if (auto r = financialRefusal(req, scenario, known, from, to))
    return *r;
  json list = json::array();
  for (const Liability &l :
       financialItems(org.liabilities, &liabilityScenario, scenario, from, to, [](const Liability &x) { return x.to; })) {
    json item = {{"taxPeriod", {{"from", iso(l.from)}, {"to", iso(l.to)}}},
                 {"type", l.type.toStdString()},
                 {"originalAmount", money(l.original)}};
    if (l.outstanding != 0)
      item["outstandingAmount"] = money(l.outstanding);
    item["due"] = iso(l.due);
    list.push_back(item);
  }
  if (list.empty())
    return notFound();
  return Response::json(200, {{"liabilities", list}});
}

Response Simulator::payments(const Request &req, Organisation &org, const QString &scenario) {
  static const QStringList known = {"", "SINGLE_PAYMENT", "MULTIPLE_PAYMENTS", "SINGLE_PAYMENT_2018_19",
                                    "MULTIPLE_PAYMENTS_2018_19", "INSOLVENT_TRADER", "NOT_FOUND"};
  QDate from, to;
  if (auto r = financialRefusal(req, scenario, known, from, to))
    return *r;
  json list = json::array();
  for (const Payment &p :
       financialItems(org.payments, &paymentScenario, scenario, from, to, [](const Payment &x) { return x.periodTo; })) {
    json item = {{"amount", money(p.amount)}};
    if (p.received.isValid())
      item["received"] = iso(p.received);
    list.push_back(item);
  }
  if (list.empty())
    return notFound();
  return Response::json(200, {{"payments", list}});
}

static bool periodKeyForm(const QString &key) {
  static const QRegularExpression re("^[A-Za-z0-9#]{4}$");
  return re.match(key).hasMatch();
}

Response Simulator::viewReturn(const Request &, Organisation &org, const QString &periodKey, const QString &scenario) {
  static const QStringList known = {"", "DATE_RANGE_TOO_LARGE", "INSOLVENT_TRADER"};
  if (!known.contains(scenario))
    return scenarioUnknown();
  if (!periodKeyForm(periodKey))
    return Response::error(400, "PERIOD_KEY_INVALID", "Invalid period key");
  if (scenario == "DATE_RANGE_TOO_LARGE")
    return Response::error(403, "DATE_RANGE_TOO_LARGE",
                           "The date of the requested return cannot be further than four years from the current date");
  if (scenario == "INSOLVENT_TRADER")
    return insolvent();
  auto it = org.returns.find(periodKey);
  if (it == org.returns.end())
    return notFound();
  static const char *const names[] = {"vatDueSales", "vatDueAcquisitions", "totalVatDue", "vatReclaimedCurrPeriod",
                                      "netVatDue", "totalValueSalesExVAT", "totalValuePurchasesExVAT",
                                      "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT"};
  json out = {{"periodKey", it->periodKey.toStdString()}};
  for (int i = 0; i < 9; ++i)
    out[names[i]] = money(it->pence[i]);
  return Response::json(200, out);
}

Response Simulator::submitReturn(const Request &req, Organisation &org, const QString &scenario) {
  static const QStringList known = {"", "INVALID_VRN", "INVALID_PERIODKEY", "INVALID_PAYLOAD",
                                    "DUPLICATE_SUBMISSION", "TAX_PERIOD_NOT_ENDED", "INSOLVENT_TRADER"};
  if (!known.contains(scenario))
    return scenarioUnknown();
  if (scenario == "INVALID_VRN")
    return Response::error(400, "VRN_INVALID", "The provided VRN is invalid");
  if (scenario == "INVALID_PERIODKEY")
    return Response::error(400, "PERIOD_KEY_INVALID", "Invalid period key");
  if (scenario == "INVALID_PAYLOAD")
    return Response::error(400, "INVALID_REQUEST", "Invalid request");
  if (scenario == "DUPLICATE_SUBMISSION")
    return Response::error(403, "DUPLICATE_SUBMISSION", "The VAT return was already submitted for the given period");
  if (scenario == "TAX_PERIOD_NOT_ENDED")
    return Response::error(403, "TAX_PERIOD_NOT_ENDED",
                           "The remote endpoint has indicated that the submission is for a tax period that has not ended");
  if (scenario == "INSOLVENT_TRADER")
    return insolvent();

  json body;
  ExactNumberSax sax(body);
  const std::string text = req.body.toStdString();
  if (!json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, false) || !body.is_object())
    return Response::error(400, "INVALID_REQUEST", "Invalid request");

  const auto pk = body.find("periodKey");
  if (pk == body.end() || !pk->is_string() || !periodKeyForm(QString::fromStdString(pk->get<std::string>())))
    return Response::error(400, "PERIOD_KEY_INVALID", "Invalid period key");
  const QString periodKey = QString::fromStdString(pk->get<std::string>());

  static const char *const names[] = {"vatDueSales", "vatDueAcquisitions", "totalVatDue", "vatReclaimedCurrPeriod",
                                      "netVatDue", "totalValueSalesExVAT", "totalValuePurchasesExVAT",
                                      "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT"};
  const std::int64_t maxMoney = 999999999999999LL;   // 9,999,999,999,999.99 in pence
  const std::int64_t maxNet = 9999999999999LL;       // 99,999,999,999.99 in pence
  const std::int64_t maxWhole = 999999999999900LL;   // 9,999,999,999,999 pounds
  json errors = json::array();
  std::array<std::int64_t, 9> pence{};
  auto addError = [&](const char *code, const char *message, const char *name) {
    errors.push_back({{"code", code}, {"message", message}, {"path", std::string("/") + name}});
  };
  for (int i = 0; i < 9; ++i) {
    const auto it = body.find(names[i]);
    if (it == body.end() || it->is_null()) {
      addError("MANDATORY_FIELD_MISSING", "a field which is mandatory is missing", names[i]);
      continue;
    }
    std::string raw;
    if (it->is_string()) {
      // The definition types every amount as a JSON number.
      addError("INVALID_MONETARY_AMOUNT", "amount should be a monetary value sent as a number", names[i]);
      continue;
    }
    if (it->is_number_float())
      raw = sax.decimals[names[i]];
    else if (it->is_number_integer())
      raw = std::to_string(it->get<std::int64_t>());
    else if (it->is_number_unsigned())
      raw = std::to_string(it->get<std::uint64_t>());
    const ParsedMoney m = parsePence(raw);
    if (m.status == MoneyParse::NotNumeric) {
      addError("INVALID_NUMERIC_VALUE", "please provide a numeric field", names[i]);
      continue;
    }
    const bool whole = i >= 5;
    const bool net = i == 4;
    bool ok = m.status == MoneyParse::Ok;
    if (ok && whole)
      ok = m.pence % 100 == 0 && m.pence >= -maxWhole && m.pence <= maxWhole;
    else if (ok && net)
      ok = m.pence >= 0 && m.pence <= maxNet;
    else if (ok)
      ok = m.pence >= -maxMoney && m.pence <= maxMoney;
    if (!ok) {
      addError("INVALID_MONETARY_AMOUNT",
               whole ? "amount should be a monetary value (to 2 zeroed decimal places), between "
                       "-9,999,999,999,999.00 and 9,999,999,999,999.00"
               : net ? "amount should be a monetary value (to 2 decimal places), between 0 and 99,999,999,999.99"
                     : "amount should be a monetary value (to 2 decimal places), between "
                       "-9,999,999,999,999.99 and 9,999,999,999,999.99",
               names[i]);
      continue;
    }
    pence[i] = m.pence;
  }
  const auto fin = body.find("finalised");
  if (fin == body.end() || fin->is_null())
    addError("MANDATORY_FIELD_MISSING", "a field which is mandatory is missing", "finalised");
  else if (!fin->is_boolean())
    addError("INVALID_BOOLEAN_VALUE", "please provide a boolean field", "finalised");
  if (!errors.empty())
    return Response::json(400, {{"code", "INVALID_REQUEST"}, {"message", "Invalid request"}, {"errors", errors}});

  // Box arithmetic, exact in pence.
  const char *totalMsg = "totalVatDue should be equal to the sum of vatDueSales and vatDueAcquisitions";
  const char *netMsg = "netVatDue should be the difference between the largest and the smallest values among "
                       "totalVatDue and vatReclaimedCurrPeriod";
  const bool totalWrong = pence[2] != pence[0] + pence[1];
  const std::int64_t diff = pence[2] - pence[3];
  const bool netWrong = pence[4] != (diff < 0 ? -diff : diff);
  if (totalWrong && netWrong) {
    addError("VAT_TOTAL_VALUE", totalMsg, "totalVatDue");
    addError("VAT_NET_VALUE", netMsg, "netVatDue");
    return Response::json(400, {{"code", "INVALID_REQUEST"}, {"message", "Invalid request"}, {"errors", errors}});
  }
  if (totalWrong)
    return Response::error(400, "VAT_TOTAL_VALUE", totalMsg);
  if (netWrong)
    return Response::error(400, "VAT_NET_VALUE", netMsg);
  if (!fin->get<bool>())
    return Response::error(403, "NOT_FINALISED", "User has not declared VAT return as final");
  if (org.returns.contains(periodKey))
    return Response::error(403, "DUPLICATE_SUBMISSION", "The VAT return was already submitted for the given period");
  Obligation *obligation = nullptr;
  for (auto &o : org.obligations)
    if (o.periodKey == periodKey)
      obligation = &o;
  if (obligation && obligation->end >= today())
    return Response::error(403, "TAX_PERIOD_NOT_ENDED",
                           "The remote endpoint has indicated that the submission is for a tax period that has not ended");

  const QDateTime now = QDateTime::currentDateTimeUtc();
  VatReturn r;
  r.periodKey = periodKey;
  r.pence = pence;
  r.formBundleNumber = QString::number(1 + QRandomGenerator::system()->bounded(9)) + randomDigits(11);
  r.processed = now;
  org.returns.insert(periodKey, r);
  const bool debit = pence[2] > pence[3];
  if (obligation) {
    obligation->received = today();
    if (debit)
      org.liabilities.append(Liability{obligation->start, obligation->end, "VAT Return Debit Charge", pence[4],
                                       pence[4], obligation->due});
  }
  save();

  json out = {{"processingDate", now.toString("yyyy-MM-ddTHH:mm:ss.zzzZ").toStdString()},
              {"paymentIndicator", debit ? "DD" : "BANK"},
              {"formBundleNumber", r.formBundleNumber.toStdString()}};
  if (debit)
    out["chargeRefNumber"] = randomAlnum(16).toStdString();
  Response resp = Response::json(201, out);
  resp.headers.append({"Receipt-ID", QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()});
  resp.headers.append({"Receipt-Timestamp", now.toString("yyyy-MM-ddTHH:mm:ssZ").toLatin1()});
  resp.headers.append({QByteArray("Receipt-Signature"), QByteArray("DO NOT USE")});
  return resp;
}

} // namespace sim
