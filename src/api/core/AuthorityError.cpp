#include "api/core/AuthorityError.h"

#include <exception>

#include "api/core/ObligationsModel.h"

namespace {
QString stringMember(const ApiJson &object, const char *name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return {};
  return JsonText(object[name]);
}
} // namespace

QString AuthorityError::firstMessage() const {
  if (!message.isEmpty()) return message;
  for (const Item &e : errors)
    if (!e.message.isEmpty()) return e.message;
  return {};
}

QStringList AuthorityError::codes() const {
  QStringList out;
  if (!code.isEmpty()) out << code;
  for (const Item &e : errors)
    if (!e.code.isEmpty()) out << e.code;
  return out;
}

AuthorityError ReadAuthorityError(const QByteArray &body) {
  AuthorityError out;
  if (body.trimmed().isEmpty()) return out;
  try {
    const ApiJson j = ParseApiJson(body);
    if (!j.is_object()) return out;
    out.readable = true;
    out.code = stringMember(j, "code");
    out.message = stringMember(j, "message");
    if (j.contains("errors") && j["errors"].is_array()) {
      out.hasErrorsArray = true;
      for (const ApiJson &e : j["errors"]) {
        if (!e.is_object()) continue;
        // A message that is not a string is still HMRC's words, shown as written.
        out.errors.push_back({stringMember(e, "code"), e.contains("message") ? JsonText(e["message"]) : QString(),
                              e.contains("message")});
      }
    }
  } catch (const std::exception &) {
  }
  return out;
}
