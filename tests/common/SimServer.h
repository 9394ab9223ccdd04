#pragma once
// Starts the local authority simulator ($HMRC_SIM, set by CTest) on a free loopback port
// and offers the few calls most tests need: a test user, a signed-in token pair, faults.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

class SimServer {
public:
  // Always adds: --port 0 --test-hooks --client-id neld-test-client --client-secret neld-test-secret
  // (and, with serverToken, --server-token neld-test-server-token), then extraArgs.
  explicit SimServer(QStringList extraArgs = {}, bool serverToken = true);
  ~SimServer();
  SimServer(const SimServer &) = delete;
  SimServer &operator=(const SimServer &) = delete;

  // Starts the process and waits (at most about 10 s) for its "listening" line.
  bool start();
  QString baseUrl() const; // "http://127.0.0.1:PORT/"
  static QString clientId();
  static QString clientSecret();
  static QString serverToken();
  // A loopback redirect address on a port free at this moment, so that tests signing in at once
  // never share one.
  static QString freeRedirect();

  // POST create-test-user/organisations; returns the 201 body (empty object on failure).
  nlohmann::ordered_json createTestUser();
  // POST create-test-user/agents; returns the 201 body (userId, password, userFullName,
  // emailAddress, agentServicesAccountNumber; empty object on failure).
  nlohmann::ordered_json createTestAgent();
  // The test hook by which the clients with these VAT numbers authorise the agent.
  bool authoriseAgent(const nlohmann::ordered_json &agent, const QStringList &vrns);
  // The client answering an agent's request for authorisation (test hook); true when it was pending.
  bool respondToInvitation(const QString &invitationId, bool accept);
  // Moves the simulator's clock on by whole days (test hook).
  bool advanceClock(int days);

  // One request to the simulator, synchronous (bound 15 s): status (0 for none), body, Location.
  struct Reply {
    int status = 0;
    QByteArray body, location;
  };
  Reply request(const QString &method, const QString &path, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {});

  struct Tokens {
    QString access, refresh;
  };
  // Signs the test user in through oauth/authorize (following the sign-in and grant forms,
  // or the auto-grant redirect) and exchanges the code at oauth/token.
  Tokens signIn(const nlohmann::ordered_json &user, const QString &scope,
                const QString &redirectUri = "http://localhost:8080");

  // The next `count` requests whose path ends with pathSuffix answer with the fault.
  // status 0 keeps the normal answer (useful with a delay).
  bool addFault(const QString &pathSuffix, int status, int count = 1, const QString &body = {},
                int delayMs = 0, bool drop = false);

  // Any fault the simulator takes: {pathSuffix, status, count, body, delayMs, drop, serve (the
  // request is served, a return filed, before the answer is replaced), hold (the answer waits for
  // releaseHeld()), headers {name: value}}.
  bool addFault(const nlohmann::ordered_json &fault);
  // Answers held back by "hold" faults (-1 when the simulator does not say); sends them all.
  int heldAnswers();
  bool releaseHeld();

  QByteArray stderrLog() const;
  // What the simulator printed on standard output up to its "listening" line.
  QByteArray startOutput() const { return m_startOutput; }

  // The body of the last return POSTed to the simulator, byte for byte (empty when none).
  QByteArray lastReturnBody();

  // The code the authorize step ended with (empty when refused); for tests of the flow itself.
  QString lastAuthorizationCode() const { return m_lastCode; }

private:
  QStringList m_args;
  QProcess m_process;
  QString m_baseUrl;
  mutable QByteArray m_stderr;
  QString m_lastCode;
  QByteArray m_startOutput;
};
