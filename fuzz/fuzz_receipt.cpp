// The answer to a filing: the receipt (body and reply headers) and the authority's error texts.
#include "FuzzSupport.h"
#include "submission/core/ReturnCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto [body, headers] = fuzz::split(fuzz::bytes(data, size));
  // Reply headers as "Name: value" lines after the first NUL.
  const QList<QByteArray> lines = headers.split('\n');
  const auto header = [&lines](const QString &name) {
    for (const QByteArray &l : lines) {
      const qsizetype colon = l.indexOf(':');
      if (colon > 0 && QString::fromLatin1(l.left(colon)).compare(name, Qt::CaseInsensitive) == 0)
        return QString::fromUtf8(l.mid(colon + 1)).trimmed();
    }
    return QString();
  };
  const submission::Receipt r = submission::readReceipt(body, header);
  fuzz::check(r.missing.size() <= 6, "at most the six receipt items are missing");
  const submission::ErrorTexts e = submission::readErrorTexts(body);
  fuzz::check(e.source != submission::ErrorTexts::Source::None || e.messages.isEmpty(),
              "no source, no messages");
  for (const QString &m : e.messages)
    for (QChar c : m) fuzz::check(c.unicode() < 128, "error texts are reduced to ASCII", m);
  return 0;
}
