// SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, the terminal closing). Outside a filing the tool ends
// at once: the LibreOffice it started is ended by its process group, the lock files that
// LibreOffice made and its temporary profile are removed, and the status is 130 (SIGINT) or 143.
// During a filing the answer is awaited and reported first (a second signal ends at once, the
// attempt staying in the journal until the next retrieval settles it).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <utility>

class StartedOffices;

namespace cli {

class Interruptions {
public:
  static Interruptions &instance();
  static int statusOf(int signal) { return signal == SIGINT ? 130 : 143; }

  // From the start of main: the handler only writes the signal to a pipe; a thread of its own
  // reads it and does the work, so that the work never waits for the main thread (which may be
  // blocked in a call to LibreOffice or the network).
  void install();

  std::shared_ptr<StartedOffices> offices() const { return offices_; }
  // A temporary LibreOffice profile (removed on interruption) and a workbook opened with it.
  void addProfile(const QString &folder, const QString &profileDir);
  void addWorkbook(const QString &path);

  // A filing about to be sent: false when the tool is already ending (nothing is sent then).
  bool beginFiling();
  void endFiling();
  // The signal that came during a filing (0: none).
  int pending() const { return pending_; }

private:
  Interruptions();
  static void onSignal(int sig);
  static void say(const QString &line);
  static QString nameOf(int sig);
  void watch();
  [[noreturn]] void endNow(int sig);

  static inline int pipe_[2] = {-1, -1};
  std::shared_ptr<StartedOffices> offices_;
  std::mutex mutex_;
  QList<std::pair<QString, QString>> profiles_;
  QStringList workbooks_;
  bool filing_ = false, ending_ = false;
  std::atomic<int> pending_{0};
};

} // namespace cli
