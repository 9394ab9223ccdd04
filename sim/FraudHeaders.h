#pragma once
// Judges the fraud-prevention headers of a request for its connection method: the set required for
// DESKTOP_APP_DIRECT or for BATCH_PROCESS_DIRECT (another method is judged as DESKTOP_APP_DIRECT,
// with a warning).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace sim {

struct HeaderVerdict {
  QString name; // lower case, as the validator reports it
  QString value;
  bool present = false;
  QStringList errors, warnings;
  QString errorCode, warningCode; // e.g. MISSING_HEADER / INVALID_HEADER, EMPTY_HEADER / POTENTIALLY_INVALID_HEADER
};

struct FraudVerdict {
  QString method; // the connection method the request named
  QString code; // VALID_HEADERS, POTENTIALLY_INVALID_HEADERS, INVALID_HEADERS
  QString message;
  QList<HeaderVerdict> headers; // the required set, in its usual order
  nlohmann::ordered_json validateBody() const;
  nlohmann::ordered_json feedbackHeaders() const;
};

// The connection methods whose own header sets are judged.
QStringList judgedMethods();
FraudVerdict judgeFraudHeaders(const QList<QPair<QByteArray, QByteArray>> &requestHeaders);

inline const char *kFraudSpecVersion = "3.1";

} // namespace sim
