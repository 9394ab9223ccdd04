// "Set Outlook Reminder": a task "VAT Submission Required" due on the period's end, kept in the
// task store (an iCalendar file that calendar programs import).
#include <exception>

#include "app/api/Obligations.h"
#include "app/MTD.h"
#include "submission/core/ReturnCore.h"
#include "submission/core/TaskStore.h"
#include "utils/utils.h"

void TForm2::OutlookPBClick() {
  const QString P = QStringLiteral("OutlookPBClick - $501");
  const QString subject = QStringLiteral("VAT Submission Required");
  try {
    const int row = SelectedObligationRow(*this);
    if (row < 0) throw std::runtime_error("no obligation selected");
    const auto &o = FObligation_Array[row];
    if (o[4].toLower() != QLatin1String("o")) {
      prompter().message("Submission Not Required");
      diag(P, "01 - Submission Not Required");
      return;
    }
    const QDate due = submission::periodEndDate(o[3]);
    if (!due.isValid()) throw std::runtime_error("the period end is not a date");
    QString path = settings().value("reminder", "file");
    if (path.isEmpty()) path = TaskStore::defaultPath();
    TaskStore store(path);
    const QString period = IsoDateToDisplay(o[2]) + " to " + IsoDateToDisplay(o[3]);
    if (store.hasNotStarted(subject, due)) { // one open reminder per period is enough
      reportStatus("A reminder for this period is already set");
      return;
    }
    store.add(subject, due, clock().now());
    diag(P, "02 - VAT Submission Required");
    addLine("Reminder \"" + subject + "\" due " + due.toString("dd/MM/yyyy") + " added to " + path);
    reportStatus("Reminder set for " + period + ", due " + due.toString("dd-MM-yyyy"));
  } catch (const std::exception &e) {
    const QString why = QString::fromUtf8(e.what());
    addLine(QStringLiteral("Reminder not set: %1").arg(why));
    // "Select an Item" is kept for nothing selected; any other failure is told as it is.
    if (SelectedObligationRow(*this) < 0) {
      prompter().message("Select an Item");
    } else {
      const QString text = QStringLiteral("The reminder could not be set: %1").arg(why);
      reportStatus(text);
      prompter().message(text);
    }
    diag(P, "00 - not possible to add task to outlook");
  }
}
