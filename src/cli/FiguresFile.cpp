#include "cli/FiguresFile.h"

#include <QFile>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "submission/core/ReturnCore.h"

namespace cli {

std::optional<money::ReturnFigures> figuresFromFile(const QString &path, QStringList &problems) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    problems << QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
    return std::nullopt;
  }
  // A member given twice is refused, never settled by taking one of the two.
  QStringList twice;
  std::set<std::string> seen;
  const nlohmann::json::parser_callback_t noteKeys = [&](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json &parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !seen.insert(parsed.get<std::string>()).second)
      twice << QString::fromStdString(parsed.get<std::string>());
    return true;
  };
  const QByteArray bytes = f.read(1024 * 1024);
  const nlohmann::json j = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), noteKeys, false);
  if (j.is_discarded()) {
    problems << QStringLiteral("%1 is not JSON").arg(path);
    return std::nullopt;
  }
  if (!j.is_object()) {
    problems << QStringLiteral("%1 must hold one object with the nine members").arg(path);
    return std::nullopt;
  }
  for (const QString &name : twice) problems << QStringLiteral("%1 is given more than once in %2").arg(name, path);
  money::ReturnFigures figures;
  for (int i = 0; i < 9; ++i) {
    const char *name = kBoxMembers[i];
    if (!j.contains(name) || !(j[name].is_number() || j[name].is_string())) {
      problems << QStringLiteral("%1 (Box %2) is missing").arg(QString::fromLatin1(name)).arg(i + 1);
      continue;
    }
    // The text exactly as written: every character reaches the money reader.
    const QString text = j[name].is_string() ? QString::fromStdString(j[name].get<std::string>())
                                             : QString::fromStdString(j[name].dump());
    const money::Reading r = money::readBox(i + 1, text, QLocale::c());
    if (r.ok) figures.pence[size_t(i)] = r.pence;
    else problems << QStringLiteral("%1 (Box %2) \"%3\": %4").arg(QString::fromLatin1(name)).arg(i + 1).arg(text, r.reason);
  }
  if (!problems.isEmpty()) return std::nullopt;
  return figures;
}

} // namespace cli
