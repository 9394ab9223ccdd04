#include "sources/WorkbookMap.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "sources/FiguresSource.h"
#include "sources/Source.h"

using Json = nlohmann::ordered_json;

namespace sources {
namespace {

QString qs(const std::string &s) { return QString::fromStdString(s); }

bool isColumn(const QString &s) { return ParseColumnName(s) > 0; }
bool isCell(const QString &s) {
  int r = 0, c = 0;
  return ParseCellName(s, r, c);
}
// A workbook name: starts with a letter or underscore, letters, digits, points and underscores,
// and not something a spreadsheet reads as a cell or a column.
bool isName(const QString &s) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_\\\\][A-Za-z0-9_.]*$"));
  // "D" or "AB" would be a column written where a cell goes, far likelier than a name.
  return re.match(s).hasMatch() && !isCell(s) && !(s.size() <= 3 && isColumn(s));
}

} // namespace

std::optional<WorkbookMap> WorkbookMap::parse(const QByteArray &bytes, QStringList *problems) {
  QStringList faults;
  auto fail = [&]() -> std::optional<WorkbookMap> {
    if (problems) *problems = faults;
    return std::nullopt;
  };
  // A member given twice is refused, never settled by taking one of the two.
  std::vector<std::set<std::string>> seen;
  QStringList twice;
  const Json::parser_callback_t noteKeys = [&](int, Json::parse_event_t event, Json &parsed) {
    if (event == Json::parse_event_t::object_start) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == Json::parse_event_t::key && !seen.empty() && parsed.is_string() &&
        !seen.back().insert(parsed.get<std::string>()).second)
      twice << qs(parsed.get<std::string>());
    return true;
  };
  const Json j = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), noteKeys, false);
  if (j.is_discarded()) {
    faults << QStringLiteral("it is not JSON");
    return fail();
  }
  if (!j.is_object()) {
    faults << QStringLiteral("it must be one object with \"sheet\" and \"boxes\"");
    return fail();
  }
  for (const QString &k : twice) faults << QStringLiteral("\"%1\" is given more than once").arg(k);

  auto text = [&](const Json &o, const char *key, const QString &where) -> QString {
    if (!o.contains(key)) return {};
    if (!o[key].is_string()) {
      faults << QStringLiteral("\"%1\"%2 must be text").arg(QLatin1String(key), where);
      return {};
    }
    return qs(o[key].get<std::string>()).trimmed();
  };

  WorkbookMap m;
  static const std::set<std::string> known = {"sheet", "vrn", "periods", "start", "end", "boxes"};
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!known.count(it.key())) faults << QStringLiteral("\"%1\" is not a member of a map").arg(qs(it.key()));
  m.sheet = text(j, "sheet", QString());
  if (m.sheet.isEmpty()) faults << QStringLiteral("\"sheet\" must name the sheet to read");
  m.vrn = text(j, "vrn", QString());
  if (!m.vrn.isEmpty() && !isCell(m.vrn) && !isName(m.vrn))
    faults << QStringLiteral("\"vrn\" must be a cell such as B1 or a name, not \"%1\"").arg(m.vrn);

  const bool table = j.contains("periods");
  if (table && (j.contains("start") || j.contains("end")))
    faults << QStringLiteral("a map has either \"periods\" (a row per period) or \"start\" and \"end\" (a sheet of one "
                             "period), not both");
  m.layout = table ? Layout::PeriodTable : Layout::FixedCells;
  auto place = [&](const QString &value, const QString &what) {
    if (value.isEmpty()) {
      faults << QStringLiteral("%1 is not given").arg(what);
      return;
    }
    if (table ? isColumn(value) || isName(value) : isCell(value) || isName(value)) return;
    faults << (table ? QStringLiteral("%1 must be a column such as C (or a name), not \"%2\"").arg(what, value)
                     : QStringLiteral("%1 must be a cell such as D10 (or a name), not \"%2\"").arg(what, value));
  };
  if (table) {
    const Json &p = j["periods"];
    if (!p.is_object()) {
      faults << QStringLiteral("\"periods\" must be an object with \"start\", \"end\" and \"rows\"");
    } else {
      for (auto it = p.begin(); it != p.end(); ++it)
        if (it.key() != "start" && it.key() != "end" && it.key() != "rows")
          faults << QStringLiteral("\"%1\" is not a member of \"periods\"").arg(qs(it.key()));
      m.start = text(p, "start", QStringLiteral(" of \"periods\""));
      m.end = text(p, "end", QStringLiteral(" of \"periods\""));
      place(m.start, QStringLiteral("the column of the start dates (\"periods\": \"start\")"));
      place(m.end, QStringLiteral("the column of the end dates (\"periods\": \"end\")"));
      const QString rows = text(p, "rows", QStringLiteral(" of \"periods\""));
      if (!parseRows(rows, &m.firstRow, &m.lastRow))
        faults << QStringLiteral("\"rows\" of \"periods\" must be the rows to search, first and last, such as \"4:40\"%1")
                      .arg(rows.isEmpty() ? QString() : QStringLiteral(", not \"%1\"").arg(rows));
    }
  } else {
    m.start = text(j, "start", QString());
    m.end = text(j, "end", QString());
    if (m.start.isEmpty() && m.end.isEmpty())
      faults << QStringLiteral("the map needs \"periods\" (a row per period) or \"start\" and \"end\" (the cells of the "
                               "dates of a sheet of one period)");
    else {
      place(m.start, QStringLiteral("the cell of the start date (\"start\")"));
      place(m.end, QStringLiteral("the cell of the end date (\"end\")"));
    }
  }

  if (!j.contains("boxes") || !j["boxes"].is_object()) {
    faults << QStringLiteral("\"boxes\" must be an object naming where each of the nine figures is");
  } else {
    const Json &b = j["boxes"];
    for (auto it = b.begin(); it != b.end(); ++it) {
      const int box = BoxOfMember(qs(it.key()));
      if (box < 0) {
        faults << QStringLiteral("\"%1\" in \"boxes\" is not one of HMRC's nine member names (vatDueSales ... "
                                 "totalAcquisitionsExVAT)")
                      .arg(qs(it.key()));
        continue;
      }
      m.boxes[size_t(box)] = text(b, it.key().c_str(), QStringLiteral(" in \"boxes\""));
    }
    for (int i = 0; i < 9; ++i)
      place(m.boxes[size_t(i)], QStringLiteral("%1 (Box %2)").arg(QLatin1String(kBoxMembers[size_t(i)])).arg(i + 1));
  }
  if (!faults.isEmpty()) return fail();
  return m;
}

std::optional<WorkbookMap> WorkbookMap::load(const QString &path, QStringList *problems) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (problems) *problems = QStringList{QStringLiteral("it cannot be read: %1").arg(f.errorString())};
    return std::nullopt;
  }
  return parse(f.read(1024 * 1024), problems);
}

QByteArray WorkbookMap::toJson() const {
  Json j{{"sheet", sheet.toStdString()}};
  if (!vrn.isEmpty()) j["vrn"] = vrn.toStdString();
  if (layout == Layout::PeriodTable) {
    j["periods"] = Json{{"start", start.toStdString()},
                        {"end", end.toStdString()},
                        {"rows", QStringLiteral("%1:%2").arg(firstRow).arg(lastRow).toStdString()}};
  } else {
    j["start"] = start.toStdString();
    j["end"] = end.toStdString();
  }
  Json b = Json::object();
  for (int i = 0; i < 9; ++i) b[kBoxMembers[size_t(i)]] = boxes[size_t(i)].toStdString();
  j["boxes"] = b;
  return QByteArray::fromStdString(j.dump(2)) + '\n';
}

bool WorkbookMap::save(const QString &path, QString *why) const {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(toJson()) < 0 || !f.commit()) {
    if (why) *why = f.errorString();
    return false;
  }
  return true;
}

bool WorkbookMap::parseRows(const QString &text, int *first, int *last) {
  static const QRegularExpression re(QStringLiteral("^(\\d{1,7})\\s*:\\s*(\\d{1,7})$"));
  const QRegularExpressionMatch mm = re.match(text.trimmed());
  if (!mm.hasMatch()) return false;
  *first = mm.captured(1).toInt();
  *last = mm.captured(2).toInt();
  return *first >= 1 && *last >= *first && *last <= 1048576;
}

QString MapPathFor(const QString &workbook) { return workbook + QStringLiteral(".vatmap.json"); }

} // namespace sources
