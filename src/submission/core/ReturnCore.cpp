#include "submission/core/ReturnCore.h"

#include <nlohmann/json.hpp>

#include "api/core/AuthorityError.h"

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
  return periodEnded(end, today) ? ObligationVerdict::Open : ObligationVerdict::NotRequired;
}

bool periodEnded(const QDate &end, const QDate &today) { return end.isValid() && today > end; }

QString notEndedText(const QString &isoEnd) {
  const QDate end = periodEndDate(isoEnd);
  if (!end.isValid()) return QStringLiteral("The period's end date %1 cannot be read.").arg(isoEnd);
  const QString format = QStringLiteral("dd/MM/yyyy");
  return QStringLiteral("The period ends on %1; its return can be filed from %2.")
      .arg(end.toString(format), end.addDays(1).toString(format));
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
    if (item.field->isEmpty() && item.field != &r.paymentIndicator) r.missing << QString::fromLatin1(item.name);
  }
  if (!j.is_object()) r.problem = QStringLiteral("the body is not a JSON object");
  else if (r.processingDate.isEmpty()) r.problem = QStringLiteral("it has no processingDate");
  else if (r.formBundleNumber.isEmpty()) r.problem = QStringLiteral("it has no formBundleNumber");
  return r;
}

ErrorTexts readErrorTexts(const QByteArray &body) {
  // Read by the one reader of HMRC's error body; shown in ASCII (each other byte becomes '?').
  auto ascii = [](const QString &text) {
    QByteArray bytes = text.toUtf8();
    for (char &c : bytes)
      if (static_cast<unsigned char>(c) > 127) c = '?';
    return QString::fromLatin1(bytes);
  };
  const AuthorityError e = ReadAuthorityError(body);
  ErrorTexts out;
  if (e.hasErrorsArray) {
    out.source = ErrorTexts::Source::ErrorsArray;
    for (const AuthorityError::Item &item : e.errors)
      if (item.hasMessage) out.messages << ascii(item.message);
  } else if (!e.message.isEmpty()) {
    out.source = ErrorTexts::Source::TopMessage;
    out.messages << ascii(e.message);
  }
  return out;
}

} // namespace submission
