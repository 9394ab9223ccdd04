// A browser for the command-line tool's tests: loads the address it is given and follows the
// redirects (the simulator's auto-grant, then the tool's loopback server), like a user's browser.
//   cli_test_browser URL                       follow the redirects
//   cli_test_browser --deny USER PASSWORD URL  sign in on the simulator's pages and refuse the grant
//   cli_test_browser --answer QUERY URL        go straight to the return address with QUERY, in which
//                                              STATE stands for the sign-in's state (a crafted answer)
// The last page (the loopback server's) is written to $CLI_TEST_BROWSER_PAGE when that is set.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

namespace {
struct Answer {
  int status = 0;
  QByteArray body, location;
};

Answer fetch(QNetworkAccessManager &nam, const QByteArray &method, const QUrl &url, const QByteArray &body = {}) {
  QNetworkRequest req(url);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (method == "POST") req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(15000, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  Answer a;
  a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  a.body = reply->readAll();
  a.location = reply->rawHeader("Location");
  delete reply;
  return a;
}

QString enc(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// The form's hidden fields and action on one of the simulator's pages.
QString formOf(const QByteArray &page, QUrlQuery &fields) {
  const QString html = QString::fromUtf8(page);
  static const QRegularExpression hidden(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)")re"),
      action(R"re(<form[^>]*action="([^"]*)")re");
  for (auto it = hidden.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    QString v = m.captured(2);
    v.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&#39;", "'").replace("&amp;", "&");
    fields.addQueryItem(enc(m.captured(1)), enc(v));
  }
  const auto m = action.match(html);
  return m.hasMatch() ? m.captured(1) : QString();
}

void keepPage(const QByteArray &page) {
  const QString path = qEnvironmentVariable("CLI_TEST_BROWSER_PAGE");
  QFile f(path);
  if (!path.isEmpty() && f.open(QIODevice::WriteOnly)) f.write(page);
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return 2;
  QNetworkAccessManager nam;
  const QUrl authorize(args.last());
  if (args.size() == 3 && args[0] == "--answer") {
    const QUrlQuery q(authorize);
    QUrl back(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    back.setQuery(QString(args[1]).replace("STATE", q.queryItemValue("state")), QUrl::StrictMode);
    keepPage(fetch(nam, "GET", back).body);
    return 0;
  }
  if (args.size() == 4 && args[0] == "--deny") {
    QUrlQuery fields;
    QString action = formOf(fetch(nam, "GET", authorize).body, fields);
    fields.addQueryItem("userId", enc(args[1]));
    fields.addQueryItem("password", enc(args[2]));
    const Answer grantPage = fetch(nam, "POST", authorize.resolved(QUrl(action)), fields.query(QUrl::FullyEncoded).toLatin1());
    QUrlQuery grant;
    action = formOf(grantPage.body, grant);
    grant.addQueryItem("decision", "deny");
    const Answer denied = fetch(nam, "POST", authorize.resolved(QUrl(action)), grant.query(QUrl::FullyEncoded).toLatin1());
    if (denied.location.isEmpty()) return 1;
    keepPage(fetch(nam, "GET", QUrl::fromEncoded(denied.location)).body);
    return 0;
  }
  QNetworkRequest request(authorize);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply *reply = nam.get(request);
  QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
    keepPage(reply->readAll());
    app.exit(reply->error() == QNetworkReply::NoError ? 0 : 1);
  });
  QTimer::singleShot(20000, &app, [&] { app.exit(3); });
  return app.exec();
}
