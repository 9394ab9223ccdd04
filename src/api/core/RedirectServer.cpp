#include "api/core/RedirectServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
const char kHead[] = "<html><head><title>Talpen Systems Ltd. HMRC API Interface</title></head><body>";

QString methodName(QHttpServerRequest::Method m) {
  const QMetaEnum e = QMetaEnum::fromType<QHttpServerRequest::Method>();
  const char *key = e.valueToKey(int(m));
  return key ? QString::fromLatin1(key).toUpper() : QStringLiteral("UNKNOWN");
}
} // namespace

namespace {
// Watches each connection before the HTTP layer reads it: too large a request is answered 413 and
// closed, a connection open too long is closed.
class GuardedTcpServer : public QTcpServer {
public:
  GuardedTcpServer(RedirectServer *owner) : QTcpServer(owner), owner_(owner) {}

protected:
  void incomingConnection(qintptr handle) override {
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
      delete socket;
      return;
    }
    // One deadline for the whole connection, never moved on by what arrives: a client that sends a
    // byte now and then cannot hold the server.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    auto received = std::make_shared<qint64>(0);
    const qint64 limit = owner_->maxRequestBytes;
    // Connected before the HTTP layer's own handler, so it sees the bytes first.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, received, limit] {
      *received += socket->bytesAvailable();
      if (*received > limit) {
        socket->readAll(); // nothing of it reaches the HTTP layer
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
      }
    });
    deadline->start(owner_->connectionTimeoutMs);
    addPendingConnection(socket);
  }

private:
  RedirectServer *owner_;
};
} // namespace

RedirectServer::RedirectServer(QObject *parent) : QAbstractHttpServer(parent) {}

bool RedirectServer::start(quint16 port) {
  if (port_ != 0) return true;
  auto *tcp = new GuardedTcpServer(this);
  if (!tcp->listen(QHostAddress::LocalHost, port)) {
    lastError_ = tcp->errorString();
    delete tcp;
    return false;
  }
  lastError_.clear();
  bind(tcp);
  port_ = tcp->serverPort();
  return true;
}

void RedirectServer::stop() {
  if (port_ == 0) return;
  port_ = 0;
  // The port is given back at once; a connection still being answered (the page after the
  // redirect) keeps its socket until it ends or its deadline passes.
  for (QTcpServer *tcp : findChildren<QTcpServer *>(Qt::FindDirectChildrenOnly)) {
    if (!tcp->isListening()) continue;
    tcp->close();
    QTimer::singleShot(connectionTimeoutMs + 1000, tcp, &QObject::deleteLater);
  }
}

QByteArray RedirectServer::errorPage(const QString &method, const QString &host, const QString &uri,
                                     const QString &userAgent) {
  return QByteArray(kHead) + "Command: " + method.toHtmlEscaped().toUtf8() + "<br />Host: " +
         host.toHtmlEscaped().toUtf8() + "<br />URI: " + uri.toHtmlEscaped().toUtf8() + "<br />UserAgent: " +
         userAgent.toHtmlEscaped().toUtf8() +
         "<br /><br />An error has occurred while obtaining key, close program and try again  !" + "</body></html>";
}

QByteArray RedirectServer::failedPage(const QString &problem) {
  return QByteArray(kHead) + "<p>" + problem.toHtmlEscaped().toUtf8() +
         "</p><p>You can close this window and return to the program.</p></body></html>";
}

QByteArray RedirectServer::donePage() {
  return QByteArray(kHead) +
         "Sign-in complete. You can close this window and return to the program." + "</body></html>";
}

bool RedirectServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
  const QUrl url = request.url();
  const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
  const QString expected = redirectPath.isEmpty() ? QStringLiteral("/") : redirectPath;
  if (path != expected) {
    makeResponder(request, socket).write(QByteArray("Not Found"), {{"Content-Type", "text/plain"}},
                                         QHttpServerResponder::StatusCode::NotFound);
    return true;
  }
  if (request.method() != QHttpServerRequest::Method::Get) {
    makeResponder(request, socket).write(QByteArray("Method Not Allowed"),
                                         {{"Content-Type", "text/plain"}, {"Allow", "GET"}},
                                         QHttpServerResponder::StatusCode::MethodNotAllowed);
    return true;
  }
  QString pathAndQuery = url.path(QUrl::FullyEncoded);
  if (url.hasQuery()) pathAndQuery += '?' + url.query(QUrl::FullyEncoded);
  const Outcome outcome = onRedirect ? onRedirect(pathAndQuery) : Outcome{};
  const QByteArray page =
      outcome.kind == Outcome::Kind::Taken    ? donePage()
      : outcome.kind == Outcome::Kind::Failed ? failedPage(outcome.problem)
                                              : errorPage(methodName(request.method()), QString::fromUtf8(request.value("Host")),
                                                          url.path(QUrl::FullyDecoded),
                                                          QString::fromUtf8(request.value("User-Agent")));
  makeResponder(request, socket)
      .write(page, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
  return true;
}

void RedirectServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
  handleRequest(request, socket);
}
