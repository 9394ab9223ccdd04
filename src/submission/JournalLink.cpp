#include "submission/JournalLink.h"

#include "api/core/RestFrame.h"
#include "app/MTD.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

namespace {
QString modeName(const TForm2 &w) { return w.development ? QStringLiteral("sandbox") : QStringLiteral("live"); }

void journalFailed(TForm2 &w, const std::exception &e) {
  w.addLine(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
  w.ApplicationEvents1Exception(&w, QString::fromUtf8(e.what()));
}

void warnings(TForm2 &w, const QStringList &list) {
  for (const QString &line : list) w.addLine(QStringLiteral("Filing journal: ") + line);
}
} // namespace

QString JournalAttempt(TForm2 &w, const QByteArray &body, QString *error) {
  FilingAttempt a;
  a.mode = modeName(w);
  a.vrn = w.Settings_VAT->text();
  a.periodKey = w.PeriodKey2->text();
  a.periodStart = w.Submit_DTF->text();
  a.periodEnd = w.Submit_DTT->text();
  a.body = body;
  try {
    return w.filingJournal().recordAttempt(a);
  } catch (const std::exception &e) {
    if (error) *error = QString::fromUtf8(e.what());
    return QString();
  }
}

FilingOutcome JournalOutcome(TForm2 &w, const QString &attemptId, int status) {
  FilingOutcome o;
  o.attemptId = attemptId;
  o.status = status;
  o.statusText = w.responseStatusText();
  if (status >= 200 && status <= 299) o.result = FilingOutcome::Result::Accepted;
  else if (status != 0 || o.statusText == QLatin1String("Not sent")) o.result = FilingOutcome::Result::Refused;
  else o.result = FilingOutcome::Result::Unknown;
  if (w.rest)
    for (const auto &h : w.rest->headers) o.headers.append({QString::fromLatin1(h.first), QString::fromUtf8(h.second)});
  const QByteArray body = w.responseBody();
  if (!body.isEmpty()) {
    Json j = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (j.is_discarded()) o.bodyText = QString::fromUtf8(body);
    else o.body = std::move(j);
  }
  auto code = [&](const Json &obj) {
    if (obj.is_object() && obj.contains("code") && obj["code"].is_string())
      o.errorCodes << QString::fromStdString(obj["code"].get<std::string>());
  };
  if (o.result == FilingOutcome::Result::Refused && o.body.is_object()) {
    code(o.body);
    if (o.body.contains("errors") && o.body["errors"].is_array())
      for (const Json &e : o.body["errors"]) code(e);
  }
  if (!attemptId.isEmpty()) {
    try {
      w.filingJournal().recordOutcome(o);
    } catch (const std::exception &e) {
      journalFailed(w, e);
    }
  }
  return o;
}

void ReportSettledFilings(TForm2 &w) {
  std::vector<FilingEntry> all;
  QStringList warn;
  try {
    all = w.filingJournal().entries(&warn);
  } catch (const std::exception &e) {
    journalFailed(w, e);
    return;
  }
  warnings(w, warn);
  const QString vrn = w.Settings_VAT->text();
  const QString mode = modeName(w);
  for (const FilingEntry &e : all) {
    if (!e.unresolved() || e.attempt.vrn != vrn || e.attempt.mode != mode || e.attempt.periodKey.isEmpty()) continue;
    for (const auto &row : w.FObligation_Array) {
      if (row[1].isEmpty() && row[0].isEmpty()) break;
      if (row[1] != e.attempt.periodKey || row[4].compare(QLatin1String("F"), Qt::CaseInsensitive) != 0) continue;
      const QString received = row[5].isEmpty() ? QStringLiteral("an unknown date") : IsoDateToDisplay(row[5]);
      const QString text = QStringLiteral("The return for %1 to %2 was received by HMRC on %3; no receipt reached this program")
                               .arg(e.attempt.periodStart, e.attempt.periodEnd, received);
      w.addLine(text);
      w.reportStatus(QStringLiteral(" ") + text + QStringLiteral(" "));
      try {
        w.filingJournal().recordSettled(e.attempt.id, row[5]);
      } catch (const std::exception &ex) {
        journalFailed(w, ex);
      }
      break;
    }
  }
}

std::optional<FilingOutcome> JournalReceipt(TForm2 &w, const QString &vrn, const QString &periodKey) {
  if (vrn.isEmpty() || periodKey.isEmpty()) return std::nullopt;
  QStringList warn;
  try {
    const auto all = w.filingJournal().entries(&warn);
    warnings(w, warn);
    // the last accepted filing of this period in the current mode (sandbox receipts never print on
    // a live copy)
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->attempt.vrn == vrn && it->attempt.periodKey == periodKey && it->attempt.mode == modeName(w) &&
          it->outcome && it->outcome->result == FilingOutcome::Result::Accepted)
        return it->outcome;
    return std::nullopt;
  } catch (const std::exception &e) {
    w.addLine(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}
