#include "cli/Interruptions.h"

#include <QDir>
#include <thread>
#include <unistd.h>

#include "spreadsheet/core/SpreadsheetLink.h"

namespace cli {

Interruptions &Interruptions::instance() {
  static Interruptions i;
  return i;
}

Interruptions::Interruptions() : offices_(std::make_shared<StartedOffices>()) {}

void Interruptions::install() {
  if (::pipe(pipe_) != 0) return;
  std::thread([this] { watch(); }).detach();
  struct sigaction sa {};
  sa.sa_handler = &Interruptions::onSignal;
  sa.sa_flags = SA_RESTART; // the main thread's reads (the typed confirmation, UNO's pipe) go on
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void Interruptions::addProfile(const QString &folder, const QString &profileDir) {
  std::lock_guard<std::mutex> g(mutex_);
  profiles_.append({folder, profileDir});
}
void Interruptions::addWorkbook(const QString &path) {
  std::lock_guard<std::mutex> g(mutex_);
  workbooks_ << path;
}

bool Interruptions::beginFiling() {
  std::lock_guard<std::mutex> g(mutex_);
  if (ending_ || pending_) return false;
  filing_ = true;
  return true;
}
void Interruptions::endFiling() {
  std::lock_guard<std::mutex> g(mutex_);
  filing_ = false;
}

void Interruptions::onSignal(int sig) {
  const unsigned char c = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(pipe_[1], &c, 1);
}
void Interruptions::say(const QString &line) {
  const QByteArray text = ("neld-cli: " + line + '\n').toLocal8Bit();
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.constData(), size_t(text.size()));
}
QString Interruptions::nameOf(int sig) {
  return sig == SIGINT ? QStringLiteral("SIGINT") : sig == SIGHUP ? QStringLiteral("SIGHUP") : QStringLiteral("SIGTERM");
}

void Interruptions::watch() {
  unsigned char c = 0;
  while (::read(pipe_[0], &c, 1) == 1) {
    const int sig = c;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (filing_ && !pending_) {
        pending_ = sig;
        say(QStringLiteral("%1: waiting for HMRC's answer to the filing before ending (a second signal ends at once)")
                .arg(nameOf(sig)));
        continue;
      }
      ending_ = true;
      if (filing_)
        say(QStringLiteral("%1: ending without HMRC's answer; the attempt is kept in the filing journal, and the next "
                           "retrieval of the obligations tells whether HMRC received it")
                .arg(nameOf(sig)));
    }
    endNow(pending_ ? pending_.load() : sig);
  }
}

void Interruptions::endNow(int sig) {
  const int ended = offices_->endAll(3000);
  std::lock_guard<std::mutex> g(mutex_);
  QStringList removed;
  for (const auto &[folder, profileDir] : profiles_) {
    removed << StartedOffices::removeOwnLocks(workbooks_, profileDir);
    QDir(folder).removeRecursively();
  }
  QString line = QStringLiteral("ended by %1").arg(nameOf(sig));
  if (ended > 0) line += QStringLiteral("; its LibreOffice was ended");
  if (!removed.isEmpty()) line += QStringLiteral("; removed ") + removed.join(QStringLiteral(", "));
  say(line);
  ::_exit(statusOf(sig));
}

} // namespace cli
