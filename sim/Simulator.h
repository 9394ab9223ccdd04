#pragma once
// hmrc-sim: a local stand-in for the tax authority's sandbox (OAuth, VAT API, test users,
// fraud-prevention header validation), answering on the loopback interface only.
#include "FraudHeaders.h"
#include "SimData.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHostAddress>
#include <QUrlQuery>
#include <nlohmann/json.hpp>
#include <functional>
#include <optional>

class QTcpSocket;

namespace sim {

struct Options {
  quint16 port = 0;
  QString clientId = "neld-sandbox-client";
  QString clientSecret = "neld-sandbox-secret";
  // A server token the application-restricted routes also take; empty: they take only the
  // application's client-credentials tokens (as HMRC does for a newly registered application).
  QString serverToken;
  QStringList redirectUris; // empty: http://localhost:8080
  bool clientGiven = false;  // any of the client options was given on the command line
  bool autoGrant = false;
  int tokenTtl = 14400;
  QString stateFile;
  bool testHooks = false;
  QString updateVersion;    // non-empty: serve an update control file announcing this version
  bool demoUser = false;    // (re)create the demo test user at start
  bool demoAgent = false;   // (re)create the demo agent, authorised by the demo business and two more
  QString demoPassword = "neld-demo-password";
  // Appends each exchange with HMRC's APIs (VAT, fraud-prevention headers, agents) to this file,
  // one JSON line each, for checking against HMRC's definitions; empty: nothing recorded.
  QString recordFile;
  // Every answer (the test hooks' excepted) leaves this long after its request came in, plus up
  // to latencyJitterMs more: a round trip to HMRC's service on the loopback.
  int latencyMs = 0;
  int latencyJitterMs = 0;
};

// The demo test user of the offline walk-through: fixed identity, fresh history every start.
inline const QString kDemoUserId = QStringLiteral("900000000001");
inline const QString kDemoVrn = QStringLiteral("999900001");
inline const QString kDemoAgentId = QStringLiteral("900000000002");
inline const QString kDemoAgentArn = QStringLiteral("XARN0000001");

struct Request {
  QByteArray method;
  QString path;          // as sent (percent-encoded)
  QStringList segments;  // decoded path segments
  QUrlQuery query;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QHostAddress peer;
  QByteArray header(const QByteArray &name) const;
  bool hasHeader(const QByteArray &name) const;
  QString param(const QString &key) const; // decoded query item
};

struct Response {
  int status = 200;
  QByteArray contentType = "application/json";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  static Response json(int status, const nlohmann::ordered_json &j);
  static Response error(int status, const char *code, const char *message);
  static Response html(int status, const QString &html);
  static Response redirect(const QString &location);
};

struct Fault {
  QString pathSuffix;
  int status = 500;
  int remaining = 1;
  QByteArray body;
  int delayMs = 0;
  bool drop = false;
  bool serve = false; // the request is served as usual (a return is filed) before its answer is replaced
  bool hold = false;  // the answer waits until a test releases it (POST /__sim/held)
  QList<QPair<QByteArray, QByteArray>> headers; // added to the replaced answer
};

// The demo business's late return and late payment (SimAccount.cpp).
void makeDemoPenalties(Organisation &org);

class Simulator : public QAbstractHttpServer {
  Q_OBJECT
public:
  explicit Simulator(Options options, QObject *parent = nullptr);
  // Loads the state file (if any), registers the application and listens on 127.0.0.1.
  bool start(QString *error);
  quint16 port() const { return m_port; }
  // The demo user's open obligation whose period has ended (after start with demoUser).
  std::optional<Obligation> demoObligation() const;
  // The demo agent's password and clients' VAT numbers (after start with demoAgent).
  QStringList demoAgentClients() const;

  Response dispatch(const Request &req);

protected:
  bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
  void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
  // OAuth
  Response authorize(const Request &req);
  Response signIn(const Request &req);
  Response grant(const Request &req);
  Response token(const Request &req);
  // application-restricted
  Response createTestUser(const Request &req);
  Response createTestAgent(const Request &req);
  Response fraudValidate(const Request &req);
  Response fraudFeedback(const Request &req, const QString &api);
  // VAT
  Response vat(const Request &req);
  Response obligations(const Request &req, Organisation &org, const QString &scenario);
  Response liabilities(const Request &req, Organisation &org, const QString &scenario);
  Response payments(const Request &req, Organisation &org, const QString &scenario);
  std::optional<Response> financialRefusal(const Request &req, const QString &scenario, const QStringList &known,
                                           QDate &from, QDate &to);
  Response viewReturn(const Request &req, Organisation &org, const QString &periodKey, const QString &scenario);
  Response submitReturn(const Request &req, Organisation &org, const QString &scenario);
  // penalties, financial details of a charge, customer information (SimAccount.cpp)
  Response penalties(const Request &req, Organisation &org, const QString &scenario);
  Response financialDetails(const Request &req, Organisation &org, const QString &chargeReference,
                            const QString &scenario);
  Response information(const Request &req, Organisation &org, const QString &scenario);
  // Agent Authorisation API 2.0 and its test support (SimAgents.cpp)
  Response agentAuthorisation(const Request &req);
  Response knownFacts(const Request &req, const QString &vrn);
  Response respondToInvitation(const Request &req, const QString &id);
  Response clock(const Request &req);
  void expireInvitations();
  // test hooks
  Response faults(const Request &req);
  Response held(const Request &req);
  Response agentClients(const Request &req, const QString &userId);
  // update server of the demo (SimUpdate.cpp)
  Response updateFiles(const Request &req);
  void createDemoUser();
  void createDemoAgent();

  std::optional<Response> checkAccept(const Request &req) const;
  // Bearer check for user-restricted calls; fills grant on success.
  std::optional<Response> checkUserToken(const Request &req, const QString &scope, TokenGrant &grant);
  std::optional<Response> checkApplicationToken(const Request &req);
  nlohmann::ordered_json issueTokens(const QString &clientId, const QString &userId, const QString &scope);
  QString issueCode(const QString &clientId, const QString &redirectUri, const QString &scope,
                    const QString &userId, const QString &challenge);
  Response redirectWithError(const QString &redirectUri, const QString &error, const QString &state);
  QString signInPage(const QUrlQuery &fields, const QString &problem) const;
  void recordFraudFeedback(const Request &req);
  void save();
  void send(QTcpSocket *socket, const Response &resp, bool close);
  // Sends the answer after the latency of the options; answers on one connection keep their order.
  void answer(QTcpSocket *socket, const Response &resp, bool close, const Request &req);
  void log(const Request &req, int status) const;
  void record(const Request &req, const Response &resp) const;
  // The simulator's clock: the real time moved on by the test hook POST /__sim/clock.
  QDateTime now() const { return QDateTime::currentDateTimeUtc().addSecs(m_clockOffsetSecs); }
  QDate today() const { return m_clockOffsetSecs == 0 ? QDate::currentDate() : now().date(); }

  Options m_options;
  SimState m_state;
  quint16 m_port = 0;
  QList<Fault> m_faults;
  QHash<QTcpSocket *, qint64> m_answerDue; // when the last delayed answer on a connection leaves
  QList<std::function<void()>> m_held; // answers held back by a fault until released
  QByteArray m_lastReturnBody;
  qint64 m_clockOffsetSecs = 0;
  struct PendingGrant {
    QString clientId, redirectUri, scope, state, challenge, userId;
    QDateTime expires;
  };
  QHash<QString, PendingGrant> m_pendingGrants; // ticket -> signed-in user awaiting consent
  struct FeedbackRecord {
    QString path, method, timestamp;
    FraudVerdict verdict;
  };
  QMap<QString, FeedbackRecord> m_feedback; // latest request per endpoint
};

} // namespace sim
