#include "api/core/RedirectServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>

namespace {
const char kHead[] = "<html><head><title>Talpen Systems Ltd. HMRC API Interface</title></head><body>";

QString methodName(QHttpServerRequest::Method m) {
  const QMetaEnum e = QMetaEnum::fromType<QHttpServerRequest::Method>();
  const char *key = e.valueToKey(int(m));
  return key ? QString::fromLatin1(key).toUpper() : QStringLiteral("UNKNOWN");
}
} // namespace

RedirectServer::RedirectServer(QObject *parent) : QAbstractHttpServer(parent) {}

bool RedirectServer::start(quint16 port) {
  if (port_ != 0) return true;
  port_ = listen(QHostAddress::LocalHost, port);
  return port_ != 0;
}

QByteArray RedirectServer::errorPage(const QString &method, const QString &host, const QString &uri,
                                     const QString &userAgent) {
  return QByteArray(kHead) + "Command: " + method.toHtmlEscaped().toUtf8() + "<br />Host: " +
         host.toHtmlEscaped().toUtf8() + "<br />URI: " + uri.toHtmlEscaped().toUtf8() + "<br />UserAgent: " +
         userAgent.toHtmlEscaped().toUtf8() +
         "<br /><br />An error has occured while obtaining key, close program ang try again  !" + "</body></html>";
}

QByteArray RedirectServer::donePage() {
  return QByteArray(kHead) +
         "Sign-in complete. You can close this window and return to the program." + "</body></html>";
}

bool RedirectServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
  const QUrl url = request.url();
  QString pathAndQuery = url.path(QUrl::FullyEncoded);
  if (url.hasQuery()) pathAndQuery += '?' + url.query(QUrl::FullyEncoded);
  const bool done = onRedirect && onRedirect(pathAndQuery);
  const QByteArray page =
      done ? donePage()
           : errorPage(methodName(request.method()), QString::fromUtf8(request.value("Host")),
                       url.path(QUrl::FullyDecoded), QString::fromUtf8(request.value("User-Agent")));
  makeResponder(request, socket)
      .write(page, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
  return true;
}

void RedirectServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
  handleRequest(request, socket);
}
