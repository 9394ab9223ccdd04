#include "engine/AnswerChecks.h"

#include <QDate>
#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <stdexcept>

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

} // namespace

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
    for (int i = 0; i < 9; ++i) member(j, what, kBoxMembers[i], Kind::Amount, true);
  } catch (const Problem &p) {
    return QString::fromStdString(p.what());
  }
  return {};
}
