// VatSession's filing: the journal's attempt record, the POST, what its answer means, and the
// settlement of a filing whose outcome was unknown.
#include "engine/VatSession.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "api/core/AuthorityError.h"
#include "api/core/LiabilitiesModel.h"
#include "api/core/RedirectServer.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "engine/AnswerChecks.h"
#include "engine/TokenStore.h"
#include "utils/Network.h"
#include "utils/Settings.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

namespace {
// Why an answer to a filing settles nothing, in the user's words.
QString unknownReason(int status, const QString &statusText, const QString &receiptProblem, const QString &bodyRefused) {
  const QString answered = QStringLiteral("HMRC answered %1 %2").arg(status).arg(statusText);
  if (status == 0) return QStringLiteral("no answer came from HMRC (%1)").arg(statusText);
  if (status >= 500) return answered + QStringLiteral(", a server error, which does not say whether the return was filed");
  if (status >= 300 && status <= 399) return answered + QStringLiteral(", a redirection, instead of a receipt");
  if (status == 201) return answered + QStringLiteral(", but its receipt cannot be read (") + receiptProblem + QLatin1Char(')');
  if (status >= 200 && status <= 299) return answered + QStringLiteral(" instead of 201 Created with a receipt");
  if (status >= 400 && status <= 499)
    return answered + (bodyRefused.isEmpty() ? QStringLiteral(" without HMRC's description of an error")
                                             : QStringLiteral(" (") + bodyRefused + QLatin1Char(')'));
  return answered + QStringLiteral(", an answer this program does not expect");
}

// The nine figures of a return body as pence; nullopt when one cannot be read.
std::optional<std::array<std::int64_t, 9>> boxesOf(const QByteArray &body) {
  try {
    const ApiJson j = ParseApiJson(body);
    if (!j.is_object()) return std::nullopt;
    std::array<std::int64_t, 9> pence{};
    for (int i = 0; i < 9; ++i) {
      if (!j.contains(kBoxMembers[i])) return std::nullopt;
      const money::Reading r = money::readAmount(JsonText(j[kBoxMembers[i]]), QLocale::c());
      if (!r.ok) return std::nullopt;
      pence[size_t(i)] = r.pence;
    }
    return pence;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}
} // namespace

FilingResult VatSession::fileReturn(const FilingRequest &request) {
  FilingResult out;
  // A filing is bound to the business and mode it was made for: it never goes out under the
  // session's VAT number when that is another one.
  auto refuse = [&out](const QString &why) {
    out.notSent = why;
    out.statusText = QStringLiteral("Not sent");
    out.outcome = FilingResult::Outcome::NotSent;
    return out;
  };
  if (!SameVrn(request.vrn, config_.vrn) || request.vrn.trimmed().isEmpty())
    return refuse(QStringLiteral("this return was prepared for VAT number %1, not for %2").arg(request.vrn, config_.vrn));
  if (request.sandbox != config_.sandbox)
    return refuse(QStringLiteral("this return was prepared in %1 mode, not in %2 mode").arg(request.modeName(), modeName()));
  if (const QString mismatch = WorkbookVrnMismatch(request.source, config_.vrn); !mismatch.isEmpty())
    return refuse(mismatch);
  Request r;
  r.path = QStringLiteral("organisations/vat/{vrn}/returns");
  r.method = QStringLiteral("POST");
  r.scope = ScopeName(VatScope::Write);
  r.scenario = request.scenario;
  r.jsonBody = submission::composeReturnBody(request.periodKey, request.figures, kBoxMembers);
  r.diagPrefix = QStringLiteral("oStep3_VAT_Return - $405");

  // Nothing is sent that the journal has not recorded first: the exact bytes about to go out.
  FilingAttempt a;
  a.mode = modeName();
  a.vrn = config_.vrn;
  a.periodKey = request.periodKey;
  a.periodStart = request.periodStart;
  a.periodEnd = request.periodEnd;
  a.body = r.jsonBody;
  a.declaration = request.declaration;
  a.filing = request.toJson();
  try {
    out.attemptId = journal().recordAttempt(a);
  } catch (const std::exception &e) {
    out.journalError = QString::fromUtf8(e.what());
    out.statusText = QStringLiteral("Not sent");
    return out;
  }

  static_cast<CallResult &>(out) = call(r);
  FilingOutcome o;
  o.attemptId = out.attemptId;
  o.status = out.status;
  o.statusText = out.statusText;
  for (const auto &h : frame().headers) o.headers.append({QString::fromLatin1(h.first), QString::fromUtf8(h.second)});
  if (!out.body.isEmpty()) {
    Json j = Json::parse(out.body.constData(), out.body.constData() + out.body.size(), nullptr, false);
    if (j.is_discarded()) o.bodyText = QString::fromUtf8(out.body);
    else o.body = std::move(j);
  }
  const AuthorityError authorityError = ReadAuthorityError(out.body);
  const bool notSent = out.status == 0 && out.statusText == QLatin1String("Not sent");
  // The receipt is read once, by the one reader; a 201 whose body is not a receipt settles nothing.
  const submission::Receipt receipt =
      submission::readReceipt(out.body, [this](const QString &name) { return frame().header(name); });
  const QString receiptProblem =
      out.status != 201 ? QString() : !frame().bodyRefused.isEmpty() ? frame().bodyRefused : receipt.problem;
  if (notSent) {
    o.result = FilingOutcome::Result::Refused; // nothing went out
  } else if (out.status == 201 && receiptProblem.isEmpty()) {
    o.result = FilingOutcome::Result::Accepted;
  } else if (out.status >= 400 && out.status <= 499 && authorityError.present()) {
    o.result = FilingOutcome::Result::Refused;
  } else {
    o.result = FilingOutcome::Result::Unknown;
    o.reason = unknownReason(out.status, out.statusText, receiptProblem, frame().bodyRefused);
  }
  if (o.result != FilingOutcome::Result::Accepted) o.errorCodes = authorityError.codes();
  try {
    journal().recordOutcome(o);
  } catch (const std::exception &e) {
    out.journalError = QString::fromUtf8(e.what());
    line(QStringLiteral("Filing journal: the answer could not be recorded: ") + out.journalError);
  }
  out.headers = o.headers;
  out.chargeReference = o.member("chargeRefNumber");
  switch (o.result) {
  case FilingOutcome::Result::Accepted:
    out.outcome = FilingResult::Outcome::Accepted;
    out.receipt = receipt;
    break;
  case FilingOutcome::Result::Refused:
    out.outcome = out.status == 0 ? FilingResult::Outcome::NotSent : FilingResult::Outcome::Refused;
    out.errors = submission::readErrorTexts(out.body);
    break;
  case FilingOutcome::Result::Unknown:
    out.outcome = FilingResult::Outcome::Unknown;
    out.unknownReason = o.reason;
    break;
  }
  return out;
}

QString FilingResult::answerText() const {
  if (status == 0) return QStringLiteral("(no answer: %1)").arg(statusText);
  QString text = QStringLiteral("HTTP %1 %2\n").arg(status).arg(statusText);
  for (const auto &h : headers) text += h.first + QStringLiteral(": ") + h.second + QLatin1Char('\n');
  text += QLatin1Char('\n') + QString::fromUtf8(body);
  return text;
}

// ---------------------------------------------------------------- journal

QString DescribeSettlement(const Settlement &s) {
  const QString received = s.received.isEmpty() ? QStringLiteral("an unknown date") : IsoDateToDisplay(s.received);
  const QString period = QStringLiteral("The return for %1 to %2").arg(s.attempt.periodStart, s.attempt.periodEnd);
  if (!s.recorded)
    return period + QStringLiteral(" shows as received by HMRC on %1, but the return HMRC holds could not be fetched "
                                   "(%2); the next retrieval tries again.")
                        .arg(received, s.problem);
  const QString told = period + QStringLiteral(" was received by HMRC on %1; no receipt reached this program. ").arg(received);
  if (!s.proofKept)
    return told + QStringLiteral("The return HMRC holds could not be fetched (%1).").arg(s.problem);
  if (s.matches)
    return told + QStringLiteral("The return HMRC holds for the period is kept in the filing journal as the proof of "
                                 "this filing: its figures are the ones sent.");
  return told + QStringLiteral("The return HMRC holds for the period is kept in the filing journal, but its figures "
                               "differ from the ones sent: view the return to see what HMRC holds.");
}

std::vector<Settlement> VatSession::settleFilings(const std::vector<Obligation> &obligations, QStringList *warnings) {
  const std::vector<FilingEntry> all = journal().entries(warnings);
  // The unsettled attempts of each period, in the order written; an accepted or settled attempt
  // answers every one before it.
  std::map<QString, std::vector<const FilingEntry *>> waiting;
  for (const FilingEntry &e : all) {
    if (e.attempt.vrn != config_.vrn || e.attempt.mode != modeName() || e.attempt.periodKey.isEmpty()) continue;
    auto &list = waiting[e.attempt.periodKey];
    if (e.settled || (e.outcome && e.outcome->result == FilingOutcome::Result::Accepted)) list.clear();
    else if (e.unresolved()) list.push_back(&e);
  }
  std::vector<Settlement> settled;
  for (const auto &[periodKey, list] : waiting) {
    if (list.empty()) continue;
    const auto fulfilled = std::find_if(obligations.begin(), obligations.end(), [&](const Obligation &o) {
      return o.periodKey == periodKey && o.status.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0;
    });
    if (fulfilled == obligations.end()) continue;
    Settlement s;
    s.attempt = list.back()->attempt;
    s.received = fulfilled->received;
    // The return HMRC holds for the period is the proof of what was filed.
    const ViewResult filed = viewReturn(periodKey);
    Json proof;
    if (filed.ok()) {
      proof = Json::parse(filed.body.constData(), filed.body.constData() + filed.body.size(), nullptr, false);
      s.proofKept = !proof.is_discarded();
      if (!s.proofKept) proof = nullptr;
    }
    if (!s.proofKept) {
      s.problem = !filed.unreadable.isEmpty() ? QStringLiteral("HMRC's answer cannot be read: ") + filed.unreadable
                  : filed.status == 0       ? QStringLiteral("no answer from HMRC (%1)").arg(filed.statusText)
                                            : QStringLiteral("HMRC answered %1 %2").arg(filed.status).arg(filed.statusText);
      // Without an answer, a server error or a lapsed sign-in, the next retrieval tries again.
      const bool passing = filed.status == 0 || filed.status >= 500 || filed.status == 401 || filed.status == 429;
      if (passing) {
        settled.push_back(std::move(s));
        continue;
      }
    }
    const auto heldBoxes = s.proofKept ? boxesOf(filed.body) : std::nullopt;
    for (const FilingEntry *e : list) {
      const auto sentBoxes = boxesOf(e->attempt.body);
      const bool matches = heldBoxes && sentBoxes && *heldBoxes == *sentBoxes;
      journal().recordSettled(e->attempt.id, fulfilled->received, proof, matches);
      if (e == list.back()) s.matches = matches;
    }
    s.recorded = true;
    settled.push_back(std::move(s));
  }
  return settled;
}

std::optional<FilingOutcome> VatSession::receiptFor(const QString &vrn, const QString &periodKey,
                                                   QStringList *warnings) {
  if (vrn.isEmpty() || periodKey.isEmpty()) return std::nullopt;
  const auto all = journal().entries(warnings);
  // the last accepted filing of this period in the current mode (sandbox receipts never print on
  // a live copy)
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->attempt.vrn == vrn && it->attempt.periodKey == periodKey && it->attempt.mode == modeName() &&
        it->outcome && it->outcome->result == FilingOutcome::Result::Accepted)
      return it->outcome;
  return std::nullopt;
}
