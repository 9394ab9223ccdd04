// The date reformatters of the trees and forms, and the date rules of choosing an obligation.
#include "FuzzSupport.h"
#include "submission/core/ReturnCore.h"
#include "utils/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString s = QString::fromUtf8(fuzz::bytes(data, size));
  (void)IsoDateToDisplay(s);
  (void)IsoTimestampToDisplay(s);
  (void)IsoTimestampToDisplayDate(s);
  (void)IsInt32Text(s);
  (void)submission::periodText(s);
  const QDate end = submission::periodEndDate(s);
  const auto verdict = submission::judgeObligation(QStringLiteral("O"), s, QDate(2024, 1, 1));
  fuzz::check(end.isValid() || verdict == submission::ObligationVerdict::Unreadable,
              "an end date that is no date is never judged open", s);
  return 0;
}
