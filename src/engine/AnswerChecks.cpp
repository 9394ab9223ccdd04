#include "engine/AnswerChecks.h"

#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "submission/core/ReturnCore.h"

using Json = nlohmann::json;

bool IsIsoDate(const QString &text) {
  static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
  return form.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

namespace {

// What a member must be.
enum class Kind { Text, Date, Amount, Object };

struct Problem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QString kindName(Kind k) {
  switch (k) {
  case Kind::Text: return QStringLiteral("text");
  case Kind::Date: return QStringLiteral("a date (YYYY-MM-DD)");
  case Kind::Amount: return QStringLiteral("a number");
  case Kind::Object: return QStringLiteral("an object");
  }
  return {};
}

void fail(const QString &why) { throw Problem(why.toStdString()); }

// Checks one member of `item` (named `what` for the user); a missing member fails only when required.
void member(const Json &item, const QString &what, const char *name, Kind kind, bool required) {
  if (!item.contains(name)) {
    if (required) fail(QStringLiteral("%1 has no \"%2\"").arg(what, QLatin1String(name)));
    return;
  }
  const Json &v = item[name];
  bool ok = false;
  switch (kind) {
  case Kind::Text: ok = v.is_string(); break;
  case Kind::Date: ok = v.is_string() && IsIsoDate(QString::fromStdString(v.get<std::string>())); break;
  case Kind::Amount: ok = v.is_number(); break;
  case Kind::Object: ok = v.is_object(); break;
  }
  if (!ok)
    fail(QStringLiteral("%1: \"%2\" is not %3 (it is %4)")
             .arg(what, QLatin1String(name), kindName(kind), QString::fromStdString(v.dump()).left(60)));
}

// The body's array `name` (the whole answer must be an object holding it); each item goes
// through `check` with its name for the user ("obligation 2").
template <typename Check> QString eachItem(const QByteArray &body, const char *name, const char *itemName, Check check) {
  const Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (j.is_discarded()) return QStringLiteral("the answer is not JSON");
  if (!j.is_object()) return QStringLiteral("the answer is not a JSON object");
  if (!j.contains(name)) return QStringLiteral("the answer has no \"%1\"").arg(QLatin1String(name));
  if (!j[name].is_array()) return QStringLiteral("the answer's \"%1\" is not a list").arg(QLatin1String(name));
  int n = 0;
  try {
    for (const Json &item : j[name]) {
      const QString what = QStringLiteral("%1 %2").arg(QLatin1String(itemName)).arg(++n);
      if (!item.is_object()) fail(what + QStringLiteral(" is not an object"));
      check(item, what);
    }
  } catch (const Problem &p) {
    return QString::fromStdString(p.what());
  }
  return {};
}

// How many decimal places the shortest text of a number has ("105.15" 2, "1e-05" 5, "300" 0).
int decimalsOf(const Json &v) {
  const std::string text = v.dump();
  const size_t e = text.find_first_of("eE");
  std::string mantissa = text.substr(0, e);
  const size_t dot = mantissa.find('.');
  int places = 0;
  if (dot != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back(); // "10.0" is whole
    places = int(mantissa.size() - dot - 1);
  }
  if (e != std::string::npos) places -= std::stoi(text.substr(e + 1));
  return places < 0 ? 0 : places;
}

// A box of a return as HMRC's definition bounds it: within [min, max], and, where `places` is
// not negative, with at most that many decimals.
void bounded(const Json &item, const QString &what, const char *name, double min, double max, int places) {
  const Json &v = item[name];
  const QString shown = QString::fromStdString(v.dump()).left(40);
  const int boundPlaces = places < 0 ? 0 : places;
  if (v.get<double>() < min || v.get<double>() > max)
    fail(QStringLiteral("%1: \"%2\" is %3, outside HMRC's bounds of %4 to %5")
             .arg(what, QLatin1String(name), shown, QString::number(min, 'f', boundPlaces),
                  QString::number(max, 'f', boundPlaces)));
  if (places >= 0 && decimalsOf(v) > places)
    fail(QStringLiteral("%1: \"%2\" is %3, with more than %4 decimals").arg(what, QLatin1String(name), shown).arg(places));
}

// Every member named as a date in HMRC's definitions of the penalties, financial details and
// information answers, wherever it sits; `where` names the place for the user ("details[0]").
bool isDateMember(const std::string &name) {
  static const QSet<QString> other{QStringLiteral("periodOfComplianceAchievement"),
                                   QStringLiteral("principalChargeBillingFrom"), QStringLiteral("principalChargeBillingTo"),
                                   QStringLiteral("principalChargeLatestClearing")};
  const QString n = QString::fromStdString(name);
  return n.endsWith(QLatin1String("Date")) || other.contains(n);
}

void datesIn(const Json &j, const std::string &where) {
  if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) datesIn(j[i], where + "[" + std::to_string(i) + "]");
    return;
  }
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string at = where.empty() ? it.key() : where + "." + it.key();
    if (isDateMember(it.key()) && !it.value().is_null()) {
      const Json &v = it.value();
      if (!v.is_string() || !IsIsoDate(QString::fromStdString(v.get<std::string>())))
        fail(QStringLiteral("has \"%1\" = %2, which is not a date (YYYY-MM-DD)")
                 .arg(QString::fromStdString(at), QString::fromStdString(v.dump()).left(60)));
    }
    datesIn(it.value(), at);
  }
}

// A sentence: "The penalties answer has ..."; empty when every date is one.
QString datesProblem(const QByteArray &body, const char *what) {
  const QString answer = QStringLiteral("The %1 answer ").arg(QLatin1String(what));
  const Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {}; // the reader of the answer says so in its words
  try {
    datesIn(j, {});
  } catch (const Problem &p) {
    return answer + QString::fromStdString(p.what());
  }
  return {};
}

} // namespace

QString PenaltiesAnswerProblem(const QByteArray &body) { return datesProblem(body, "penalties"); }
QString FinancialDetailsAnswerProblem(const QByteArray &body) { return datesProblem(body, "financial details"); }
QString InformationAnswerProblem(const QByteArray &body) { return datesProblem(body, "registration facts"); }

QString ObligationsAnswerProblem(const QByteArray &body) {
  return eachItem(body, "obligations", "obligation", [](const Json &o, const QString &what) {
    member(o, what, "periodKey", Kind::Text, true);
    member(o, what, "start", Kind::Date, true);
    member(o, what, "end", Kind::Date, true);
    member(o, what, "due", Kind::Date, true);
    member(o, what, "status", Kind::Text, true);
    const std::string status = o["status"].get<std::string>();
    if (status != "O" && status != "F")
      fail(QStringLiteral("%1: \"status\" is neither O (open) nor F (fulfilled) (it is \"%2\")")
               .arg(what, QString::fromStdString(status).left(20)));
    member(o, what, "received", Kind::Date, false);
    if (o["periodKey"].get<std::string>().empty()) fail(what + QStringLiteral(": \"periodKey\" is empty"));
  });
}

QString LiabilitiesAnswerProblem(const QByteArray &body) {
  return eachItem(body, "liabilities", "liability", [](const Json &l, const QString &what) {
    member(l, what, "type", Kind::Text, true);
    member(l, what, "originalAmount", Kind::Amount, true);
    member(l, what, "outstandingAmount", Kind::Amount, false);
    member(l, what, "due", Kind::Date, false);
    member(l, what, "taxPeriod", Kind::Object, false);
    if (l.contains("taxPeriod")) {
      member(l["taxPeriod"], what + QStringLiteral("'s taxPeriod"), "from", Kind::Date, true);
      member(l["taxPeriod"], what + QStringLiteral("'s taxPeriod"), "to", Kind::Date, true);
    }
  });
}

QString PaymentsAnswerProblem(const QByteArray &body) {
  return eachItem(body, "payments", "payment", [](const Json &p, const QString &what) {
    member(p, what, "amount", Kind::Amount, true);
    member(p, what, "received", Kind::Date, false);
  });
}

QString ReturnAnswerProblem(const QByteArray &body) {
  const Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (j.is_discarded()) return QStringLiteral("the answer is not JSON");
  if (!j.is_object()) return QStringLiteral("the answer is not a JSON object");
  try {
    const QString what = QStringLiteral("the return");
    member(j, what, "periodKey", Kind::Text, true);
    if (j["periodKey"].get<std::string>().size() != 4)
      fail(QStringLiteral("the return's \"periodKey\" is not four characters (it is %1)")
               .arg(QString::fromStdString(j["periodKey"].dump()).left(20)));
    for (int i = 0; i < 9; ++i) member(j, what, kBoxMembers[i], Kind::Amount, true);
    // HMRC's bounds of each box: boxes 1-4 and 6-9 either side of zero, box 5 not negative;
    // boxes 1-5 in pence (the definition sets no step for boxes 6-9).
    constexpr double pence = 9999999999999.99, pounds = 9999999999999;
    for (int i = 0; i < 4; ++i) bounded(j, what, kBoxMembers[i], -pence, pence, 2);
    bounded(j, what, kBoxMembers[4], 0, 99999999999.99, 2);
    for (int i = 5; i < 9; ++i) bounded(j, what, kBoxMembers[i], -pounds, pounds, -1);
  } catch (const Problem &p) {
    return QString::fromStdString(p.what());
  }
  return {};
}
