// The shared request frame: one client, one request, one response and an OAuth 2.0 bearer
// authenticator, over QNetworkAccessManager. Requests are synchronous: execute() runs a local
// event loop that keeps the window painting but holds back user input until the answer is in.
#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;

// Raised by execute() when no answer arrives (no connection, time-out, refused) or when the
// answer's status is 500 or above. The response then holds what is known (status 0 or the 5xx).
class RestError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class RestFrame {
public:
  enum class Kind { Plain, Header, Body };
  struct Parameter {
    QString name;
    QString value;
    Kind kind = Kind::Plain;
    bool doNotEncode = false;
  };
  // OAuth2Authenticator1: endpoints, client credentials, scope and tokens (token type bearer).
  struct Authenticator {
    QString tokenEndpoint, authorizationEndpoint, redirectionEndpoint;
    QString clientId, clientSecret, scope;
    QString accessToken, refreshToken;
    QString accessTokenParamName = QStringLiteral("access_token");
  };

  RestFrame();
  ~RestFrame();
  RestFrame(const RestFrame &) = delete;
  RestFrame &operator=(const RestFrame &) = delete;

  // ---- RESTClient1
  QString baseUrl;                // the whole URL of the call
  bool useAuthenticator = false;  // attached: every request carries "Authorization: Bearer <token>"
  Authenticator auth;
  QString userAgent = QStringLiteral("NELD");

  // ---- RESTRequest1
  QString method = QStringLiteral("GET");
  QString accept;
  int timeoutMs = 30000;
  // A request that may be abandoned by stop() while it runs; reset to "only a GET" after each
  // execution. A filing is never stoppable: once sent, its answer must be awaited.
  bool stoppable = false;
  QList<Parameter> params;
  void clearParams() { params.clear(); }
  // Appends a plain parameter; returns its position.
  int addParameter(const QString &name, const QString &value);
  void setKind(int position, Kind kind) { params[position].kind = kind; }
  void setDoNotEncode(int position) { params[position].doNotEncode = true; }
  int addHeader(const QString &name, const QString &value, bool doNotEncode);
  void addBody(const QByteArray &json);

  // Synchronous execution. Throws RestError when no answer arrived or the status is 500+; calls
  // onProtocolError for 300-499 and then onAfterExecute for every answer below 500.
  void execute();
  bool executing() const { return executing_; }
  // True while a request runs that may be abandoned (a GET, or one marked stoppable).
  bool canStop() const { return executing_ && currentStoppable_; }
  // Abandons the request in progress when it may be: it ends as one without an answer
  // (status 0, "Stopped by the user"). Returns false when nothing was stopped.
  bool stop();
  // Abandons the request in progress even when it may not be stopped (a filing): for a program
  // told to end at once. It ends as one without an answer. False when nothing was running.
  bool abandon();
  // Largest answer body taken; a longer one is refused (bodyRefused) and not kept.
  qint64 maxBodyBytes = 10 * 1024 * 1024;
  // Full URL of the last request, with its query; total time of the last execution in ms.
  QString fullUrl() const { return fullUrl_; }
  qint64 executionTimeMs() const { return elapsedMs_; }
  // The request body of the last execution (for tests of what was sent).
  QByteArray sentBody() const { return sentBody_; }

  std::function<void()> onProtocolError;
  std::function<void()> onAfterExecute;
  // Called with true before a request goes out and false when it is over.
  std::function<void(bool)> onBusy;

  // ---- RESTResponse1
  int status = 0;
  QString statusText;
  QByteArray body;
  bool stopped = false;      // the user stopped the request
  QString bodyRefused;       // why the body was not kept (too large), empty otherwise
  QList<QPair<QByteArray, QByteArray>> headers; // in the order received
  QString header(const QString &name) const;    // case-insensitive; empty when absent
  QStringList headerLines() const;              // "Name=Value"

  // ---- resets to component defaults
  void resetRequest();
  void resetClient();
  void resetResponse();

  static QString reasonPhrase(int status);

private:
  std::unique_ptr<QNetworkAccessManager> nam_;
  bool executing_ = false;
  bool currentStoppable_ = false;
  class QNetworkReply *current_ = nullptr;
  QString fullUrl_;
  qint64 elapsedMs_ = 0;
  QByteArray sentBody_;
};

// A value placed into a URL path as exactly one segment ("/", "#", "?", blanks all escaped).
QString PathSegment(const QString &value);
