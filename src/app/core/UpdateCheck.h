// The update check: a small control file of key=value lines at the address of the setting
// [update] url, compared with the running version. Nothing is ever downloaded or run here; a newer
// version is only announced, and the user fetches it from its release page.
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class QNetworkReply;

namespace update {

// What the control file announces.
//   version=3.18.0        required: dotted numbers
//   notes_url=https://...  release page / notes (what is new)
//   download_url=https://... the download, fetched by the user
//   sha256=<64 hex>        optional checksum of the download, shown so the user can verify it
// Blank lines and lines starting with '#' are skipped; unknown keys are ignored.
struct ControlFile {
  QString version, notesUrl, downloadUrl, sha256;
};

// The parsed file, or nothing with `error` set to the reason ("no version=" ...).
std::optional<ControlFile> ParseControlFile(const QByteArray &text, QString *error);

// Compares dotted version numbers ("3.18.0" against "3.17.0.0"); missing parts count as 0.
// Returns <0, 0 or >0. Both must be valid (IsVersion).
int CompareVersions(const QString &a, const QString &b);
bool IsVersion(const QString &v);

// GET of a small text over http(s): the body of a 200 answer, or nothing with `error` set.
// Waits at most `timeoutMs` in a local event loop (no user input is processed meanwhile) and
// refuses answers larger than `maxBytes`.
std::optional<QByteArray> FetchText(const QString &url, int timeoutMs, QString *error, qint64 maxBytes = 64 * 1024);

// Outcome of one check.
struct Result {
  enum class Kind { Newer, Same, Older, NoAnswer, Malformed } kind = Kind::NoAnswer;
  ControlFile file;
  QString detail; // the reason for NoAnswer / Malformed
};

// Fetches `url` (http or https) and compares its version with `running`. Waits at most
// `timeoutMs` in a local event loop (no user input is processed meanwhile).
Result Check(const QString &url, const QString &running, int timeoutMs = 10000);

// The one terminal line for an outcome that does not offer an update; empty for Newer and Same.
QString TerminalLine(const Result &r, const QString &url, const QString &running);

// The check in the background: the connectivity probe and the control file are asked for at
// once, and everything is over within `limitMs`; nothing waits for it. onOnline runs when the probe
// answered (an empty probe address counts as answered at once), onDone once at the end, with
// online false when the probe got no answer (nothing is to be shown then). Deleting the object
// abandons the check.
class BackgroundCheck : public QObject {
public:
  BackgroundCheck(QString url, QString probeUrl, QString running, int limitMs, QObject *parent = nullptr);
  ~BackgroundCheck() override;
  std::function<void()> onOnline;
  std::function<void(const Result &, bool online)> onDone;
  void start();

private:
  void probeFinished();
  void fetchFinished();
  void finishIfReady();
  void finish(const Result &r, bool online);

  QString url_, probeUrl_, running_;
  int limitMs_;
  QNetworkAccessManager nam_;
  QTimer limit_;
  QPointer<QNetworkReply> probe_, fetch_;
  std::optional<bool> online_;
  std::optional<Result> result_;
  QByteArray received_;
  bool tooLarge_ = false, done_ = false;
};

} // namespace update
