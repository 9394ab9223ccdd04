// The money reader: typed boxes and workbook cells. Whatever it accepts must come back unchanged
// through the text the authority is sent and the text the declaration shows.
#include <QLocale>

#include "FuzzSupport.h"
#include "submission/core/Money.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedKingdom),
                                    QLocale(QLocale::German, QLocale::Germany),
                                    QLocale(QLocale::French, QLocale::France)};
  const QLocale &locale = locales[data[0] % 4];
  const int box = 1 + (data[0] / 4) % 9;
  const QString text = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));

  const money::Reading any = money::readAmount(text, locale);
  fuzz::check(any.ok == any.reason.isEmpty(), "a refusal has a reason, an acceptance none", text);

  const money::Reading r = money::readBox(box, text, locale);
  fuzz::check(r.ok == r.reason.isEmpty(), "a refusal has a reason, an acceptance none", text);
  if (!r.ok) return 0;
  fuzz::check(any.ok && any.pence == r.pence, "a box accepts only what the reader accepts", text);
  const bool whole = money::kindOfBox(box) == money::BoxKind::Whole;
  const QString sent = money::canonicalText(r.pence, whole);
  const money::Reading back = money::readBox(box, sent, QLocale::c());
  fuzz::check(back.ok && back.pence == r.pence, "the figure sent reads back as the figure typed",
              text + QStringLiteral(" -> ") + sent);
  const QString shown = money::displayText(r.pence, whole, locale);
  const money::Reading seen = money::readBox(box, shown, locale);
  fuzz::check(seen.ok && seen.pence == r.pence, "the figure shown reads back as the figure typed",
              text + QStringLiteral(" -> ") + shown);
  return 0;
}
