#include "app/core/UpdateCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace update {

namespace {
bool isWebUrl(const QString &text) {
  const QUrl u(text, QUrl::StrictMode);
  return u.isValid() && (u.scheme() == "https" || u.scheme() == "http") && !u.host().isEmpty();
}
} // namespace

bool IsVersion(const QString &v) {
  static const QRegularExpression re(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
  return re.match(v).hasMatch();
}

int CompareVersions(const QString &a, const QString &b) {
  const QStringList pa = a.split('.'), pb = b.split('.');
  for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
    const long long x = i < pa.size() ? pa[i].toLongLong() : 0;
    const long long y = i < pb.size() ? pb[i].toLongLong() : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<ControlFile> ParseControlFile(const QByteArray &text, QString *error) {
  auto fail = [error](const QString &why) {
    if (error) *error = why;
    return std::nullopt;
  };
  if (text.contains('\0')) return fail(QStringLiteral("not a text file"));
  ControlFile f;
  bool haveVersion = false;
  int n = 0;
  for (QString line : QString::fromUtf8(text).split('\n')) {
    ++n;
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) return fail(QStringLiteral("line %1 is not key=value").arg(n));
    const QString key = line.left(eq).trimmed().toLower();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == "version") {
      if (!IsVersion(value)) return fail(QStringLiteral("version \"%1\" is not a version number").arg(value));
      f.version = value;
      haveVersion = true;
    } else if (key == "notes_url" || key == "download_url") {
      if (!value.isEmpty() && !isWebUrl(value)) return fail(QStringLiteral("%1 is not a web address").arg(key));
      (key == "notes_url" ? f.notesUrl : f.downloadUrl) = value;
    } else if (key == "sha256") {
      static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
      if (!value.isEmpty() && !hex.match(value).hasMatch()) return fail(QStringLiteral("sha256 is not 64 hex digits"));
      f.sha256 = value.toLower();
    }
  }
  if (!haveVersion) return fail(QStringLiteral("no version= line"));
  return f;
}

std::optional<QByteArray> FetchText(const QString &url, int timeoutMs, QString *error, qint64 maxBytes) {
  auto fail = [error](const QString &why) {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!isWebUrl(url)) return fail(QStringLiteral("not a web address"));
  QNetworkAccessManager nam;
  QNetworkRequest req{QUrl(url)};
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setRawHeader("User-Agent", "NELD update check");
  std::unique_ptr<QNetworkReply> reply(nam.get(req));
  bool tooLarge = false;
  {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QNetworkReply *r = reply.get();
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [r, maxBytes, &tooLarge](qint64 got, qint64 total) {
      if (got > maxBytes || total > maxBytes) {
        tooLarge = true;
        r->abort();
      }
    });
    timer.start(timeoutMs);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  if (tooLarge) return fail(QStringLiteral("answer larger than %1 bytes").arg(maxBytes));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status > 0 && status != 200) return fail(QStringLiteral("HTTP %1").arg(status));
  if (reply->error() != QNetworkReply::NoError) return fail(reply->errorString());
  return reply->readAll();
}

namespace {
// The outcome for a control file's text, compared with the running version.
Result judge(const QByteArray &body, const QString &running) {
  Result r;
  QString why;
  const auto file = ParseControlFile(body, &why);
  if (!file) {
    r.kind = Result::Kind::Malformed;
    r.detail = why;
    return r;
  }
  r.file = *file;
  const int c = CompareVersions(file->version, running);
  r.kind = c > 0 ? Result::Kind::Newer : c == 0 ? Result::Kind::Same : Result::Kind::Older;
  return r;
}

Result noAnswer(const QString &why) {
  Result r;
  r.kind = Result::Kind::NoAnswer;
  r.detail = why;
  return r;
}

constexpr qint64 kMaxControlBytes = 64 * 1024;
} // namespace

Result Check(const QString &url, const QString &running, int timeoutMs) {
  QString why;
  const auto body = FetchText(url, timeoutMs, &why, kMaxControlBytes);
  return body ? judge(*body, running) : noAnswer(why);
}

BackgroundCheck::BackgroundCheck(QString url, QString probeUrl, QString running, int limitMs, QObject *parent)
    : QObject(parent), url_(std::move(url)), probeUrl_(std::move(probeUrl)), running_(std::move(running)),
      limitMs_(limitMs) {
  setObjectName(QStringLiteral("UpdateCheck")); // found by tests while it runs
  limit_.setSingleShot(true);
  connect(&limit_, &QTimer::timeout, this, [this] {
    // Whatever has not come by now counts as no answer.
    if (!online_) {
      finish(noAnswer(QStringLiteral("no answer within %1 seconds").arg(limitMs_ / 1000.0)), false);
      return;
    }
    finish(noAnswer(QStringLiteral("no answer within %1 seconds").arg(limitMs_ / 1000.0)), *online_);
  });
}

BackgroundCheck::~BackgroundCheck() {
  // The replies end with the network manager below; none of their signals may reach this half-gone object.
  done_ = true;
  for (QNetworkReply *reply : {probe_.data(), fetch_.data()})
    if (reply) reply->disconnect(this);
}

void BackgroundCheck::start() {
  limit_.start(limitMs_);
  if (!isWebUrl(url_)) {
    online_ = true;
    if (onOnline) onOnline();
    result_ = noAnswer(QStringLiteral("not a web address"));
    QTimer::singleShot(0, this, [this] { finishIfReady(); });
    return;
  }
  QNetworkRequest req{QUrl(url_)};
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setRawHeader("User-Agent", "NELD update check");
  fetch_ = nam_.get(req);
  connect(fetch_, &QNetworkReply::readyRead, this, [this] {
    if (tooLarge_ || !fetch_) return;
    received_ += fetch_->readAll();
    if (received_.size() > kMaxControlBytes) {
      tooLarge_ = true;
      fetch_->abort();
    }
  });
  connect(fetch_, &QNetworkReply::finished, this, &BackgroundCheck::fetchFinished);
  if (probeUrl_.trimmed().isEmpty()) {
    online_ = true;
    if (onOnline) onOnline();
    return;
  }
  QNetworkRequest probe{QUrl(probeUrl_)};
  probe.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  probe.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  probe.setRawHeader("User-Agent", "NELD");
  probe_ = nam_.head(probe);
  connect(probe_, &QNetworkReply::finished, this, &BackgroundCheck::probeFinished);
}

void BackgroundCheck::probeFinished() {
  if (done_ || !probe_) return;
  online_ = probe_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  probe_->deleteLater();
  if (*online_ && onOnline) onOnline();
  finishIfReady();
}

void BackgroundCheck::fetchFinished() {
  if (done_ || !fetch_) return;
  const int status = fetch_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (tooLarge_) result_ = noAnswer(QStringLiteral("answer larger than %1 bytes").arg(kMaxControlBytes));
  else if (status > 0 && status != 200) result_ = noAnswer(QStringLiteral("HTTP %1").arg(status));
  else if (fetch_->error() != QNetworkReply::NoError) result_ = noAnswer(fetch_->errorString());
  else result_ = judge(received_ + fetch_->readAll(), running_);
  fetch_->deleteLater();
  finishIfReady();
}

void BackgroundCheck::finishIfReady() {
  if (done_) return;
  if (online_ && !*online_) return finish(noAnswer(QStringLiteral("offline")), false);
  if (online_ && result_) finish(*result_, true);
}

void BackgroundCheck::finish(const Result &r, bool online) {
  if (done_) return;
  done_ = true;
  limit_.stop();
  for (QNetworkReply *reply : {probe_.data(), fetch_.data()})
    if (reply && !reply->isFinished()) reply->abort();
  if (onDone) onDone(r, online);
}

QString TerminalLine(const Result &r, const QString &url, const QString &running) {
  switch (r.kind) {
  case Result::Kind::NoAnswer:
    return QStringLiteral("Update check: no answer from %1 (%2)").arg(url, r.detail);
  case Result::Kind::Malformed:
    return QStringLiteral("Update check: the control file at %1 is not understood (%2)").arg(url, r.detail);
  case Result::Kind::Older:
    return QStringLiteral("Update check: the server offers %1, older than this version %2; nothing to do")
        .arg(r.file.version, running);
  case Result::Kind::Newer:
  case Result::Kind::Same:
    break;
  }
  return QString();
}

} // namespace update
