// "Submit VAT Return" on the obligations tree: take the chosen open obligation to the Submit tab.
#include <stdexcept>

#include "app/MTD.h"
#include "submission/core/ReturnCore.h"
#include "utils/utils.h"

namespace {
const QString kPrefix = QStringLiteral("Popup Submit Return - $008");

// Position of the item counting every node of the tree from the top (children before the next
// sibling), starting at 0; -1 when it is not in the tree.
int absoluteIndex(QTreeWidget *tree, QTreeWidgetItem *target) {
  int index = 0;
  std::function<bool(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
    if (item == target) return true;
    ++index;
    for (int i = 0; i < item->childCount(); ++i)
      if (walk(item->child(i))) return true;
    return false;
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (walk(tree->topLevelItem(i))) return index;
  return -1;
}
} // namespace

void TForm2::SubmitVATPBClick() {
  QTreeWidgetItem *item = FObligation->currentItem();
  const int row = item ? absoluteIndex(FObligation, item) : -1;
  if (row < 0 || row >= int(FObligation_Array.size())) {
    prompter().message("Select an Item");
    diag(kPrefix, "02 - Select an Item");
    return;
  }
  const auto &ob = FObligation_Array[size_t(row)];
  chooseObligation(Obligation{ob[1], ob[2], ob[3], ob[4], ob[5], ob[6]});
}

void TForm2::chooseObligation(const Obligation &o) {
  try {
    const std::array<QString, kObligationCols> ob{QString(), o.periodKey, o.start, o.end, o.status, o.received, o.due};

    switch (submission::judgeObligation(ob[4], ob[3], clock().today())) {
    case submission::ObligationVerdict::Unreadable:
      throw std::runtime_error("period end is not a date");
    case submission::ObligationVerdict::NotRequired:
      if (o.open()) {
        // Open, but not ended: HMRC would refuse the return until the day after its end date.
        const QString text = submission::notEndedText(o.end);
        prompter().message(text);
        diag(kPrefix, "00 - " + text);
        return;
      }
      prompter().message("Submission Not Required");
      diag(kPrefix, "00 - Submission Not Required");
      return;
    case submission::ObligationVerdict::Open:
      break;
    }

    // Figures read for another period never stay in the boxes of this one.
    if (ob[1] != PeriodKey2->text()) dropFigures(QStringLiteral("another obligation was chosen"));
    PeriodKey2->setText(ob[1]);
    Submit_DTF->setText(IsoDateToDisplay(ob[2]));
    Submit_DTT->setText(IsoDateToDisplay(ob[3]));
    Submit_DTD->setText(IsoDateToDisplay(ob[6]));
    Submit_Period->setText(submission::periodText(Submit_DTT->text()));

    // The Submit tab logs in on its own, whatever the Retrieval tab holds.
    setLoginPanel("Logged Off");
    setMessagePanel("Complete Form and Submit");
    diag(kPrefix, "01 - Complete Form and Submit");

    if (!gnucashBook.isEmpty()) {
      readGnuCashBook(gnucashBook, false);
    } else if (SpreadSheet_Used) {
      if (SpreadSheet_Type == 2)
        OO_Read_Return();
      else
        Excel_Read_Return();
    }

    selectTab(1);
    saveStatus();
    Retrieve_sb->setEnabled(false);
    Clear_sb->setEnabled(true);
    const bool chosen = !PeriodKey2->text().isEmpty();
    Import_sb->setEnabled(chosen);
    Submit_sb->setEnabled(submitReady());
    Submit_pb->setEnabled(submitReady());
  } catch (const std::exception &) {
    prompter().message("Select an Item");
    diag(kPrefix, "02 - Select an Item");
  }
}
