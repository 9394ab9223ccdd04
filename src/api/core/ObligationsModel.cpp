#include "api/core/ObligationsModel.h"

#include <algorithm>

#include <stdexcept>
#include <string>

#include "utils/utils.h"

namespace {

// The standard DOM builder, except that numbers with a fraction or exponent keep their exact text.
struct ExactNumberDom : nlohmann::detail::json_sax_dom_parser<ApiJson> {
  using Base = nlohmann::detail::json_sax_dom_parser<ApiJson>;
  explicit ExactNumberDom(ApiJson &root) : Base(root, true) {}
  bool number_float(double, const std::string &raw) {
    std::string text = raw;
    return Base::string(text);
  }
};

QString stripQuotes(QString s) { return s.remove(QLatin1Char('"')); }

} // namespace

ApiJson ParseApiJson(const QByteArray &body) {
  ApiJson root;
  ExactNumberDom sax(root);
  bool ok = false;
  try {
    ok = ApiJson::sax_parse(body.constData(), body.constData() + body.size(), &sax);
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("The response is not valid JSON: ") + e.what());
  }
  if (!ok) throw std::runtime_error("The response is not valid JSON");
  return root;
}

QString JsonText(const ApiJson &value) {
  if (value.is_string()) return stripQuotes(QString::fromStdString(value.get<std::string>()));
  return stripQuotes(QString::fromStdString(value.dump()));
}

int NodeCount(const ResultNode &node) {
  int n = 1;
  for (const ResultNode &c : node.children) n += NodeCount(c);
  return n;
}

ObligationsView BuildObligations(const ApiJson &response, int maxRows) {
  if (!response.is_object() || !response.contains("obligations") || !response["obligations"].is_array())
    throw std::runtime_error("The obligations response has no \"obligations\" list");
  const ApiJson &list = response["obligations"];

  ObligationsView view;
  // Room for everything at once: grown step by step, the rows were copied again and again.
  view.nodes.reserve(list.size());
  view.rows.reserve(std::min<size_t>(size_t(std::max(maxRows, 0)), list.size() * 9));
  int n = 0;
  for (const ApiJson &element : list) {
    ++n;
    QString periodKey, start, end, received, due, status;
    ResultNode node{QStringLiteral("Obligation %1").arg(n), -1, {}};
    if (element.is_object()) {
      for (auto it = element.begin(); it != element.end(); ++it) {
        const QString name = stripQuotes(QString::fromStdString(it.key()));
        const QString value = JsonText(it.value());
        auto datePair = [&](const QString &label, QString &keep) {
          keep = value;
          node.add(label).add(IsoDateToDisplay(value));
        };
        if (name == "start") datePair(QStringLiteral("From Date"), start);
        else if (name == "end") datePair(QStringLiteral("To Date"), end);
        else if (name == "due") datePair(QStringLiteral("Due Date"), due);
        else if (name == "received") datePair(QStringLiteral("Received Date"), received);
        else if (name == "status") {
          status = value;
          const bool open = value == "O";
          node.add(QStringLiteral("Status")).add(open ? QStringLiteral("Open") : QStringLiteral("Fulfilled"));
          node.stateImage = open ? 4 : 2;
        } else if (name == "periodKey") {
          periodKey = value;
        }
      }
    }
    const int count = NodeCount(node);
    if (int(view.rows.size()) + count > maxRows) {
      // The table is full: this obligation and every later one are left out.
      view.leftOut = int(list.size()) - (n - 1);
      break;
    }
    const ObligationRow row{QString::number(n), periodKey, start, end, status, received, due, {}, {}, {}};
    for (int i = 0; i < count; ++i) view.rows.push_back(row);
    view.nodes.push_back(std::move(node));
  }
  return view;
}
