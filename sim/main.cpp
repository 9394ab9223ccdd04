#include "Simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>
#include <utility>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("hmrc-sim");
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Local simulator of the tax authority's sandbox: OAuth sign-in, VAT (MTD) API, test users and\n"
      "fraud-prevention header validation. Listens on 127.0.0.1 only.\n"
      "Without client options it registers the demo application: client id neld-sandbox-client,\n"
      "client secret neld-sandbox-secret (the simulator's own values, not credentials of the real\n"
      "authority). Application-restricted routes take the application's client-credentials tokens\n"
      "(grant_type=client_credentials at /oauth/token), and a server token only when --server-token\n"
      "names one.");
  parser.addHelpOption();
  QCommandLineOption port("port", "Port to listen on (0 picks a free port).", "N", "0");
  QCommandLineOption clientId("client-id", "Client id of the registered application.", "ID");
  QCommandLineOption clientSecret("client-secret", "Client secret of the registered application.", "SECRET");
  QCommandLineOption serverToken("server-token",
                                 "Also take this server token on application-restricted routes (without it they take "
                                 "only client-credentials tokens).",
                                 "TOKEN");
  QCommandLineOption redirect("redirect-uri", "Registered redirect URI (repeatable; default http://localhost:8080).", "URI");
  QCommandLineOption autoGrant("auto-grant", "Sign-in pages grant at once as the most recently created test user.");
  QCommandLineOption ttl("token-ttl", "Access-token lifetime in seconds (default 14400).", "SECONDS", "14400");
  QCommandLineOption state("state", "Load state from FILE at start and save every change to it.", "FILE");
  QCommandLineOption hooks("test-hooks",
                           "Enable the hooks for tests (loopback callers only): /__sim/faults (faults and held "
                           "answers), /__sim/held (release held answers), GET /__sim/last-return (the last return "
                           "POSTed, as received) /__sim/agents/USERID/clients (record or withdraw an agent's "
                           "clients), POST /__sim/invitations/ID/respond {\"accept\": true|false} (answer an agent's "
                           "authorisation request as the client) and /__sim/clock (GET the simulator's time, POST "
                           "{\"advanceDays\": N} to move it on).");
  QCommandLineOption updateVersion("update-version",
                                   "Serve an update control file at /update/NELD.inf announcing VERSION "
                                   "(with release notes at /update/notes.html).", "VERSION");
  QCommandLineOption demoUser("demo-user",
                              "Create the demo test user (user id 900000000001, VAT number 999900001) with a fresh "
                              "history, replacing a stored one, and print its open period.");
  QCommandLineOption demoAgent("demo-agent",
                               "Create the demo agent (user id 900000000002, agent services account XARN0000001, the "
                               "demo password) authorised by the demo business and two new test businesses, and print "
                               "its sign-in and clients. The agent is the user --auto-grant signs in as.");
  QCommandLineOption demoPassword("demo-password",
                                  "Password of the demo test user and of the demo agent (default neld-demo-password).",
                                  "PASSWORD", "neld-demo-password");
  QCommandLineOption record("record",
                            "Append each exchange with HMRC's APIs (method, path, scenario, request and answer "
                            "bodies, status) to FILE, one JSON line each, to check them against HMRC's definitions.",
                            "FILE");
  QCommandLineOption latency("latency",
                             "Delay every answer by MS milliseconds (a round trip to HMRC's service); the "
                             "simulator's other connections are served meanwhile.",
                             "MS", "0");
  QCommandLineOption latencyJitter("latency-jitter", "Add up to MS milliseconds, at random, to each answer's delay.",
                                   "MS", "0");
  parser.addOptions({latency, latencyJitter});
  parser.addOptions({port, clientId, clientSecret, serverToken, redirect, autoGrant, ttl, state, hooks, updateVersion,
                     demoUser, demoAgent, demoPassword, record});
  parser.process(app);

  sim::Options o;
  bool ok = true;
  const uint p = parser.value(port).toUInt(&ok);
  if (!ok || p > 65535) {
    std::fprintf(stderr, "hmrc-sim: --port needs a number from 0 to 65535\n");
    return 2;
  }
  o.port = quint16(p);
  const int t = parser.value(ttl).toInt(&ok);
  if (!ok || t < 0) {
    std::fprintf(stderr, "hmrc-sim: --token-ttl needs a number of seconds (0 or more)\n");
    return 2;
  }
  o.tokenTtl = t;
  for (const auto &[option, target] : {std::pair{&latency, &o.latencyMs}, std::pair{&latencyJitter, &o.latencyJitterMs}}) {
    const int ms = parser.value(*option).toInt(&ok);
    if (!ok || ms < 0 || ms > 600000) {
      std::fprintf(stderr, "hmrc-sim: --%s needs a number of milliseconds from 0 to 600000\n",
                   qPrintable(option->names().constFirst()));
      return 2;
    }
    *target = ms;
  }
  if (parser.isSet(clientId))
    o.clientId = parser.value(clientId);
  if (parser.isSet(clientSecret))
    o.clientSecret = parser.value(clientSecret);
  if (parser.isSet(serverToken))
    o.serverToken = parser.value(serverToken);
  o.clientGiven = parser.isSet(clientId) || parser.isSet(clientSecret) || parser.isSet(serverToken) ||
                  parser.isSet(redirect);
  o.redirectUris = parser.values(redirect);
  o.autoGrant = parser.isSet(autoGrant);
  o.stateFile = parser.value(state);
  o.testHooks = parser.isSet(hooks);
  o.recordFile = parser.value(record);
  o.updateVersion = parser.value(updateVersion).trimmed();
  static const QRegularExpression versionRe("^\\d{1,9}(\\.\\d{1,9}){0,3}$");
  if (parser.isSet(updateVersion) && !versionRe.match(o.updateVersion).hasMatch()) {
    std::fprintf(stderr, "hmrc-sim: --update-version needs a version such as 3.18.0\n");
    return 2;
  }
  o.demoUser = parser.isSet(demoUser);
  o.demoAgent = parser.isSet(demoAgent);
  o.demoPassword = parser.value(demoPassword);
  if (o.demoPassword.isEmpty()) {
    std::fprintf(stderr, "hmrc-sim: --demo-password must not be empty\n");
    return 2;
  }

  sim::Simulator server(o);
  QString error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "hmrc-sim: %s\n", qPrintable(error));
    return 1;
  }
  if (const auto ob = server.demoObligation())
    std::printf("hmrc-sim demo user %s vrn %s open period %s %s %s\n", qPrintable(sim::kDemoUserId),
                qPrintable(sim::kDemoVrn), qPrintable(ob->start.toString(Qt::ISODate)),
                qPrintable(ob->end.toString(Qt::ISODate)), qPrintable(ob->periodKey));
  if (o.demoAgent) {
    const QStringList clients = server.demoAgentClients();
    std::printf("hmrc-sim demo agent %s password %s arn %s clients %s\n", qPrintable(sim::kDemoAgentId),
                qPrintable(o.demoPassword), qPrintable(sim::kDemoAgentArn), qPrintable(clients.join(' ')));
  }
  std::printf("hmrc-sim listening on http://127.0.0.1:%u/\n", unsigned(server.port()));
  std::fflush(stdout);
  return app.exec();
}
