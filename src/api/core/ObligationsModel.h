// Widget-free reading of the retrieval responses: the JSON reader, the result tree shape and the
// obligation table rows that the window then puts on screen.
#pragma once
#include <QByteArray>
#include <QString>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

using ApiJson = nlohmann::ordered_json;

// Parses a response body (UTF-8). Members keep their order; a number with a fraction or an exponent
// is kept as the exact text it was sent as (a string value), so amounts are never rounded through a
// binary double. Throws std::runtime_error when the body is not JSON.
ApiJson ParseApiJson(const QByteArray &body);

// A member's value as text: strings without their quotes, numbers as sent, objects and arrays as
// their JSON text with every double-quote character removed.
QString JsonText(const ApiJson &value);

// One node of a tree to be shown; stateImage -1 = none, 2 = fulfilled/settled, 4 = open/outstanding.
struct ResultNode {
  QString text;
  int stateImage = -1;
  std::vector<ResultNode> children;

  ResultNode &add(const QString &childText) {
    children.push_back(ResultNode{childText, -1, {}});
    return children.back();
  }
};

// Number of nodes of the subtree (the node itself included).
int NodeCount(const ResultNode &node);

using ObligationRow = std::array<QString, 10>;

struct ObligationsView {
  std::vector<ResultNode> nodes;   // top-level nodes, one per obligation shown
  std::vector<ObligationRow> rows; // one per node, in creation (display) order
  int leftOut = 0;                 // obligations of the response that did not fit into maxRows
};

// Builds the obligations tree and the rows of its nodes from a 200 response: per obligation n the
// node "Obligation n" with, in the response's member order, the label/value pairs of its dates and
// status; every row carries n in column 0 and the obligation's period key, start, end, status,
// received and due dates in columns 1-6. Obligations whose nodes would pass maxRows rows are left
// out (counted in leftOut). Throws std::runtime_error when "obligations" is not an array.
ObligationsView BuildObligations(const ApiJson &response, int maxRows);
