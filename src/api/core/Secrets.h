// Tokens and secrets in answers: reading them, and keeping them out of what is shown or logged.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The JSON string value of the member `key` ("access_token" or "access_token:") of the object in
// `body`; empty when the body is not a JSON object or has no such string member.
void ExtractTokenValue(const QString &key, const QString &body, QString &value);

// First and last four characters of a secret; shorter secrets are hidden completely.
QString MaskSecret(const QString &secret);

// The body with the values of access_token, refresh_token and client_secret masked (JSON members,
// form fields) and, in form-encoded text, the authorisation code as well.
QString MaskSecretsInText(const QString &text);

// A URL with the values of its code, access_token, refresh_token and client_secret parameters masked.
QString MaskSecretsInUrl(const QString &url);

// The body as terminal lines: JSON pretty-printed with two-blank indentation, other text as
// received; secrets masked in both.
QStringList BodyDisplayLines(const QByteArray &body);
// A line of an answer as the terminal shows it: at most maxChars characters, the rest counted as
// " (… N more bytes)".
QString CutTerminalLine(const QString &line, int maxChars = 2000);
