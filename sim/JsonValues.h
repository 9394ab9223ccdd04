#pragma once
// How the simulator writes dates and amounts in its answers, as HMRC's definitions give them.
#include "Money.h"

#include <QDate>
#include <nlohmann/json.hpp>

namespace sim {

// YYYY-MM-DD
inline std::string iso(const QDate &d) { return d.toString(Qt::ISODate).toStdString(); }

// A JSON number with the exact decimal value of the pence.
inline nlohmann::ordered_json money(std::int64_t pence) {
  if (pence % 100 == 0)
    return pence / 100;
  return nlohmann::ordered_json::parse(penceToText(pence));
}

} // namespace sim
