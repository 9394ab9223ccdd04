// What the calls to HMRC give back: typed results, and the readers of HMRC's error answers.
// The calls themselves are VatSession's, in engine/Calls.cpp.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "api/core/ObligationsModel.h"

// Status of a call whose answer arrived but could not be read.
constexpr int kUnreadableAnswer = 2;
// The authority's own words from an error answer ("message", or the first of "errors"); empty
// when the body carries none.
QString AuthorityMessage(const QByteArray &body);
// The short reason a call failed, for run summaries: "date range", "not signed in", "not sent",
// "no answer", "unreadable answer", or the status text in lower case.
QString FailureReason(int status, const QByteArray &body, const QString &statusText);

// What an answer 403 CLIENT_OR_AGENT_NOT_AUTHORISED means for VAT number vrn and who asked, and
// what to do about it: an agent has not been authorised by that client; a business's sign-in
// belongs to another business. Empty for any other answer.
QString NotAuthorisedText(int status, const QByteArray &body, const QString &vrn, bool agent);

// What every call gives back.
struct CallResult {
  int status = 0;           // HTTP status; 0 when no answer arrived or nothing was sent
  QString statusText;       // the reason phrase, or why no answer came ("Not sent" when a setting is missing)
  QByteArray body;
  QString unreadable;       // why an answer that arrived could not be read; empty when it could
  // For statusText "Not signed in": why the sign-in before the call failed (empty when the user
  // ended it), and whether that was because the authority did not answer.
  QString signInProblem;
  bool signInUnanswered = false;
  // An answer 403 CLIENT_OR_AGENT_NOT_AUTHORISED, told as what it means and what to do (naming the
  // VAT number); empty for any other answer.
  QString notAuthorised;
  bool ok() const { return status >= 200 && status <= 299 && unreadable.isEmpty(); }
  // 0 for success, kUnreadableAnswer, 1 for no answer, else the status.
  int code() const { return ok() ? 0 : !unreadable.isEmpty() ? kUnreadableAnswer : status == 0 ? 1 : status; }
  QString authorityMessage() const { return AuthorityMessage(body); }
  QString reason() const { return FailureReason(unreadable.isEmpty() ? status : kUnreadableAnswer, body, statusText); }
};

struct Obligation {
  QString periodKey, start, end, status, received, due; // dates as sent (yyyy-mm-dd)
  bool open() const { return status.compare(QLatin1String("O"), Qt::CaseInsensitive) == 0; }
};
struct ObligationsResult : CallResult {
  std::vector<Obligation> obligations;
  ObligationsView view; // the tree and table rows
};

struct Liability {
  QString from, to, type, originalAmount, outstandingAmount, due; // amounts as sent, exactly
};
struct Payment {
  QString amount, received;
};
struct LiabilitiesResult : CallResult {
  std::vector<Liability> liabilities;
  std::vector<ResultNode> nodes;
};
struct PaymentsResult : CallResult {
  std::vector<Payment> payments;
  std::vector<ResultNode> nodes;
};

struct ViewResult : CallResult {
  QString periodKey;
  std::array<QString, 9> amounts; // exactly as sent, box 1 to 9
};

struct TestUserResult : CallResult {
  bool created() const { return status == 201 && unreadable.isEmpty(); } // only a 201 made one
  QString userId, password, vrn, email, name, line1, line2, postcode;
};

struct HeaderCheckResult : CallResult {
  bool passed = false;
  QString verdict;      // the validator's code
  QStringList findings; // "Warning: CODE - message (headers)" / "Error: ..."
  QString connectionMethod; // the method whose header set was sent and judged
};

// HMRC's feedback on the headers of the latest request to each endpoint of an API.
struct HeaderFeedbackResult : CallResult {
  struct Request {
    QString method, path, code; // code: the verdict on that request's headers
    QStringList problems;       // "header: message", errors first
  };
  std::vector<Request> requests;
};
