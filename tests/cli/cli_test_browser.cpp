// A browser for the command-line tool's tests: loads the address it is given and follows the
// redirects (the simulator's auto-grant, then the tool's loopback server), like a user's browser.
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (app.arguments().size() != 2) return 2;
  QNetworkAccessManager nam;
  QNetworkRequest request(QUrl(app.arguments().at(1)));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply *reply = nam.get(request);
  QObject::connect(reply, &QNetworkReply::finished, &app, [&] { app.exit(reply->error() == QNetworkReply::NoError ? 0 : 1); });
  QTimer::singleShot(20000, &app, [&] { app.exit(3); });
  return app.exec();
}
