// HMRC's error body, read in one place: {"code": ..., "message": ..., "errors": [{"code", "message"},
// ...]}. Every face and every call (reads, the filing, the token service's API errors) takes its
// codes and words from here.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct AuthorityError {
  struct Item {
    QString code, message;
    bool hasMessage = false;
  };
  QString code;              // the top-level "code"; empty when there is none
  QString message;           // the top-level "message"
  bool hasErrorsArray = false;
  std::vector<Item> errors;  // each object of "errors", in the order of the answer
  bool readable = false;     // the body is a JSON object

  // HMRC's description of an error: an object with a "code".
  bool present() const { return !code.isEmpty(); }
  // HMRC's own words: "message", else the first message of "errors"; empty when there are none.
  QString firstMessage() const;
  // The top-level code, then the code of each of "errors".
  QStringList codes() const;
};

AuthorityError ReadAuthorityError(const QByteArray &body);
