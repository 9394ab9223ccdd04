// The token reader and the masking of secrets in what the terminal and the log show: a token the
// reader finds in an answer never reaches the lines shown.
#include <QRegularExpression>

#include "FuzzSupport.h"
#include "api/core/Secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray body = fuzz::bytes(data, size);
  const QString text = QString::fromUtf8(body);
  for (const char *key : {"access_token", "refresh_token", "access_token:"}) {
    QString value;
    ExtractTokenValue(QString::fromLatin1(key), text, value);
    // A plain long token that occurs once in the answer must be masked wherever it is shown.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{12,}$"));
    if (!value.isEmpty() && plain.match(value).hasMatch() && text.count(value) == 1) {
      fuzz::check(!BodyDisplayLines(body).join('\n').contains(value), "a token shown in the clear", value);
      fuzz::check(!MaskSecretsInText(text).contains(value), "a token left in masked text", value);
    }
  }
  (void)MaskSecretsInUrl(text);
  (void)MaskSecret(text);
  return 0;
}
