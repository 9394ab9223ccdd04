// The authority's sign-in page as a browser would load it: with --auto-grant the simulator answers
// the authorisation address with the redirect that carries the code.
#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "engine/VatSession.h"

class AutoGrantSeam : public SignInSeam {
public:
  int runs = 0;
  void run(const QUrl &authorizeUrl, const std::function<bool(const QString &)> &reached) override {
    ++runs;
    QNetworkAccessManager nam;
    QNetworkRequest request(authorizeUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QUrl location = authorizeUrl.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    delete reply;
    if (!location.isEmpty()) reached(location.toString(QUrl::FullyEncoded));
  }
  void close() override {}
};
