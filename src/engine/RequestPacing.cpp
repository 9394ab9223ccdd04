#include "engine/RequestPacing.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "utils/InputGate.h"
#include "utils/Settings.h"

namespace {
qint64 monotonicMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}
} // namespace

RequestPacer &RequestPacer::shared() {
  static RequestPacer pacer;
  return pacer;
}

void RequestPacer::setRate(double perSecond) { rate_ = perSecond > 0 ? perSecond : 0; }

qint64 RequestPacer::takeTurn() {
  const qint64 now = monotonicMs();
  if (rate_ <= 0) return 0;
  const qint64 interval = qint64(std::ceil(1000.0 / rate_));
  const qint64 turn = std::max(now, nextFreeMs_);
  nextFreeMs_ = turn + interval;
  return turn - now;
}

RetryPolicy RetryPolicy::FromSettings(const Settings &settings) {
  RetryPolicy p;
  bool ok = false;
  const double rate = settings.value(QStringLiteral("network"), QStringLiteral("rate")).trimmed().toDouble(&ok);
  RequestPacer::shared().setRate(ok && rate >= 0 ? rate : 3);
  const int retries = settings.value(QStringLiteral("network"), QStringLiteral("retries")).trimmed().toInt(&ok);
  if (ok && retries >= 0) p.retries = std::min(retries, 10);
  return p;
}

RetryKind RetryKindOf(bool filing, bool read, int status, bool answered) {
  if (filing) return RetryKind::None;
  if (answered && status == 429) return RetryKind::Throttled; // refused before any work was done
  if (!read) return RetryKind::None;
  if (!answered || status == 500 || status == 502 || status == 503 || status == 504) return RetryKind::Unavailable;
  return RetryKind::None;
}

int RetryDelayMs(const RetryPolicy &policy, int attempt, const QString &retryAfter) {
  const QString given = retryAfter.trimmed();
  if (!given.isEmpty()) {
    bool ok = false;
    qint64 ms = -1;
    const qint64 seconds = given.toLongLong(&ok);
    if (ok && seconds >= 0) {
      ms = seconds * 1000;
    } else {
      const QDateTime at = QLocale::c().toDateTime(given.left(29), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
      if (at.isValid()) ms = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(QDateTime(at.date(), at.time(), QTimeZone::utc())));
    }
    if (ms >= 0) return ms > policy.longestWaitMs ? -1 : int(ms);
  }
  const qint64 base = qint64(policy.baseDelayMs) << std::min(attempt, 6);
  const qint64 jitter = policy.baseDelayMs > 0 ? QRandomGenerator::global()->bounded(policy.baseDelayMs) : 0;
  return int(std::min<qint64>(base + jitter, policy.longestWaitMs));
}

bool PauseFor(qint64 ms, const std::function<bool()> &stop) {
  if (ms <= 0) return !(stop && stop());
  QEventLoop loop;
  QTimer done, poll;
  done.setSingleShot(true);
  QObject::connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
  bool stopped = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (stop && stop()) {
      stopped = true;
      loop.quit();
    }
  });
  done.start(int(std::min<qint64>(ms, 24 * 3600 * 1000)));
  if (stop) poll.start(50);
  // Input goes through the gate as during a call: what the face lets through (the Stop button, a
  // run's finished trees) is taken at once, the rest dropped, never held back to run afterwards.
  InputGate gate;
  loop.exec();
  return !stopped;
}
