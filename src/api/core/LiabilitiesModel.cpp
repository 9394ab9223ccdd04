#include "api/core/LiabilitiesModel.h"

#include <QRegularExpression>
#include <stdexcept>

#include "utils/utils.h"

namespace {

struct Decimal {
  bool negative = false;
  QString digits; // integer digits then fraction digits, no leading sign
  int point = 0;  // number of integer digits
};

Decimal parseDecimal(const QString &text) {
  static const QRegularExpression re(QStringLiteral("^\\s*([+-]?)(\\d*)(?:\\.(\\d*))?(?:[eE]([+-]?\\d{1,3}))?\\s*$"));
  const auto m = re.match(text);
  if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
    throw std::runtime_error(QStringLiteral("\"%1\" is not a valid amount").arg(text).toStdString());
  Decimal d;
  d.negative = m.captured(1) == "-";
  d.digits = m.captured(2) + m.captured(3);
  d.point = int(m.captured(2).size()) + (m.captured(4).isEmpty() ? 0 : m.captured(4).toInt());
  if (d.point < 0) {
    d.digits.prepend(QString(-d.point, QLatin1Char('0')));
    d.point = 0;
  }
  if (d.point > d.digits.size()) d.digits.append(QString(d.point - d.digits.size(), QLatin1Char('0')));
  return d;
}

// Adds one to a string of decimal digits.
QString increment(QString digits) {
  int i = int(digits.size()) - 1;
  for (; i >= 0; --i) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      digits[i] = QChar(digits[i].unicode() + 1);
      break;
    }
  }
  if (i < 0) digits.prepend(QLatin1Char('1'));
  return digits;
}

} // namespace

QString FormatAmount(const QString &text, const QLocale &locale) {
  const Decimal d = parseDecimal(text);
  QString whole = d.digits.left(d.point);
  QString frac = d.digits.mid(d.point) + QStringLiteral("000");
  // Two decimals, rounded half away from zero on the exact digits.
  QString cents = whole + frac.left(2);
  if (frac[2] >= QLatin1Char('5')) cents = increment(cents);
  while (cents.size() < 3) cents.prepend(QLatin1Char('0'));
  whole = cents.left(cents.size() - 2);
  frac = cents.right(2);
  int lead = 0;
  while (lead < whole.size() - 1 && whole[lead] == '0') ++lead;
  whole = whole.mid(lead);

  QString grouped;
  const QString group = locale.groupSeparator();
  for (int i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += group;
    grouped += whole[i];
  }
  const bool zero = whole == "0" && frac == "00";
  return QStringLiteral("GBP") + ((d.negative && !zero) ? locale.negativeSign() : QString()) + grouped +
         locale.decimalPoint() + frac;
}

bool AmountIsZero(const QString &text) {
  const Decimal d = parseDecimal(text);
  for (QChar c : d.digits)
    if (c != '0') return false;
  return true;
}

QString DerivedLabel(const QString &name) {
  QString label = name.toLower();
  if (!label.isEmpty() && label[0] >= 'a' && label[0] <= 'z') label[0] = label[0].toUpper();
  return label;
}

namespace {

const ApiJson &arrayOf(const ApiJson &response, const char *name) {
  if (!response.is_object() || !response.contains(name) || !response[name].is_array())
    throw std::runtime_error(std::string("The response has no \"") + name + "\" list");
  return response[name];
}

QString memberName(const std::string &key) { return QString::fromStdString(key).remove(QLatin1Char('"')); }

} // namespace

std::vector<ResultNode> BuildLiabilities(const ApiJson &response, const QLocale &locale) {
  std::vector<ResultNode> out;
  int a = 0;
  for (const ApiJson &element : arrayOf(response, "liabilities")) {
    ResultNode node{QStringLiteral("Liability %1").arg(++a), -1, {}};
    if (element.is_object()) {
      for (auto it = element.begin(); it != element.end(); ++it) {
        const QString name = memberName(it.key());
        const ApiJson &value = it.value();
        if (name == "taxPeriod") {
          ResultNode &label = node.add(QStringLiteral("Tax Period"));
          // The period's dates are taken by name, whatever order the members come in.
          if (value.is_object() && value.contains("from"))
            label.add(QStringLiteral("From")).add(IsoDateToDisplay(JsonText(value["from"])));
          if (value.is_object() && value.contains("to"))
            label.add(QStringLiteral("To")).add(IsoDateToDisplay(JsonText(value["to"])));
        } else if (name == "originalAmount") {
          node.add(QStringLiteral("Original Amount")).add(FormatAmount(JsonText(value), locale));
          node.stateImage = 2;
        } else if (name == "outstandingAmount") {
          const QString text = JsonText(value);
          ResultNode &label = node.add(QStringLiteral("Out Standing Amount"));
          label.add(FormatAmount(text, locale));
          if (AmountIsZero(text)) {
            node.stateImage = 2;
          } else {
            node.stateImage = 4;
            label.stateImage = 4;
          }
        } else if (name == "due") {
          node.add(QStringLiteral("Due")).add(IsoDateToDisplay(JsonText(value)));
        } else {
          node.add(DerivedLabel(name)).add(JsonText(value));
        }
      }
    }
    out.push_back(std::move(node));
  }
  return out;
}

std::vector<ResultNode> BuildPayments(const ApiJson &response, const QLocale &locale) {
  std::vector<ResultNode> out;
  int a = 0;
  for (const ApiJson &element : arrayOf(response, "payments")) {
    ResultNode node{QStringLiteral("Payment %1").arg(++a), -1, {}};
    if (element.is_object()) {
      for (auto it = element.begin(); it != element.end(); ++it) {
        const QString name = memberName(it.key());
        const QString value = JsonText(it.value());
        const QString shown = name == "amount"     ? FormatAmount(value, locale)
                              : name == "received" ? IsoDateToDisplay(value)
                                                   : value;
        node.add(DerivedLabel(name)).add(shown);
      }
    }
    out.push_back(std::move(node));
  }
  return out;
}
