// The interface of the sign-in window module (libneld_weblogin.so). The web engine and its
// libraries are large, so the program loads the module only when a sign-in needs the window;
// a run that never signs in never maps the web engine.
#pragma once
#include <QUrl>
#include <QtPlugin>
#include <functional>

class QWidget;

class WebLoginModule {
public:
  struct Request {
    QWidget *parent = nullptr;
    QUrl authorizeUrl;
    QUrl redirectUri;     // the loopback address the authority sends the code to
    // True for an address on the loopback redirect (scheme, host and port), which is never loaded.
    std::function<bool(const QUrl &url)> isRedirect;
    bool serverUp = false; // the loopback server listens, so the system browser can be offered
    QString purpose;       // one sentence on why HMRC is asked (retrieving, or filing)
    // Called with every address the window reaches; returns true when the window is to close.
    std::function<bool(const QString &url)> report;
  };
  virtual ~WebLoginModule() = default;
  // Shows the window modally and returns when it has closed.
  virtual void run(const Request &request) = 0;
  // Closes the open window from outside.
  virtual void closeWindow() = 0;
};

#define NELD_WEBLOGIN_IID "org.neld.WebLoginModule/1.0"
Q_DECLARE_INTERFACE(WebLoginModule, NELD_WEBLOGIN_IID)
