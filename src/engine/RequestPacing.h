// The pace of the requests to HMRC and when an answer is worth asking for again. Every request
// of the program (the calls of every session, the token requests) takes its turn from one pacer,
// so that a run never goes faster than HMRC's rate limit for the application, however many VAT
// numbers or sessions it works through.
#pragma once
#include <QString>
#include <functional>

class Settings;

class RequestPacer {
public:
  // The pacer of this program.
  static RequestPacer &shared();
  // At most `perSecond` requests a second; 0 (or less) lifts the limit.
  void setRate(double perSecond);
  double rate() const { return rate_; }
  // How long the next request must wait for its turn, in ms (0: it may go now); the turn is
  // taken, so two requests asking one after the other get turns one interval apart.
  qint64 takeTurn();

private:
  double rate_ = 3;
  qint64 nextFreeMs_ = 0; // on the monotonic clock
};

// How the session tries again: a 429 after Retry-After (or its own back-off) and, for reads, an
// answer 500/502/503/504 or none at all after a back-off; at most `retries` times.
struct RetryPolicy {
  int retries = 3;
  int baseDelayMs = 500;         // back-off: base * 2^attempt plus up to base of jitter
  int longestWaitMs = 60000;     // a Retry-After longer than this is not waited for
  // From the settings "[network] rate" and "[network] retries"; the rate goes to the shared pacer.
  static RetryPolicy FromSettings(const Settings &settings);
};

// Whether an answer is one to ask for again. A filing is never sent twice by the program: its
// answers are judged as they come. `answered`: an answer arrived at all.
enum class RetryKind { None, Throttled, Unavailable };
RetryKind RetryKindOf(bool filing, bool read, int status, bool answered);
// The wait before try number `attempt` (0 for the first retry): Retry-After in seconds or as an
// HTTP date when the answer gave one, else the policy's back-off with jitter. -1 when the answer
// asks for a wait longer than the policy allows.
int RetryDelayMs(const RetryPolicy &policy, int attempt, const QString &retryAfter);
// Waits `ms` while the event loop runs (painting; input through InputGate); ends early when `stop` says so.
// False when it was stopped.
bool PauseFor(qint64 ms, const std::function<bool()> &stop = {});
