#include "api/core/RestFrame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <cstring>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "utils/InputGate.h"

namespace {

// API calls keep no cookies between requests.
class NoCookieJar : public QNetworkCookieJar {
public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QByteArray encoded(const QString &text, bool asIs) {
  QByteArray out = asIs ? text.toUtf8() : QUrl::toPercentEncoding(text);
  if (out.isNull()) out = QByteArray("", 0); // an empty header is still sent
  return out;
}

// A request body that can be read only once. Qt sends a request again by itself when the
// connection drops before any answer; for a POST that would file the same return a second time
// without anyone knowing. With this body the repeat fails instead, and the caller sees no answer.
class OneShotBody : public QIODevice {
public:
  OneShotBody(QByteArray data, QObject *parent) : QIODevice(parent), data_(std::move(data)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return data_.size() - pos_ + QIODevice::bytesAvailable(); }
  bool atEnd() const override { return pos_ >= data_.size() && QIODevice::bytesAvailable() == 0; }
  bool reset() override { return false; }

protected:
  qint64 readData(char *out, qint64 max) override {
    if (pos_ >= data_.size()) return -1;
    const qint64 n = qMin(max, qint64(data_.size()) - pos_);
    memcpy(out, data_.constData() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  qint64 writeData(const char *, qint64) override { return -1; }

private:
  QByteArray data_;
  qint64 pos_ = 0;
};

} // namespace

bool RestFrame::stop() {
  if (!canStop() || !current_) return false;
  stopped = true;
  current_->abort();
  return true;
}

bool RestFrame::abandon() {
  if (!executing_ || !current_) return false;
  stopped = true;
  current_->abort();
  return true;
}

QString PathSegment(const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

RestFrame::RestFrame() : nam_(std::make_unique<QNetworkAccessManager>()) {
  nam_->setCookieJar(new NoCookieJar(nam_.get()));
  nam_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

RestFrame::~RestFrame() = default;

int RestFrame::addParameter(const QString &name, const QString &value) {
  params.append({name, value, Kind::Plain, false});
  return int(params.size()) - 1;
}

int RestFrame::addHeader(const QString &name, const QString &value, bool doNotEncode) {
  params.append({name, value, Kind::Header, doNotEncode});
  return int(params.size()) - 1;
}

void RestFrame::addBody(const QByteArray &json) {
  params.append({QStringLiteral("body"), QString::fromUtf8(json), Kind::Body, true});
}

void RestFrame::resetRequest() {
  method = QStringLiteral("GET");
  accept.clear();
  timeoutMs = 30000;
  params.clear();
}

void RestFrame::resetClient() {
  baseUrl.clear();
  useAuthenticator = false;
}

void RestFrame::resetResponse() {
  status = 0;
  statusText.clear();
  body.clear();
  stopped = false;
  bodyRefused.clear();
  headers.clear();
}

QString RestFrame::header(const QString &name) const {
  const QByteArray n = name.toLatin1().toLower();
  for (const auto &h : headers)
    if (h.first.toLower() == n) return QString::fromUtf8(h.second);
  return QString();
}

QStringList RestFrame::headerLines() const {
  QStringList out;
  for (const auto &h : headers) out << QString::fromUtf8(h.first) + '=' + QString::fromUtf8(h.second);
  return out;
}

QString RestFrame::reasonPhrase(int code) {
  switch (code) {
  case 200: return QStringLiteral("OK");
  case 201: return QStringLiteral("Created");
  case 202: return QStringLiteral("Accepted");
  case 204: return QStringLiteral("No Content");
  case 301: return QStringLiteral("Moved Permanently");
  case 302: return QStringLiteral("Found");
  case 303: return QStringLiteral("See Other");
  case 304: return QStringLiteral("Not Modified");
  case 307: return QStringLiteral("Temporary Redirect");
  case 308: return QStringLiteral("Permanent Redirect");
  case 400: return QStringLiteral("Bad Request");
  case 401: return QStringLiteral("Unauthorized");
  case 403: return QStringLiteral("Forbidden");
  case 404: return QStringLiteral("Not Found");
  case 405: return QStringLiteral("Method Not Allowed");
  case 406: return QStringLiteral("Not Acceptable");
  case 409: return QStringLiteral("Conflict");
  case 415: return QStringLiteral("Unsupported Media Type");
  case 422: return QStringLiteral("Unprocessable Entity");
  case 429: return QStringLiteral("Too Many Requests");
  case 500: return QStringLiteral("Internal Server Error");
  case 502: return QStringLiteral("Bad Gateway");
  case 503: return QStringLiteral("Service Unavailable");
  case 504: return QStringLiteral("Gateway Timeout");
  default: return QString();
  }
}

void RestFrame::execute() {
  if (executing_) throw RestError("another request is still in progress");
  resetResponse();
  sentBody_.clear();

  QByteArray query, form, json;
  QList<QPair<QByteArray, QByteArray>> rawHeaders;
  const bool isGet = method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0;
  for (const Parameter &p : params) {
    switch (p.kind) {
    case Kind::Header:
      rawHeaders.append({encoded(p.name, p.doNotEncode), encoded(p.value, p.doNotEncode)});
      break;
    case Kind::Body:
      json = p.value.toUtf8();
      break;
    case Kind::Plain: {
      QByteArray &target = isGet ? query : form;
      if (!target.isEmpty()) target += '&';
      target += encoded(p.name, p.doNotEncode) + '=' + encoded(p.value, p.doNotEncode);
      break;
    }
    }
  }
  QByteArray urlText = baseUrl.toUtf8();
  if (!query.isEmpty()) urlText += (urlText.contains('?') ? '&' : '?') + query;
  fullUrl_ = QString::fromUtf8(urlText);

  QNetworkRequest req(QUrl::fromEncoded(urlText));
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  req.setRawHeader("User-Agent", userAgent.toUtf8());
  if (!accept.isEmpty()) req.setRawHeader("Accept", accept.toUtf8());
  if (useAuthenticator && !auth.accessToken.isEmpty())
    req.setRawHeader("Authorization", "Bearer " + auth.accessToken.toUtf8());
  QByteArray payload;
  if (!json.isEmpty()) {
    payload = json;
    req.setRawHeader("Content-Type", "application/json");
  } else if (!form.isEmpty() || !isGet) {
    payload = form;
    req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
  }
  for (const auto &h : rawHeaders) req.setRawHeader(h.first, h.second);
  sentBody_ = payload;

  currentStoppable_ = stoppable || isGet;
  stoppable = false;
  executing_ = true;
  if (onBusy) onBusy(true);
  struct Done {
    RestFrame *f;
    ~Done() {
      f->executing_ = false;
      f->current_ = nullptr;
      if (f->onBusy) f->onBusy(false);
    }
  } done{this};

  QElapsedTimer clock;
  clock.start();
  QNetworkReply *reply = nullptr;
  if (isGet && payload.isEmpty()) {
    reply = nam_->get(req);
  } else {
    req.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
    req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *bodyDevice = new OneShotBody(payload, nullptr);
    reply = nam_->sendCustomRequest(req, method.toUpper().toLatin1(), bodyDevice);
    bodyDevice->setParent(reply);
  }
  current_ = reply;
  bool timedOut = false;
  QByteArray received;
  // The answer is taken as it arrives, so that one larger than the limit is cut off early instead
  // of being held whole in memory.
  auto take = [&] {
    if (!bodyRefused.isEmpty()) return;
    received += reply->readAll();
    if (received.size() > maxBodyBytes) {
      bodyRefused = QStringLiteral("the answer is larger than %1 MB").arg(maxBodyBytes / (1024 * 1024));
      received.clear();
      received.squeeze();
      reply->abort();
    }
  };
  auto checkLength = [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBodyBytes && bodyRefused.isEmpty()) {
      bodyRefused = QStringLiteral("the answer is larger than %1 MB (%2 bytes announced)")
                        .arg(maxBodyBytes / (1024 * 1024))
                        .arg(length.toLongLong());
      reply->abort();
    }
  };
  if (!reply->isFinished()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      timedOut = true;
      reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, checkLength);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // The window keeps painting; the user's input meanwhile is dropped (the Stop button excepted).
    InputGate gate;
    if (!reply->isFinished()) loop.exec();
  }
  const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (stopped) {
    status = 0;
    statusText = currentStoppable_ ? QStringLiteral("Stopped by the user")
                                   : QStringLiteral("The answer was not awaited: the program was told to end");
  } else if (code.isValid() && !timedOut) {
    status = code.toInt();
    statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    if (statusText.isEmpty()) statusText = reasonPhrase(status);
    if (bodyRefused.isEmpty()) take();
    body = bodyRefused.isEmpty() ? received : QByteArray();
    headers = reply->rawHeaderPairs();
  } else {
    status = 0;
    statusText = timedOut ? QStringLiteral("No answer within %1 seconds").arg(timeoutMs / 1000) : reply->errorString();
  }
  reply->deleteLater();
  elapsedMs_ = clock.elapsed();

  if (status == 0) throw RestError(statusText.toStdString());
  if (status >= 300 && status < 500 && onProtocolError) onProtocolError();
  if (status < 500 && onAfterExecute) onAfterExecute();
  if (status >= 500) throw RestError(QStringLiteral("%1 %2").arg(statusText).arg(status).toStdString());
}
