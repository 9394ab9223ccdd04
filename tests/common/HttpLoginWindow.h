// A sign-in window for tests: instead of a browser it walks the simulator's sign-in pages with
// QtNetwork (sign-in form, grant form, redirects), reports every address it reaches to
// TForm2::Get_AccessCode and stops as soon as that asks the window to close. Redirects are
// followed only on the simulator itself; a redirect to the loopback return address is reported
// and, when it does not close the window, loaded from the program's loopback server as a
// browser would show it.
#pragma once
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "app/api/LoginWindow.h"
#include "app/MTD.h"

class HttpLoginWindow : public LoginWindow {
public:
  QString userId, password;          // the test user; empty with --auto-grant
  QString decision = "grant";        // or "deny"
  // Changes the redirect before it is reported (e.g. to swap the state), for tests of the check.
  std::function<QUrl(const QUrl &)> tamper;
  QStringList reported;              // every address handed to Get_AccessCode
  QByteArray lastPage;               // the last page "shown" (the loopback server's page included)
  int runs = 0;
  // Acts as the system browser: the return address is loaded from the loopback server, not reported.
  bool viaSystemBrowser = false;

  void run(TForm2 &form, const QUrl &authorizeUrl) override {
    ++runs;
    lastPage.clear();
    const QUrl redirect(form.settings().value("oauth", "redirect_uri"));
    QUrl url = authorizeUrl;
    QByteArray method = "GET", body;
    for (int hop = 0; hop < 10; ++hop) {
      if (sameOrigin(url, redirect)) {
        if (tamper) url = tamper(url);
        if (viaSystemBrowser) { // the loopback server hands the code over and closes the window
          lastPage = fetch("GET", url, {}).body;
          return;
        }
        if (report(form, url)) return;
        lastPage = fetch("GET", url, {}).body; // the loopback server's page; the user then closes
        return;
      }
      if (!sameOrigin(url, authorizeUrl)) return; // nowhere else to go in tests
      const Answer a = fetch(method, url, body);
      if (report(form, url)) return;
      if (a.status >= 300 && a.status < 400 && !a.location.isEmpty()) {
        url = url.resolved(QUrl::fromEncoded(a.location));
        method = "GET";
        body.clear();
        continue;
      }
      lastPage = a.body;
      const QString html = QString::fromUtf8(a.body);
      const QString action = formAction(html);
      if (a.status != 200 || action.isEmpty()) return; // a page the user reads and closes
      QUrlQuery fields;
      for (const auto &f : hiddenFields(html)) fields.addQueryItem(enc(f.first), enc(f.second));
      if (action.endsWith("signin")) {
        fields.addQueryItem("userId", enc(userId));
        fields.addQueryItem("password", enc(password));
      } else {
        fields.addQueryItem("decision", enc(decision));
      }
      url = url.resolved(QUrl(action));
      method = "POST";
      body = fields.query(QUrl::FullyEncoded).toLatin1();
    }
  }

  void closeWindow() override { closeRequested = true; }
  bool closeRequested = false;

private:
  struct Answer {
    int status = 0;
    QByteArray body, location;
  };

  static QString enc(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

  static bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(80) == b.port(80);
  }

  bool report(TForm2 &form, const QUrl &url) {
    const QString text = url.toString(QUrl::FullyEncoded);
    reported << text;
    bool close = false;
    form.Get_AccessCode(text, close);
    return close;
  }

  Answer fetch(const QByteArray &method, const QUrl &url, const QByteArray &body) {
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (method == "POST") req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bound.start(15000);
    if (!reply->isFinished()) loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.location = reply->rawHeader("Location");
    delete reply;
    return a;
  }

  static QList<QPair<QString, QString>> hiddenFields(const QString &html) {
    QList<QPair<QString, QString>> out;
    static const QRegularExpression re(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)")re");
    auto it = re.globalMatch(html);
    while (it.hasNext()) {
      const auto m = it.next();
      QString v = m.captured(2);
      v.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&#39;", "'").replace("&amp;", "&");
      out.append({m.captured(1), v});
    }
    return out;
  }

  static QString formAction(const QString &html) {
    static const QRegularExpression re(R"re(<form[^>]*action="([^"]*)")re");
    const auto m = re.match(html);
    return m.hasMatch() ? m.captured(1) : QString();
  }
};
