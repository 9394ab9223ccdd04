#include "Money.h"

#include <cctype>

namespace sim {

ParsedMoney parsePence(const std::string &text) {
  ParsedMoney out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::string digits;
  int fraction = 0;
  bool seenDigit = false;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
    digits += text[i++];
    seenDigit = true;
  }
  if (i < n && text[i] == '.') {
    ++i;
    bool fracDigit = false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits += text[i++];
      ++fraction;
      fracDigit = true;
    }
    if (!fracDigit)
      return out;
  }
  if (!seenDigit)
    return out;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
      expNegative = text[i++] == '-';
    bool expDigit = false;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (exponent < 100000)
        exponent = exponent * 10 + (text[i] - '0');
      ++i;
      expDigit = true;
    }
    if (!expDigit)
      return out;
    if (expNegative)
      exponent = -exponent;
  }
  if (i != n)
    return out;

  // value = digits * 10^(exponent - fraction); pence = digits * 10^(exponent - fraction + 2)
  long shift = exponent - fraction + 2;
  if (shift < 0) {
    const std::size_t drop = static_cast<std::size_t>(-shift);
    // The dropped digits must all be zero, or the amount has more than two decimals.
    for (std::size_t k = 0; k < drop; ++k) {
      if (k >= digits.size())
        break;
      if (digits[digits.size() - 1 - k] != '0') {
        out.status = MoneyParse::TooPrecise;
        return out;
      }
    }
    digits = drop >= digits.size() ? std::string("0") : digits.substr(0, digits.size() - drop);
    shift = 0;
  }
  // Strip leading zeros, then check the size before building the integer.
  std::size_t firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) {
    out.status = MoneyParse::Ok;
    out.pence = 0;
    return out;
  }
  digits = digits.substr(firstNonZero);
  if (digits.size() + static_cast<std::size_t>(shift) > 17) {
    out.status = MoneyParse::OutOfRange;
    return out;
  }
  std::int64_t value = 0;
  for (char c : digits)
    value = value * 10 + (c - '0');
  for (long k = 0; k < shift; ++k)
    value *= 10;
  out.status = MoneyParse::Ok;
  out.pence = negative ? -value : value;
  return out;
}

std::string penceToText(std::int64_t pence) {
  const bool negative = pence < 0;
  const std::uint64_t abs = negative ? static_cast<std::uint64_t>(-(pence + 1)) + 1 : static_cast<std::uint64_t>(pence);
  std::string cents = std::to_string(abs % 100);
  if (cents.size() < 2)
    cents = "0" + cents;
  return (negative ? "-" : "") + std::to_string(abs / 100) + "." + cents;
}

} // namespace sim
