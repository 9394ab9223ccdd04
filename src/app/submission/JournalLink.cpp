#include "app/submission/JournalLink.h"

#include "app/MTD.h"
#include "utils/utils.h"

namespace {
void journalFailed(TForm2 &w, const std::exception &e) {
  w.addLine(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
  w.ApplicationEvents1Exception(&w, QString::fromUtf8(e.what()));
}

void warnings(TForm2 &w, const QStringList &list) {
  for (const QString &line : list) w.addLine(QStringLiteral("Filing journal: ") + line);
}
} // namespace

void ReportSettledFilings(TForm2 &w) {
  // The obligations as the table holds them (one row per tree node; the first empty row ends it).
  std::vector<Obligation> shown;
  for (const auto &row : w.FObligation_Array) {
    if (row[1].isEmpty() && row[0].isEmpty()) break;
    shown.push_back({row[1], row[2], row[3], row[4], row[5], row[6]});
  }
  QStringList warn;
  std::vector<Settlement> settled;
  try {
    settled = w.session().settleFilings(shown, &warn);
  } catch (const std::exception &e) {
    warnings(w, warn);
    journalFailed(w, e);
    return;
  }
  warnings(w, warn);
  for (const Settlement &s : settled) {
    const QString text = DescribeSettlement(s);
    w.addLine(text);
    w.reportStatus(QStringLiteral(" ") + text + QStringLiteral(" "));
  }
}

QString ReceiptKeptNote(TForm2 &w) {
  if (!w.Receipt_Unsaved.isEmpty())
    return QStringLiteral("The receipt could NOT be saved in the filing journal %1 (%2): HMRC's whole answer is in the "
                          "Terminal tab; save the terminal output (Ctrl+S) to keep it.")
        .arg(w.filingJournal().path(), w.Receipt_Unsaved);
  return QStringLiteral("The receipt is kept in the filing journal ") + w.filingJournal().path() + '.';
}

std::optional<FilingOutcome> JournalReceipt(TForm2 &w, const QString &vrn, const QString &periodKey) {
  if (vrn.isEmpty() || periodKey.isEmpty()) return std::nullopt;
  QStringList warn;
  try {
    auto receipt = w.session().receiptFor(vrn, periodKey, &warn);
    warnings(w, warn);
    return receipt;
  } catch (const std::exception &e) {
    w.addLine(QStringLiteral("Filing journal: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}
