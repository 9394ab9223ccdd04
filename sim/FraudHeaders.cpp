#include "FraudHeaders.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace sim {

namespace {

const char *const kRequired[] = {
    "gov-client-connection-method", "gov-client-device-id",    "gov-client-local-ips",
    "gov-client-local-ips-timestamp", "gov-client-mac-addresses", "gov-client-multi-factor",
    "gov-client-screens",           "gov-client-timezone",     "gov-client-user-agent",
    "gov-client-user-ids",          "gov-client-window-size",  "gov-vendor-license-ids",
    "gov-vendor-product-name",      "gov-vendor-version"};

const char *const kMethods[] = {"BATCH_PROCESS_DIRECT", "DESKTOP_APP_DIRECT", "DESKTOP_APP_VIA_SERVER",
                                "MOBILE_APP_DIRECT",    "MOBILE_APP_VIA_SERVER", "OTHER_DIRECT",
                                "OTHER_VIA_SERVER",     "WEB_APP_VIA_SERVER"};

// The headers a batch process sends: those of a desktop application without the screens, the
// window size and multi-factor authentication, which a process with nobody there does not have.
bool batchLeavesOut(const char *name) {
  return qstrcmp(name, "gov-client-screens") == 0 || qstrcmp(name, "gov-client-window-size") == 0 ||
         qstrcmp(name, "gov-client-multi-factor") == 0;
}

QString decode(const QString &s) { return QUrl::fromPercentEncoding(s.toUtf8()); }

// "a=1&b=2" -> pairs; false when a part is not key=value.
bool keyValues(const QString &text, QList<QPair<QString, QString>> &out) {
  out.clear();
  for (const QString &part : text.split('&')) {
    const int eq = part.indexOf('=');
    if (eq <= 0)
      return false;
    out.append({decode(part.left(eq)), decode(part.mid(eq + 1))});
  }
  return true;
}

QString valueOf(const QList<QPair<QString, QString>> &kv, const QString &key, bool *found = nullptr) {
  for (const auto &p : kv)
    if (p.first == key) {
      if (found)
        *found = true;
      return p.second;
    }
  if (found)
    *found = false;
  return {};
}

bool positiveInt(const QString &s) {
  static const QRegularExpression re("^[1-9][0-9]{0,5}$");
  return re.match(s).hasMatch();
}

void checkKeyValueProducts(const QString &value, HeaderVerdict &v, const QString &what) {
  QList<QPair<QString, QString>> kv;
  if (!keyValues(value, kv)) {
    v.errors << QString("Value must be %1 as key-value pairs, separated by &").arg(what);
    return;
  }
  for (const auto &p : kv)
    if (p.second.isEmpty()) {
      v.errors << QString("Value of %1 must not be empty").arg(p.first);
      return;
    }
}

void judgeValue(HeaderVerdict &v) {
  const QString &val = v.value;
  const QString &n = v.name;
  if (n == "gov-client-connection-method") {
    bool known = false;
    for (auto m : kMethods)
      known = known || val == QLatin1String(m);
    if (!known)
      v.errors << "Value must be a valid connection method";
    else if (!judgedMethods().contains(val))
      v.warnings << "Check you are using the correct Gov-Client-Connection-Method. Headers were validated for DESKTOP_APP_DIRECT";
  } else if (n == "gov-client-device-id") {
    static const QRegularExpression re(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    if (!re.match(val).hasMatch())
      v.errors << "Value must be a universally unique identifier (UUID)";
  } else if (n == "gov-client-local-ips") {
    if (val.contains(':'))
      v.errors << "IPv6 addresses must be percent-encoded";
    for (const QString &ip : val.split(',')) {
      QHostAddress a;
      if (!a.setAddress(decode(ip))) {
        v.errors << "Value must be a comma-separated list of valid IP addresses";
        break;
      }
    }
  } else if (n == "gov-client-local-ips-timestamp") {
    static const QRegularExpression re(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
    if (!re.match(val).hasMatch() || !QDateTime::fromString(val, Qt::ISODateWithMs).isValid())
      v.errors << "Value must be a UTC timestamp in the format yyyy-MM-ddThh:mm:ss.sssZ";
  } else if (n == "gov-client-mac-addresses") {
    static const QRegularExpression re("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$");
    if (val.contains(':'))
      v.errors << "MAC addresses must be percent-encoded";
    for (const QString &mac : val.split(','))
      if (!re.match(decode(mac)).hasMatch()) {
        v.errors << "Value must be a comma-separated list of MAC addresses";
        break;
      }
    if (decode(val).split(',').contains("00:00:00:00:00:00"))
      v.warnings << "00:00:00:00:00:00 is not a real MAC address";
  } else if (n == "gov-client-multi-factor") {
    for (const QString &entry : val.split(',')) {
      QList<QPair<QString, QString>> kv;
      bool hasType = false, hasTime = false, hasRef = false;
      const bool ok = keyValues(entry, kv);
      const QString type = valueOf(kv, "type", &hasType);
      valueOf(kv, "timestamp", &hasTime);
      valueOf(kv, "unique-reference", &hasRef);
      if (!ok || !hasType || !hasTime || !hasRef) {
        v.errors << "Each factor must have type, timestamp and unique-reference";
        break;
      }
      if (type != "TOTP" && type != "AUTH_CODE" && type != "OTHER") {
        v.errors << "Type must be TOTP, AUTH_CODE or OTHER";
        break;
      }
    }
  } else if (n == "gov-client-screens") {
    for (const QString &screen : val.split(',')) {
      QList<QPair<QString, QString>> kv;
      if (!keyValues(screen, kv)) {
        v.errors << "Value must be a list of screens as key-value pairs";
        break;
      }
      bool w, h, s, c;
      const QString wv = valueOf(kv, "width", &w), hv = valueOf(kv, "height", &h);
      const QString sv = valueOf(kv, "scaling-factor", &s), cv = valueOf(kv, "colour-depth", &c);
      if (!w || !positiveInt(wv))
        v.errors << "At least 1 screen is missing a valid value for width";
      if (!h || !positiveInt(hv))
        v.errors << "At least 1 screen is missing a valid value for height";
      bool numeric = false;
      const double factor = sv.toDouble(&numeric);
      if (!s || !numeric || factor <= 0)
        v.errors << "At least 1 screen is missing a value for scaling factor";
      if (!c || !positiveInt(cv))
        v.errors << "At least 1 screen is missing a value for colour depth";
      if (!v.errors.isEmpty())
        break;
    }
  } else if (n == "gov-client-window-size") {
    QList<QPair<QString, QString>> kv;
    bool w = false, h = false;
    if (keyValues(val, kv)) {
      w = positiveInt(valueOf(kv, "width"));
      h = positiveInt(valueOf(kv, "height"));
    }
    if (!w || !h)
      v.errors << "Value must be width=<pixels>&height=<pixels>";
  } else if (n == "gov-client-timezone") {
    static const QRegularExpression re(R"(^UTC[+-](\d{2}):(\d{2})$)");
    auto m = re.match(val);
    if (!m.hasMatch() || m.captured(1).toInt() > 14 ||
        !QStringList{"00", "15", "30", "45"}.contains(m.captured(2)))
      v.errors << QString::fromUtf8("Value must be a recognised timezone in UTC format, submitted as UTC±<hh>:<mm>");
  } else if (n == "gov-client-user-agent") {
    QList<QPair<QString, QString>> kv;
    if (!keyValues(val, kv)) {
      v.errors << "Value must be os-family, os-version, device-manufacturer and device-model as key-value pairs";
    } else {
      for (auto key : {"os-family", "os-version", "device-manufacturer", "device-model"}) {
        bool found = false;
        if (valueOf(kv, key, &found).isEmpty() || !found)
          v.errors << QString("Value must include a non-empty %1").arg(key);
      }
    }
  } else if (n == "gov-client-user-ids") {
    checkKeyValueProducts(val, v, "user identifiers");
  } else if (n == "gov-vendor-version") {
    checkKeyValueProducts(val, v, "software names and versions");
  } else if (n == "gov-vendor-license-ids") {
    checkKeyValueProducts(val, v, "software names and hashed licence keys");
  }
}

} // namespace

QStringList judgedMethods() { return {"DESKTOP_APP_DIRECT", "BATCH_PROCESS_DIRECT"}; }

FraudVerdict judgeFraudHeaders(const QList<QPair<QByteArray, QByteArray>> &requestHeaders) {
  FraudVerdict verdict;
  bool anyFraudHeader = false;
  for (const auto &h : requestHeaders) {
    if (h.first.toLower().startsWith("gov-client-") || h.first.toLower().startsWith("gov-vendor-"))
      anyFraudHeader = true;
    if (h.first.toLower() == "gov-client-connection-method")
      verdict.method = QString::fromLatin1(h.second).trimmed();
  }
  // The set required for the method named; any other method is judged as a desktop application.
  const bool batch = verdict.method == "BATCH_PROCESS_DIRECT";

  bool anyError = false, anyWarning = false;
  for (const char *name : kRequired) {
    if (batch && batchLeavesOut(name))
      continue;
    HeaderVerdict v;
    v.name = QString::fromLatin1(name);
    for (const auto &h : requestHeaders)
      if (h.first.toLower() == name) {
        v.present = true;
        v.value = QString::fromLatin1(h.second);
        break;
      }
    if (!v.present) {
      v.errors << "Header required";
      v.errorCode = "MISSING_HEADER";
    } else if (v.value.trimmed().isEmpty()) {
      if (v.name == "gov-client-multi-factor") {
        v.warnings << "Header is empty. Only send it empty when no multi-factor authentication was used";
        // A warning, so one of the warning codes HMRC's definition allows (EMPTY_HEADER is an error's).
        v.warningCode = "POTENTIALLY_INVALID_HEADER";
      } else {
        v.errors << "Value must not be empty";
        v.errorCode = "INVALID_HEADER";
      }
    } else {
      bool ascii = true;
      const QByteArray raw = v.value.toLatin1();
      for (char c : raw)
        ascii = ascii && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
      static const QRegularExpression placeholder("(^|[^a-z])(null|undefined)([^a-z]|$)",
                                                  QRegularExpression::CaseInsensitiveOption);
      if (!ascii)
        v.errors << "Value must be US-ASCII; percent-encode any other characters";
      else if (placeholder.match(QUrl::fromPercentEncoding(v.value.toLatin1())).hasMatch())
        v.errors << "Value must not contain placeholders such as null or undefined";
      else
        judgeValue(v);
      if (!v.errors.isEmpty())
        v.errorCode = "INVALID_HEADER";
      else if (!v.warnings.isEmpty())
        v.warningCode = "POTENTIALLY_INVALID_HEADER";
    }
    anyError = anyError || !v.errors.isEmpty();
    anyWarning = anyWarning || !v.warnings.isEmpty();
    verdict.headers.append(v);
  }

  if (!anyFraudHeader) {
    verdict.code = "INVALID_HEADERS";
    verdict.message = "No fraud prevention headers submitted. These are required by law.";
  } else if (anyError) {
    verdict.code = "INVALID_HEADERS";
    verdict.message = "At least 1 header is invalid";
  } else if (anyWarning) {
    verdict.code = "POTENTIALLY_INVALID_HEADERS";
    verdict.message = "At least 1 header is potentially invalid";
  } else {
    verdict.code = "VALID_HEADERS";
    verdict.message = "All headers required for your connection method have been supplied and all appear to be "
                      "valid. Validation is based on a single request. We have access to all requests and can "
                      "draw additional conclusions.";
  }
  return verdict;
}

nlohmann::ordered_json FraudVerdict::validateBody() const {
  using json = nlohmann::ordered_json;
  json body = {{"specVersion", kFraudSpecVersion}, {"code", code.toStdString()}, {"message", message.toStdString()}};
  if (code == "INVALID_HEADERS" && message.startsWith("No fraud"))
    return body;
  json errors = json::array(), warnings = json::array();
  for (const auto &h : headers) {
    for (const auto &e : h.errors)
      errors.push_back({{"code", h.errorCode.toStdString()}, {"message", e.toStdString()},
                        {"headers", json::array({h.name.toStdString()})}});
    for (const auto &w : h.warnings)
      warnings.push_back({{"code", h.warningCode.toStdString()}, {"message", w.toStdString()},
                          {"headers", json::array({h.name.toStdString()})}});
  }
  if (!errors.empty())
    body["errors"] = errors;
  if (!warnings.empty())
    body["warnings"] = warnings;
  return body;
}

nlohmann::ordered_json FraudVerdict::feedbackHeaders() const {
  using json = nlohmann::ordered_json;
  json arr = json::array();
  for (const auto &h : headers) {
    json e = json::array(), w = json::array();
    for (const auto &x : h.errors)
      e.push_back(x.toStdString());
    for (const auto &x : h.warnings)
      w.push_back(x.toStdString());
    json item = {{"header", h.name.toStdString()}};
    if (h.present)
      item["value"] = h.value.toStdString();
    item["code"] = !h.errorCode.isEmpty() ? h.errorCode.toStdString()
                   : !h.warningCode.isEmpty() ? h.warningCode.toStdString()
                                              : std::string("VALID_HEADER");
    item["errors"] = e;
    item["warnings"] = w;
    arr.push_back(item);
  }
  return arr;
}

} // namespace sim
