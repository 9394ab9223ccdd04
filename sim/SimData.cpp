#include "SimData.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>

namespace sim {

QString hashSecret(const QString &secret) {
  return QString::fromLatin1(
      QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString randomHex(int chars) {
  static const char hex[] = "0123456789abcdef";
  QString s;
  for (int i = 0; i < chars; ++i)
    s += QLatin1Char(hex[QRandomGenerator::system()->bounded(16)]);
  return s;
}

QString randomDigits(int count) {
  QString s;
  for (int i = 0; i < count; ++i)
    s += QLatin1Char(char('0' + QRandomGenerator::system()->bounded(10)));
  return s;
}

QString randomAlnum(int count) {
  static const char chars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
  QString s;
  for (int i = 0; i < count; ++i)
    s += QLatin1Char(chars[QRandomGenerator::system()->bounded(int(sizeof chars - 1))]);
  return s;
}

const Application *SimState::application(const QString &clientId) const {
  for (const auto &a : applications)
    if (a.clientId == clientId)
      return &a;
  return nullptr;
}

Organisation *SimState::byUserId(const QString &userId) {
  for (auto &o : organisations)
    if (o.userId == userId)
      return &o;
  return nullptr;
}

Organisation *SimState::byVrn(const QString &vrn) {
  for (auto &o : organisations)
    if (o.vrn == vrn)
      return &o;
  return nullptr;
}

Agent *SimState::agentByUserId(const QString &userId) {
  for (auto &a : agents)
    if (a.userId == userId)
      return &a;
  return nullptr;
}

bool SimState::agentActsFor(const QString &userId, const QString &vrn) {
  const Agent *a = agentByUserId(userId);
  return a && a->clients.contains(vrn);
}

namespace {

QString yy(const QDate &d) { return QString::number(d.year() % 100).rightJustified(2, '0'); }

QDate monthEnd(const QDate &firstOfMonth) { return firstOfMonth.addMonths(1).addDays(-1); }

std::int64_t pounds(QRandomGenerator &rng, int lo, int hi) {
  return std::int64_t(rng.bounded(lo, hi)) * 100;
}

const char *const kStreets[] = {"Mill Lane", "Station Road", "High Street", "Church Street", "Park Avenue"};
const char *const kTowns[] = {"Leeds", "Norwich", "Bristol", "Chester", "Exeter"};
const char *const kTrades[] = {"Joinery", "Bakery", "Print Works", "Garden Supplies", "Bicycles"};
const char *const kFirst[] = {"Alice", "Rajesh", "Megan", "Tomasz", "Grace"};
const char *const kLast[] = {"Hughes", "Patel", "Owen", "Nowak", "Campbell"};

} // namespace

void fillHistory(Organisation &org, const QDate &today, quint32 seed) {
  QRandomGenerator rng(seed);
  org.obligations.clear();
  org.returns.clear();
  org.liabilities.clear();
  org.payments.clear();

  const QDate thisMonth(today.year(), today.month(), 1);
  auto dueOf = [](const QDate &end) { return end.addMonths(1).addDays(7); };

  // Quarters ending two months ago and earlier, over two years, all filed.
  QList<Obligation> history;
  QDate end = monthEnd(thisMonth.addMonths(-2));
  for (int q = 0; q < 8; ++q) {
    Obligation o;
    o.end = end;
    o.start = QDate(end.year(), end.month(), 1).addMonths(-2);
    o.due = dueOf(end);
    o.periodKey = yy(end) + "A" + QString::number((end.month() + 2) / 3);
    o.received = qMin(today, end.addMonths(1).addDays(rng.bounded(0, 7)));
    history.prepend(o);
    end = o.start.addDays(-1);
  }
  history.first().periodKey = "#001"; // older keys issued under the legacy scheme carry a '#'
  // Registered with HMRC up to a year before its first period.
  org.registrationDate = history.first().start.addDays(-qint64(seed % 365));

  // The business moved its stagger last month: a one-month period, ended and not yet filed,
  // then a quarter that is still running.
  Obligation transition;
  transition.start = thisMonth.addMonths(-1);
  transition.end = thisMonth.addDays(-1);
  transition.due = dueOf(transition.end);
  transition.periodKey = yy(transition.end) + "M" + QChar('A' + transition.end.month() - 1);
  Obligation running;
  running.start = thisMonth;
  running.end = monthEnd(thisMonth.addMonths(2));
  running.due = dueOf(running.end);
  running.periodKey = yy(running.end) + "A" + QString::number((running.end.month() + 2) / 3);

  org.obligations = history;
  org.obligations << transition << running;

  for (int i = 0; i < history.size(); ++i) {
    const Obligation &o = history[i];
    VatReturn r;
    r.periodKey = o.periodKey;
    auto &b = r.pence;
    b[0] = pounds(rng, 2000, 30000) + rng.bounded(100);
    b[1] = pounds(rng, 0, 600) + rng.bounded(100);
    b[2] = b[0] + b[1];
    // Every fourth quarter has a large purchase and ends in a repayment.
    b[3] = (i % 4 == 2) ? b[2] + pounds(rng, 500, 4000) + rng.bounded(100)
                        : pounds(rng, 500, 1800) + rng.bounded(100);
    b[4] = b[2] > b[3] ? b[2] - b[3] : b[3] - b[2];
    b[5] = (b[0] * 5 / 100) * 100;
    b[6] = (b[3] * 5 / 100) * 100;
    b[7] = pounds(rng, 0, 3000);
    b[8] = (b[1] * 5 / 100) * 100;
    r.formBundleNumber = QString::number(100000000000LL + rng.bounded(899999999) * 1000LL + rng.bounded(1000));
    r.processed = QDateTime(o.received, QTime(10, 15, 0), Qt::UTC);
    org.returns.insert(r.periodKey, r);

    if (b[2] > b[3]) {
      Liability l;
      l.from = o.start;
      l.to = o.end;
      l.type = "VAT Return Debit Charge";
      l.original = b[4];
      l.due = o.due;
      // The latest charge is part paid (a payment on account), the ones before it settled.
      const bool latest = i == history.size() - 1;
      l.outstanding = latest ? l.original / 2 : 0;
      if (l.original - l.outstanding > 0) {
        Payment p;
        p.amount = l.original - l.outstanding;
        p.received = qMin(today, o.due.addDays(-rng.bounded(1, 6)));
        p.periodTo = o.end;
        org.payments.append(p);
      }
      org.liabilities.append(l);
    }
  }
}

std::pair<Organisation *, QString> SimState::createOrganisation(const QDate &today) {
  Organisation org;
  do {
    org.userId = randomDigits(12);
  } while (byUserId(org.userId));
  do {
    org.vrn = QString::number(1 + QRandomGenerator::system()->bounded(9)) + randomDigits(8);
  } while (byVrn(org.vrn));
  const QString password = randomAlnum(12);
  org.passwordHash = hashSecret(password);
  auto *rng = QRandomGenerator::system();
  const int n = rng->bounded(5);
  org.userFullName = QString("%1 %2").arg(kFirst[rng->bounded(5)], kLast[rng->bounded(5)]);
  org.name = QString("%1 %2 Ltd").arg(kTowns[n], kTrades[rng->bounded(5)]);
  org.emailAddress = org.userFullName.toLower().replace(' ', '.') + "@example.com";
  org.line1 = QString("%1 %2").arg(rng->bounded(1, 200)).arg(kStreets[rng->bounded(5)]);
  org.line2 = kTowns[n];
  org.postcode = QString("TS%1 %2%3%4").arg(rng->bounded(1, 30)).arg(rng->bounded(10))
                     .arg(QChar('A' + rng->bounded(26))).arg(QChar('A' + rng->bounded(26)));
  fillHistory(org, today, rng->generate());
  organisations.append(org);
  lastUserId = org.userId;
  return {&organisations.last(), password};
}

std::pair<Agent *, QString> SimState::createAgent() {
  Agent a;
  do {
    a.userId = randomDigits(12);
  } while (byUserId(a.userId) || agentByUserId(a.userId));
  do {
    a.arn = "XARN" + randomDigits(7);
  } while (std::any_of(agents.begin(), agents.end(), [&a](const Agent &o) { return o.arn == a.arn; }));
  const QString password = randomAlnum(12);
  a.passwordHash = hashSecret(password);
  auto *rng = QRandomGenerator::system();
  a.userFullName = QString("%1 %2").arg(kFirst[rng->bounded(5)], kLast[rng->bounded(5)]);
  a.emailAddress = a.userFullName.toLower().replace(' ', '.') + "@agents.example.com";
  agents.append(a);
  lastUserId = a.userId;
  return {&agents.last(), password};
}

// ---- persistence ----

namespace {
using json = nlohmann::ordered_json;
std::string s(const QString &q) { return q.toStdString(); }
QString q(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
std::string d(const QDate &date) { return date.isValid() ? s(date.toString(Qt::ISODate)) : std::string(); }
QDate dq(const json &j, const char *key) { return QDate::fromString(q(j, key), Qt::ISODate); }
std::int64_t i64(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}
} // namespace

nlohmann::ordered_json SimState::toJson() const {
  json root;
  json apps = json::array();
  for (const auto &a : applications) {
    json r = json::array();
    for (const auto &u : a.redirectUris)
      r.push_back(s(u));
    apps.push_back({{"clientId", s(a.clientId)}, {"clientSecretSha256", s(a.secretHash)},
                    {"serverTokenSha256", s(a.serverTokenHash)}, {"redirectUris", r}});
  }
  root["applications"] = apps;
  json orgs = json::array();
  for (const auto &o : organisations) {
    json ob = json::array(), rets = json::array(), ls = json::array(), ps = json::array();
    for (const auto &x : o.obligations)
      ob.push_back({{"start", d(x.start)}, {"end", d(x.end)}, {"due", d(x.due)},
                    {"periodKey", s(x.periodKey)}, {"received", d(x.received)}});
    for (const auto &x : o.returns) {
      json boxes = json::array();
      for (auto p : x.pence)
        boxes.push_back(p);
      rets.push_back({{"periodKey", s(x.periodKey)}, {"pence", boxes},
                      {"formBundleNumber", s(x.formBundleNumber)},
                      {"processed", s(x.processed.toString(Qt::ISODateWithMs))}});
    }
    for (const auto &x : o.liabilities)
      ls.push_back({{"from", d(x.from)}, {"to", d(x.to)}, {"type", s(x.type)},
                    {"original", x.original}, {"outstanding", x.outstanding}, {"due", d(x.due)}});
    for (const auto &x : o.payments)
      ps.push_back({{"amount", x.amount}, {"received", d(x.received)}, {"periodTo", d(x.periodTo)}});
    orgs.push_back({{"userId", s(o.userId)}, {"passwordSha256", s(o.passwordHash)},
                    {"userFullName", s(o.userFullName)}, {"emailAddress", s(o.emailAddress)},
                    {"vrn", s(o.vrn)}, {"name", s(o.name)}, {"line1", s(o.line1)},
                    {"line2", s(o.line2)}, {"postcode", s(o.postcode)},
                    {"vatRegistrationDate", d(o.registrationDate)}, {"obligations", ob},
                    {"returns", rets}, {"liabilities", ls}, {"payments", ps}});
  }
  root["organisations"] = orgs;
  json agentList = json::array();
  for (const auto &a : agents) {
    json clients = json::array();
    for (const auto &c : a.clients)
      clients.push_back(s(c));
    agentList.push_back({{"userId", s(a.userId)}, {"passwordSha256", s(a.passwordHash)},
                         {"userFullName", s(a.userFullName)}, {"emailAddress", s(a.emailAddress)},
                         {"agentServicesAccountNumber", s(a.arn)}, {"clients", clients}});
  }
  root["agents"] = agentList;
  json invitationList = json::array();
  for (const auto &i : invitations)
    invitationList.push_back({{"id", s(i.id)}, {"arn", s(i.arn)}, {"vrn", s(i.vrn)}, {"clientType", s(i.clientType)},
                              {"status", s(i.status)}, {"created", s(i.created.toString(Qt::ISODateWithMs))},
                              {"updated", s(i.updated.toString(Qt::ISODateWithMs))}, {"expiresOn", d(i.expiresOn)}});
  root["invitations"] = invitationList;
  auto grants = [](const QHash<QString, TokenGrant> &h) {
    json arr = json::array();
    for (auto it = h.begin(); it != h.end(); ++it)
      arr.push_back({{"sha256", s(it.key())}, {"clientId", s(it->clientId)}, {"userId", s(it->userId)},
                     {"scope", s(it->scope)}, {"expires", s(it->expires.toString(Qt::ISODateWithMs))}});
    return arr;
  };
  root["accessTokens"] = grants(accessTokens);
  root["refreshTokens"] = grants(refreshTokens);
  root["lastUserId"] = s(lastUserId); // the user --auto-grant signs in as
  return root;
}

bool SimState::fromJson(const nlohmann::ordered_json &root) {
  if (!root.is_object())
    return false;
  applications.clear();
  organisations.clear();
  agents.clear();
  invitations.clear();
  accessTokens.clear();
  refreshTokens.clear();
  for (const auto &a : root.value("applications", json::array())) {
    Application app{q(a, "clientId"), q(a, "clientSecretSha256"), q(a, "serverTokenSha256"), {}};
    for (const auto &u : a.value("redirectUris", json::array()))
      if (u.is_string())
        app.redirectUris << QString::fromStdString(u.get<std::string>());
    applications.append(app);
  }
  for (const auto &o : root.value("organisations", json::array())) {
    Organisation org;
    org.userId = q(o, "userId");
    org.passwordHash = q(o, "passwordSha256");
    org.userFullName = q(o, "userFullName");
    org.emailAddress = q(o, "emailAddress");
    org.vrn = q(o, "vrn");
    org.name = q(o, "name");
    org.line1 = q(o, "line1");
    org.line2 = q(o, "line2");
    org.postcode = q(o, "postcode");
    for (const auto &x : o.value("obligations", json::array()))
      org.obligations.append({dq(x, "start"), dq(x, "end"), dq(x, "due"), q(x, "periodKey"), dq(x, "received")});
    for (const auto &x : o.value("returns", json::array())) {
      VatReturn r;
      r.periodKey = q(x, "periodKey");
      const json boxes = x.value("pence", json::array());
      for (std::size_t i = 0; i < 9 && i < boxes.size(); ++i)
        r.pence[i] = boxes[i].is_number_integer() ? boxes[i].get<std::int64_t>() : 0;
      r.formBundleNumber = q(x, "formBundleNumber");
      r.processed = QDateTime::fromString(q(x, "processed"), Qt::ISODateWithMs);
      org.returns.insert(r.periodKey, r);
    }
    for (const auto &x : o.value("liabilities", json::array()))
      org.liabilities.append({dq(x, "from"), dq(x, "to"), q(x, "type"), i64(x, "original"),
                              i64(x, "outstanding"), dq(x, "due")});
    for (const auto &x : o.value("payments", json::array()))
      org.payments.append({i64(x, "amount"), dq(x, "received"), dq(x, "periodTo")});
    org.registrationDate = dq(o, "vatRegistrationDate");
    // State kept before registration dates were: the business registered when its first period began.
    if (!org.registrationDate.isValid() && !org.obligations.isEmpty())
      org.registrationDate = org.obligations.first().start;
    organisations.append(org);
  }
  for (const auto &a : root.value("agents", json::array())) {
    Agent agent{q(a, "userId"), q(a, "passwordSha256"), q(a, "userFullName"), q(a, "emailAddress"),
                q(a, "agentServicesAccountNumber"), {}};
    for (const auto &c : a.value("clients", json::array()))
      if (c.is_string())
        agent.clients << QString::fromStdString(c.get<std::string>());
    agents.append(agent);
  }
  for (const auto &i : root.value("invitations", json::array()))
    invitations.append({q(i, "id"), q(i, "arn"), q(i, "vrn"), q(i, "clientType"), q(i, "status"),
                        QDateTime::fromString(q(i, "created"), Qt::ISODateWithMs),
                        QDateTime::fromString(q(i, "updated"), Qt::ISODateWithMs), dq(i, "expiresOn")});
  auto grants = [](const json &arr, QHash<QString, TokenGrant> &h) {
    for (const auto &g : arr)
      h.insert(q(g, "sha256"), {q(g, "clientId"), q(g, "userId"), q(g, "scope"),
                                QDateTime::fromString(q(g, "expires"), Qt::ISODateWithMs)});
  };
  grants(root.value("accessTokens", json::array()), accessTokens);
  grants(root.value("refreshTokens", json::array()), refreshTokens);
  lastUserId = q(root, "lastUserId");
  return true;
}

} // namespace sim
