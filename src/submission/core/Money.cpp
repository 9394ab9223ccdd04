#include "submission/core/Money.h"

namespace money {
namespace {

constexpr std::int64_t kMaxSigned = 999999999999999LL; // 9,999,999,999,999.99
constexpr std::int64_t kMaxNet = 9999999999999LL;      // 99,999,999,999.99
constexpr std::int64_t kMaxWhole = 999999999999900LL;  // -9,999,999,999,999 to 9,999,999,999,999 pounds

Reading refuse(const QString &why) { return {false, 0, why}; }

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool allDigits(const QString &s) {
  for (QChar c : s)
    if (!isAsciiDigit(c)) return false;
  return true;
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F); }

// "2,500" / "2 500" / "2500": digits, or groups of three after a first group of one to three,
// all separated by the one separator `sep`.
bool readGroupedInteger(const QString &s, QChar sep, QString &digits) {
  if (!s.contains(sep)) {
    if (!allDigits(s)) return false;
    digits = s;
    return true;
  }
  const QStringList groups = s.split(sep);
  for (int i = 0; i < groups.size(); ++i) {
    const QString &g = groups[i];
    if (!allDigits(g) || g.isEmpty()) return false;
    if (i == 0 ? g.size() > 3 : g.size() != 3) return false;
  }
  digits = groups.join(QString());
  return true;
}

// Grouping separators a person may use in this locale: the locale's own, and a blank where the
// locale groups with a blank of some kind.
QString groupChars(const QLocale &locale, QChar decimal) {
  QString out;
  const QString g = locale.groupSeparator();
  if (!g.isEmpty() && g.at(0) != decimal) out += g.at(0);
  if (!g.isEmpty() && isBlank(g.at(0))) out += QStringLiteral(" \u00A0\u202F");
  if (decimal == QLatin1Char('.') && !out.contains(QLatin1Char(','))) out += QLatin1Char(',');
  if (decimal == QLatin1Char(',') && !out.contains(QLatin1Char('.'))) out += QLatin1Char('.');
  return out;
}

QString grouped(std::int64_t pence, bool wholePounds, const QLocale &locale) {
  const std::int64_t magnitude = pence < 0 ? -pence : pence;
  QString digits = QString::number(magnitude / 100);
  const QString group = locale.groupSeparator();
  for (int pos = int(digits.size()) - 3; pos > 0; pos -= 3) digits.insert(pos, group);
  if (!wholePounds) digits += locale.decimalPoint() + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
  return digits;
}

} // namespace

BoxKind kindOfBox(int box) { return box <= 4 ? BoxKind::Signed : box == 5 ? BoxKind::Net : BoxKind::Whole; }

Reading readAmount(const QString &input, const QLocale &locale) {
  QString t = input.trimmed();
  if (t.isEmpty()) return refuse(QStringLiteral("no figure entered (enter 0 for nothing)"));
  const QString notAmount = QStringLiteral("not an amount (write a negative figure as -1234.56 or (1,234.56))");
  bool negative = false;
  // Accountants' brackets: "(1,234.56)" is -1234.56.
  if (t.startsWith(QLatin1Char('(')) || t.endsWith(QLatin1Char(')'))) {
    if (!t.startsWith(QLatin1Char('(')) || !t.endsWith(QLatin1Char(')')) || t.size() < 3) return refuse(notAmount);
    t = t.mid(1, t.size() - 2).trimmed();
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QChar(0x2212)) || t.contains(QLatin1Char('(')) ||
        t.contains(QLatin1Char(')')))
      return refuse(notAmount);
    negative = true;
  }
  auto takeMinus = [&] {
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QChar(0x2212))) {
      negative = true;
      t = t.mid(1).trimmed();
    }
  };
  takeMinus();
  if (t.startsWith(QChar(0x00A3)))
    t = t.mid(1).trimmed();
  else if (t.startsWith(QLatin1String("GBP"), Qt::CaseInsensitive))
    t = t.mid(3).trimmed();
  if (!negative) takeMinus(); // "£-12.50" as well as "-£12.50"
  else if (t.startsWith(QLatin1Char('-')) || t.startsWith(QChar(0x2212))) return refuse(notAmount);
  if (t.isEmpty()) return refuse(notAmount);

  const QString localeDecimal = locale.decimalPoint();
  const QChar ownDecimal = localeDecimal.isEmpty() ? QLatin1Char('.') : localeDecimal.at(0);
  const QString groups = groupChars(locale, ownDecimal);
  for (QChar c : t)
    if (!isAsciiDigit(c) && c != QLatin1Char('.') && c != ownDecimal && !groups.contains(c)) return refuse(notAmount);

  // Which mark ends the pounds: the locale's own decimal separator when it is there; otherwise a
  // point, unless the point is this locale's grouping and stands where grouping would (1.234).
  QChar decimal = QChar();
  if (t.contains(ownDecimal)) {
    decimal = ownDecimal;
  } else if (t.contains(QLatin1Char('.'))) {
    const bool pointGroups = groups.contains(QLatin1Char('.'));
    const int points = int(t.count(QLatin1Char('.')));
    const int after = int(t.size() - t.lastIndexOf(QLatin1Char('.')) - 1);
    if (!pointGroups || (points == 1 && after != 3)) decimal = QLatin1Char('.');
  }
  QString whole = t, fraction;
  if (!decimal.isNull()) {
    if (t.count(decimal) > 1) return refuse(notAmount);
    const int at = int(t.indexOf(decimal));
    whole = t.left(at);
    fraction = t.mid(at + 1);
    if (!allDigits(fraction)) return refuse(notAmount);
    if (fraction.size() > 2) return refuse(QStringLiteral("more than two decimals"));
    if (whole.isEmpty() && fraction.isEmpty()) return refuse(notAmount);
  }
  QString digits;
  bool readable = whole.isEmpty() || allDigits(whole);
  if (readable) digits = whole;
  for (int i = 0; !readable && i < groups.size(); ++i) {
    readable = readGroupedInteger(whole, groups.at(i), digits);
    // "0,125" is no thousands group: a grouped figure never starts with a nought.
    if (readable && whole.startsWith(QLatin1Char('0')))
      return refuse(QStringLiteral("misplaced grouping separator (a figure with thousands groups cannot start with 0)"));
  }
  if (!readable) return refuse(notAmount);

  while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
  if (digits.size() > 16) return refuse(QStringLiteral("too large"));
  std::int64_t pounds = digits.isEmpty() ? 0 : digits.toLongLong();
  while (fraction.size() < 2) fraction += QLatin1Char('0');
  std::int64_t pence = pounds * 100 + fraction.toLongLong();
  if (negative) pence = -pence;
  return {true, pence, QString()};
}

Reading readBox(int box, const QString &text, const QLocale &locale) {
  Reading r = readAmount(text, locale);
  if (!r.ok) return r;
  switch (kindOfBox(box)) {
  case BoxKind::Signed:
    if (r.pence < -kMaxSigned || r.pence > kMaxSigned)
      return refuse(QStringLiteral("outside the range -9,999,999,999,999.99 to 9,999,999,999,999.99"));
    break;
  case BoxKind::Net:
    if (r.pence < 0) return refuse(QStringLiteral("cannot be negative (it is the difference between Box 3 and Box 4)"));
    if (r.pence > kMaxNet) return refuse(QStringLiteral("outside the range 0.00 to 99,999,999,999.99"));
    break;
  case BoxKind::Whole:
    if (r.pence % 100 != 0) return refuse(QStringLiteral("whole pounds only"));
    if (r.pence < -kMaxWhole || r.pence > kMaxWhole)
      return refuse(QStringLiteral("outside the range -9,999,999,999,999 to 9,999,999,999,999"));
    break;
  }
  return r;
}

QString canonicalText(std::int64_t pence, bool wholePounds) {
  const std::int64_t magnitude = pence < 0 ? -pence : pence;
  QString out = pence < 0 ? QStringLiteral("-") : QString();
  out += QString::number(magnitude / 100);
  if (!wholePounds) out += QStringLiteral(".%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
  return out;
}

QString displayText(std::int64_t pence, bool wholePounds, const QLocale &locale) {
  return (pence < 0 ? QStringLiteral("-GBP") : QStringLiteral("GBP")) + grouped(pence, wholePounds, locale);
}

QStringList brokenRules(const ReturnFigures &f, const QLocale &locale) {
  QStringList out;
  const auto &p = f.pence;
  const std::int64_t total = p[0] + p[1];
  if (p[2] != total)
    out << QStringLiteral("Box 3 must equal Box 1 + Box 2: %1%2")
               .arg(total < 0 ? QStringLiteral("-") : QString(), grouped(total, false, locale));
  const std::int64_t net = p[2] >= p[3] ? p[2] - p[3] : p[3] - p[2];
  if (p[4] != net)
    out << QStringLiteral("Box 5 must equal the difference between Box 3 and Box 4: %1").arg(grouped(net, false, locale));
  return out;
}

} // namespace money
