// IdHTTPServer1: the loopback web server that the sign-in redirect reaches when the user signs in
// with the system browser (or when the login window lets such a page load).
#pragma once
#include <QAbstractHttpServer>
#include <QUrl>
#include <functional>

class RedirectServer : public QAbstractHttpServer {
public:
  explicit RedirectServer(QObject *parent = nullptr);
  // Listens on 127.0.0.1 only; false when the port is taken (lastError() says why).
  bool start(quint16 port);
  QString lastError() const { return lastError_; }
  // Stops listening: the port is free again for any program.
  void stop();
  // The path of the redirect address: only a GET on it gets the page (other paths 404, other
  // methods 405).
  QString redirectPath = QStringLiteral("/");
  // A request larger than this is answered 413 and its connection closed.
  qint64 maxRequestBytes = 64 * 1024;
  // Each connection is closed this long after it was opened, whatever it sent meanwhile: a
  // sign-in's redirect takes a moment, a client that trickles its bytes is cut.
  int connectionTimeoutMs = 10000;
  bool isListening() const { return port_ != 0; }
  quint16 port() const { return port_; }

  // What a request on the redirect path came to.
  struct Outcome {
    enum class Kind { NotTaken, Taken, Failed } kind = Kind::NotTaken;
    QString problem; // for Failed: the sentence the page shows (plain text; escaped here)
  };
  // Gets the path and query of each request on the redirect path.
  std::function<Outcome(const QString &pathAndQuery)> onRedirect;

  static QByteArray errorPage(const QString &method, const QString &host, const QString &uri,
                              const QString &userAgent);
  static QByteArray donePage();
  // The page of a sign-in that ended without a code: the problem as text, never as markup.
  static QByteArray failedPage(const QString &problem);

protected:
  bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
  void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
  quint16 port_ = 0;
  QString lastError_;
};
