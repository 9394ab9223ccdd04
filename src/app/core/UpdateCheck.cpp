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

Result Check(const QString &url, const QString &running, int timeoutMs) {
  Result r;
  QString why;
  const auto body = FetchText(url, timeoutMs, &why);
  if (!body) {
    r.kind = Result::Kind::NoAnswer;
    r.detail = why;
    return r;
  }
  const auto file = ParseControlFile(*body, &why);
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
