#pragma once
// The simulator's records: registered applications, test organisations with their VAT history,
// and the OAuth grants in flight. Secrets (passwords, client secrets, tokens) are kept only as hashes.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace sim {

QString hashSecret(const QString &secret);
QString randomHex(int chars);
QString randomDigits(int count);
QString randomAlnum(int count);

struct Obligation {
  QDate start, end, due;
  QString periodKey;
  QDate received; // valid when fulfilled
  bool fulfilled() const { return received.isValid(); }
};

struct VatReturn {
  QString periodKey;
  std::array<std::int64_t, 9> pence{}; // boxes 1..9; boxes 6..9 are whole pounds held as pence
  QString formBundleNumber;
  QDateTime processed;
};

struct Liability {
  QDate from, to;
  QString type;
  std::int64_t original = 0, outstanding = 0;
  QDate due;
};

struct Payment {
  std::int64_t amount = 0;
  QDate received;
  QDate periodTo; // the tax period the payment was for; used to select by date range
};

struct Organisation {
  QString userId, passwordHash, userFullName, emailAddress, vrn, name, line1, line2, postcode;
  QDate registrationDate; // the VAT registration date: the known fact an agent's request names
  QList<Obligation> obligations;
  QMap<QString, VatReturn> returns;
  QList<Liability> liabilities;
  QList<Payment> payments;
};

// An agent with an agent services account, and the VAT numbers of the clients who authorised it.
struct Agent {
  QString userId, passwordHash, userFullName, emailAddress, arn;
  QStringList clients;
};

// An agent's request to a client for authorisation (HMRC's "invitation"), by VAT number.
struct Invitation {
  QString id, arn, vrn, clientType, status; // status: Pending, Accepted, Rejected, Cancelled, Deauthorised, Expired
  QDateTime created, updated;               // updated: invalid until the status changes
  QDate expiresOn;
};

struct Application {
  QString clientId, secretHash, serverTokenHash;
  QStringList redirectUris;
};

struct TokenGrant {
  QString clientId, userId, scope; // userId empty for application tokens
  QDateTime expires;
};

struct AuthCode {
  QString clientId, redirectUri, scope, userId, challenge;
  QDateTime expires;
};

class SimState {
public:
  QList<Application> applications;
  QList<Organisation> organisations; // in order of creation
  QList<Agent> agents;               // in order of creation
  QList<Invitation> invitations;     // agents' authorisation requests, in order of creation
  // The test user created last (an organisation's or an agent's), whom auto-grant signs in as.
  QString lastUserId;
  QHash<QString, TokenGrant> accessTokens, refreshTokens; // keyed by token hash
  QHash<QString, AuthCode> codes;                         // keyed by code hash

  const Application *application(const QString &clientId) const;
  Organisation *byUserId(const QString &userId);
  Organisation *byVrn(const QString &vrn);
  Agent *agentByUserId(const QString &userId);
  // Whether the user is an agent authorised by the client with this VAT number.
  bool agentActsFor(const QString &userId, const QString &vrn);

  // Creates a test organisation with two years of quarterly history ending around `today`;
  // returns it and its password in the clear (the only time it exists in the clear).
  std::pair<Organisation *, QString> createOrganisation(const QDate &today);
  // Creates a test agent with an agent services account and no clients; its password in the clear.
  std::pair<Agent *, QString> createAgent();

  nlohmann::ordered_json toJson() const;
  bool fromJson(const nlohmann::ordered_json &j);
};

// Builds the history of a new organisation (exposed for tests of its shape).
void fillHistory(Organisation &org, const QDate &today, quint32 seed);

} // namespace sim
