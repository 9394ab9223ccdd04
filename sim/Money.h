#pragma once
// Exact decimal money for the simulator: amounts are held as integer pence.
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class MoneyParse { Ok, NotNumeric, TooPrecise, OutOfRange };

struct ParsedMoney {
  MoneyParse status = MoneyParse::NotNumeric;
  std::int64_t pence = 0;
};

// Parses a JSON-style decimal literal ("-12.5", "1234", "1e3") into pence without floating point.
// Leading/trailing blanks, thousands separators, '+' signs and empty text are not numeric.
ParsedMoney parsePence(const std::string &text);

// 12345 -> "123.45"; -5 -> "-0.05"
std::string penceToText(std::int64_t pence);

} // namespace sim
