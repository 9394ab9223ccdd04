// The filing journal: the program's own record of every return it tried to file.
//
// An append-only file of JSON lines (mode 0600). Before a return is sent an "attempt" record is
// written with the exact body; after any answer an "outcome" record with the status, every reply
// header and body member and the authority's error codes. An attempt whose answer settles nothing
// (no reply, a dropped connection, a server error, a redirection, a receipt that cannot be read, the
// program ended) keeps an "unknown" outcome or none at all; once the authority's obligations show
// the period fulfilled, a "settled" record notes it, with the return the authority holds for the
// period (fetched then) as the proof of that filing.
// Every record is flushed and synced before the caller goes on. Lines that cannot be read (a torn
// last line, a foreign line) are skipped with a warning.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

class JournalError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct FilingAttempt {
  QString id;          // unique per attempt; the outcome refers to it
  QDateTime time;      // UTC
  QString mode;        // "live" or "sandbox"
  QString vrn;
  QString periodKey;
  QString periodStart; // as the program shows them (dd-mm-yyyy)
  QString periodEnd;
  QByteArray body;     // the exact bytes sent
  QString declaration; // how the declaration was made
  nlohmann::ordered_json filing; // the whole filing: whose, period, figures, their source, declaration text
};

struct FilingOutcome {
  enum class Result { Accepted, Refused, Unknown };
  QString attemptId;
  QDateTime time;
  Result result = Result::Unknown;
  int status = 0;          // 0: no answer
  QString statusText;      // the reply's reason phrase, or why no answer came
  QList<QPair<QString, QString>> headers; // every reply header, in the order received
  nlohmann::ordered_json body;            // the reply body as JSON (null when not JSON)
  QString bodyText;                       // the reply body as text when it is not JSON
  QStringList errorCodes;                 // the authority's error codes
  QString reason;                         // for an unknown result: why the answer settles nothing

  QString header(const QString &name) const; // case-insensitive; empty when absent
  QString member(const char *name) const;    // a string member of the body; empty when absent
};

struct FilingEntry {
  FilingAttempt attempt;
  std::optional<FilingOutcome> outcome; // the last outcome written for the attempt
  bool settled = false;                 // an unknown outcome later seen as filed
  QString settledReceived;              // the date the authority received it
  // The return the authority holds for the period, fetched when the entry was settled (null when
  // it could not be fetched), and whether its nine figures are those this attempt sent.
  nlohmann::ordered_json filedReturn;
  bool filedReturnMatches = false;
  // No answer ever reached the program and the entry has not been settled since.
  bool unresolved() const {
    return !settled && (!outcome || outcome->result == FilingOutcome::Result::Unknown);
  }
};

class FilingJournal {
public:
  explicit FilingJournal(QString path);
  // The journal file of the [journal] file setting; `configured` empty gives the user's data folder.
  static QString defaultPath();
  const QString &path() const { return path_; }

  // Each append writes one line, flushes and syncs it; JournalError when that fails.
  QString recordAttempt(FilingAttempt attempt); // fills id and time when empty; returns the id
  void recordOutcome(FilingOutcome outcome);
  // `filedReturn`: the return the authority holds for the period (null when it was not fetched).
  void recordSettled(const QString &attemptId, const QString &received,
                     const nlohmann::ordered_json &filedReturn = nullptr, bool matches = false);

  // Every attempt in the order written, each with its last outcome. Unreadable lines are skipped
  // and described in `warnings`. A missing file is an empty journal; an unreadable one throws.
  std::vector<FilingEntry> entries(QStringList *warnings = nullptr) const;
  // The last accepted outcome for this VAT number and period key, if any.
  std::optional<FilingOutcome> receiptFor(const QString &vrn, const QString &periodKey,
                                          QStringList *warnings = nullptr) const;

  static QString resultName(FilingOutcome::Result r);

private:
  void append(const nlohmann::ordered_json &record);
  QString path_;
};
