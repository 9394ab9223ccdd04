#include "api/core/Secrets.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

bool isSecretMember(const std::string &key) {
  return key == "access_token" || key == "refresh_token" || key == "client_secret";
}

void maskJson(json &j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (isSecretMember(it.key()) && it.value().is_string())
        it.value() = MaskSecret(QString::fromStdString(it.value().get<std::string>())).toStdString();
      else
        maskJson(it.value());
    }
  } else if (j.is_array()) {
    for (auto &e : j) maskJson(e);
  }
}

QString maskMatches(QString text, const QRegularExpression &re) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out += text.mid(last, m.capturedStart(2) - last);
    out += MaskSecret(m.captured(2));
    last = m.capturedEnd(2);
  }
  out += text.mid(last);
  return out;
}

} // namespace

void ExtractTokenValue(const QString &key, const QString &body, QString &value) {
  value.clear();
  QString name = key.trimmed();
  if (name.endsWith(':')) name.chop(1);
  const json j = json::parse(body.toStdString(), nullptr, false);
  if (!j.is_object()) return;
  const auto it = j.find(name.toStdString());
  if (it != j.end() && it->is_string()) value = QString::fromStdString(it->get<std::string>());
}

QString MaskSecret(const QString &secret) {
  if (secret.isEmpty()) return secret;
  if (secret.size() <= 12) return QStringLiteral("****");
  return secret.left(4) + QStringLiteral("****") + secret.right(4);
}

QString MaskSecretsInText(const QString &text) {
  // JSON members, also in text that is not valid JSON as a whole
  static const QRegularExpression jsonMember(
      R"re(("(?:access_token|refresh_token|client_secret)"\s*:\s*")((?:[^"\\]|\\.)*)")re");
  // form fields and query parameters
  static const QRegularExpression formField(
      R"re((^|[&?\s])(?:access_token|refresh_token|client_secret|code)=([^&\s#]*))re");
  QString out = maskMatches(text, jsonMember);
  // formField's value is capture 2 as well (capture 1 is the separator)
  return maskMatches(out, formField);
}

QString MaskSecretsInUrl(const QString &url) { return MaskSecretsInText(url); }

QString CutTerminalLine(const QString &line, int maxChars) {
  if (line.size() <= maxChars) return line;
  const qsizetype more = line.mid(maxChars).toUtf8().size();
  return line.left(maxChars) + QStringLiteral(" (\u2026 %1 more bytes)").arg(more);
}

QStringList BodyDisplayLines(const QByteArray &body) {
  json j = json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  QStringList lines;
  if (!j.is_discarded() && (j.is_object() || j.is_array())) {
    maskJson(j);
    lines = QString::fromStdString(j.dump(2)).split('\n');
  } else {
    lines = QStringList{MaskSecretsInText(QString::fromUtf8(body))};
  }
  for (QString &l : lines) l = CutTerminalLine(l);
  return lines;
}
