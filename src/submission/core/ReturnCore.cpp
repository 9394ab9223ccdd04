#include "submission/core/ReturnCore.h"

#include <nlohmann/json.hpp>

using ojson = nlohmann::ordered_json;

// JSON member names of the nine boxes in the return body and the view response.
const char *const kBoxMembers[9] = {
    "vatDueSales", "vatDueAcquisitions", "totalVatDue", "vatReclaimedCurrPeriod", "netVatDue",
    "totalValueSalesExVAT", "totalValuePurchasesExVAT", "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT",
};

namespace submission {

QString DeclarationText(bool agent) {
  if (agent)
    return QStringLiteral("\nI confirm that my client has received a copy of the information contained in this return "
                          "and approved the information as being correct and complete to the best of their knowledge "
                          "and belief.");
  return QStringLiteral("\nWhen you submit this VAT information you are making a legal declaration that the information "
                        "is true and complete. A false declaration can result in prosecution.");
}

namespace {
// Characters from position `from` (counting from 1), cut short at the end of the text.
QString mid1(const QString &s, int from, int count) { return from - 1 < s.size() ? s.mid(from - 1, count) : QString(); }

QString jsonString(const ojson &obj, const char *name) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return QString();
  return QString::fromStdString(it->get<std::string>());
}
} // namespace

QDate periodEndDate(const QString &isoEnd) {
  const QString text = mid1(isoEnd, 9, 2) + '/' + mid1(isoEnd, 6, 2) + '/' + mid1(isoEnd, 1, 4);
  return QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
}

ObligationVerdict judgeObligation(const QString &status, const QString &isoEnd, const QDate &today) {
  if (status.toLower() != QLatin1String("o")) return ObligationVerdict::NotRequired;
  const QDate end = periodEndDate(isoEnd);
  if (!end.isValid()) return ObligationVerdict::Unreadable;
  return today < end ? ObligationVerdict::NotRequired : ObligationVerdict::Open;
}

QString periodText(const QString &displayDate) { return mid1(displayDate, 4, 2) + ' ' + mid1(displayDate, 9, 2); }

QByteArray composeReturnBody(const QString &periodKey, const money::ReturnFigures &figures,
                             const char *const (&members)[9]) {
  // Written by hand around the figures: a JSON library would carry them as binary floating point
  // and print 2500.0 or 0.1 + 0.2 digits; the authority is sent the exact decimal text.
  std::string body = "{\"periodKey\":" + ojson(periodKey.toStdString()).dump();
  for (int i = 0; i < 9; ++i)
    body += ",\"" + std::string(members[i]) + "\":" + figures.canonical(i).toStdString();
  body += ",\"finalised\":true}";
  return QByteArray::fromStdString(body);
}

Receipt readReceipt(const QByteArray &body, const std::function<QString(const QString &)> &header) {
  Receipt r;
  const ojson j = ojson::parse(body.toStdString(), nullptr, false);
  const ojson obj = j.is_object() ? j : ojson::object();
  struct Item {
    const char *name;
    QString *field;
    bool fromHeader;
  };
  const Item items[] = {
      {"X-CorrelationId", &r.correlationId, true},       {"Receipt-ID", &r.receiptId, true},
      {"Receipt-Timestamp", &r.receiptDate, true},       {"processingDate", &r.processingDate, false},
      {"paymentIndicator", &r.paymentIndicator, false}, {"formBundleNumber", &r.formBundleNumber, false},
  };
  for (const Item &item : items) {
    *item.field = item.fromHeader ? header(QString::fromLatin1(item.name)) : jsonString(obj, item.name);
    if (item.field->isEmpty()) r.missing << QString::fromLatin1(item.name);
  }
  return r;
}

ErrorTexts readErrorTexts(const QByteArray &body) {
  std::string ascii(body.constData(), size_t(body.size()));
  for (char &c : ascii)
    if (static_cast<unsigned char>(c) > 127) c = '?';
  ErrorTexts out;
  const ojson j = ojson::parse(ascii, nullptr, false);
  if (!j.is_object()) return out;
  const auto errors = j.find("errors");
  if (errors != j.end() && errors->is_array()) {
    out.source = ErrorTexts::Source::ErrorsArray;
    for (const auto &e : *errors) {
      if (!e.is_object()) continue;
      for (auto it = e.begin(); it != e.end(); ++it) {
        if (it.key() != "message") continue;
        QString text = QString::fromStdString(it.value().dump());
        text.remove(QLatin1Char('"'));
        out.messages << text;
      }
    }
    return out;
  }
  const auto message = j.find("message");
  if (message != j.end() && message->is_string()) {
    out.source = ErrorTexts::Source::TopMessage;
    out.messages << QString::fromStdString(message->get<std::string>());
  }
  return out;
}

} // namespace submission
