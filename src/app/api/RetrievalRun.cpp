// The retrieval run, its commands, the trees' expand items and the click in the obligations tree.
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/api/AccountView.h"
#include "app/api/ApiSupport.h"
#include "app/api/Obligations.h"
#include "app/MTD.h"
#include "app/submission/JournalLink.h"
#include "utils/utils.h"

namespace {
const QString kReadScope = QStringLiteral("read:vat");
}

void TForm2::Retrieve_sbClick() {
  diag(QStringLiteral("Retrieve Button Press - $006"), QStringLiteral("00 - retrieve all button"));
  retrieve_all();
}

void TForm2::Retrieve1Click() {
  diag(QStringLiteral("Popup Button Press - $006"), QStringLiteral("00 - retrieve all button"));
  retrieve_all();
}

void TForm2::Retrieve2Click() { Retrieve1Click(); }
void TForm2::Retrieve3Click() { Retrieve1Click(); }

void TForm2::retrieve_all() {
  if (BusyRun::running(*this)) {
    BusyRun::noteRefused(*this, QStringLiteral("Retrieve"));
    return;
  }
  clear_return();
  if (VAT_Check() != 0) {
    selectTab(3);
    Retrieve_sb->setEnabled(false);
    prompter().message(QStringLiteral("Valid VAT Number Required"));
    return;
  }

  // The authority refuses a reversed range or one over 366 days; such a range is never sent.
  const QString rangeProblem = CheckRetrievalRange(*this);
  if (!rangeProblem.isEmpty()) {
    reportStatus(rangeProblem);
    prompter().message(rangeProblem);
    return;
  }

  BusyRun busy(*this, QStringLiteral("Checking the connection…"));
  if (const QString offline = api::connectionProblem(*this); !offline.isEmpty()) {
    prompter().message(offline);
    return;
  }
  int callsMade = 0;
  QStringList failed; // "liabilities (date range)", in the order of the calls
  bool noAnswer = false; // a call of the run got no answer at all
  auto noteFailure = [&](const QString &name, int r) {
    noAnswer = noAnswer || r == 1;
    failed << name + QStringLiteral(" (") +
                  FailureReason(r == 1 ? 0 : r, responseBody(), responseStatusText()) + QStringLiteral(")");
  };

  // Retrieval always works with the Retrieval tab's sign-in, whichever tab is on screen.
  api::restoreSignIn(*this); // the sign-in of an earlier run, if kept
  QString &flow = Token_Array[0][0];
  auto abort = [this](const char *line) {
    addLine(QString::fromLatin1(line));
    addLine(QStringLiteral("Operation Aborted"));
  };
  // Logs in as far as the flow state requires; false when a step failed (the run stops).
  auto login = [&]() {
    if (flow == "0") {
      busy.step(QStringLiteral("Signing in to HMRC…"));
      if (Step1_GetCode(kReadScope) != 0) {
        abort("Step1 failed");
        return false;
      }
    }
    if (flow == "1") {
      busy.step(QStringLiteral("Getting an access token…"));
      if (Step2_GetToken(kReadScope) != 0) {
        abort("Step2 failed");
        return false;
      }
    }
    return true;
  };
  auto obligations = [&]() {
    busy.step(QStringLiteral("Retrieving obligations…"));
    return Step3_VAT_Obligations(kReadScope);
  };

  if (!login()) return;

  if (flow == "2") {
    ++callsMade;
    int r = obligations();
    if (r != 0) {
      abort("Step3 Get Obligations Failed");
      if (r == 401 && !BusyRun::stopRequested(*this)) {
        addLine(QStringLiteral("Trying to Refresh Token"));
        busy.step(QStringLiteral("Refreshing the access token…"));
        if (Step2_RefreshToken(kReadScope) == 0) r = obligations();
        else if (session().signInUnanswered()) return; // the sign-in stays; told by the renewal
        if (r != 0) {
          flow = QStringLiteral("0");
          if (!login()) return;
          if (flow == "2" && (r = obligations()) != 0) abort("Step3 Get Obligations Failed");
        }
      }
      if (r != 0) noteFailure(QStringLiteral("obligations"), r);
    }
  }

  // The obligations are in: the user may act on them (select, menu, Submit) while the other calls
  // go on; a command that needs HMRC waits for the call in flight and runs before the next one.
  busy.openInput();
  busy.runDeferred();
  // Stop ends the run where it is: no further call is made.
  if (BusyRun::stopRequested(*this)) {
    addLine(QStringLiteral("Operation Aborted"));
    reportStatus(QStringLiteral("Retrieval stopped by the user"));
    return;
  }
  if (currentTab() == 0) setLoginPanel(flow == "2" ? QStringLiteral("Logged On") : QStringLiteral("Logged Off"));
  if (flow == "2") {
    busy.step(QStringLiteral("Retrieving liabilities…"));
    ++callsMade;
    if (const int r = Step3_VAT_Liabilitites(kReadScope); r != 0) {
      abort("Step3 Get Liabilities Failed");
      noteFailure(QStringLiteral("liabilities"), r);
    }
    busy.runDeferred();
  }
  if (flow == "2" && !BusyRun::stopRequested(*this)) {
    busy.step(QStringLiteral("Retrieving payments…"));
    ++callsMade;
    if (const int r = Step3_VAT_Payments(kReadScope); r != 0) {
      abort("Step3 Get Payments Failed");
      noteFailure(QStringLiteral("payments"), r);
    }
    busy.runDeferred();
  }
  // Penalties and registration facts, when the settings include them and HMRC is answering.
  AccountView *account = AccountView::of(*this);
  if (flow == "2" && account && account->includedInRetrieval() && !BusyRun::stopRequested(*this) && !noAnswer) {
    busy.step(QStringLiteral("Retrieving penalties…"));
    account->retrieveInRun();
    busy.runDeferred();
  }
  if (BusyRun::stopRequested(*this)) {
    addLine(QStringLiteral("Operation Aborted"));
    reportStatus(QStringLiteral("Retrieval stopped by the user"));
  } else if (failed.size() > 1) {
    // One failure is told by its own call; several would leave only the last one on the panel.
    const QString summary = QStringLiteral("%1 of %2 calls failed: %3 - see Terminal")
                                .arg(failed.size())
                                .arg(callsMade)
                                .arg(failed.join(QStringLiteral(", ")));
    addLine(summary);
    reportStatus(summary);
  }
  for (QAction *a : {Expand1, Expand2, Expand3}) a->setChecked(false);
  if (flow == "2") ReportSettledFilings(*this);
}

// ---------------------------------------------------------------- expand items

void TForm2::ExpandTree(QTreeWidget *Tree, int Level, bool dir) {
  if (!Tree || Tree->topLevelItemCount() == 0) return;
  auto depth = [](const QTreeWidgetItem *i) {
    int d = 0;
    for (const QTreeWidgetItem *p = i->parent(); p; p = p->parent()) ++d;
    return d;
  };
  std::function<void(QTreeWidgetItem *)> collapseAll = [&](QTreeWidgetItem *i) {
    i->setExpanded(false);
    for (int c = 0; c < i->childCount(); ++c) collapseAll(i->child(c));
  };
  for (QTreeWidgetItemIterator it(Tree); *it; ++it) {
    if (depth(*it) != Level) continue;
    if (dir) {
      (*it)->setExpanded(true);
      ExpandParents(*it);
    } else {
      collapseAll(*it);
    }
  }
}

namespace {
void toggleExpand(TForm2 &w, QTreeWidget *tree, QAction *item) {
  // The item is checkable, so Qt has already flipped its mark: the mark before the click decides.
  const bool wasChecked = !item->isChecked();
  if (!wasChecked) {
    w.ExpandTree(tree, 1, true);
    item->setChecked(true);
  } else {
    w.ExpandTree(tree, 0, false);
    item->setChecked(false);
  }
}
} // namespace

void TForm2::Expand1Click() { toggleExpand(*this, FObligation, Expand1); }
void TForm2::Expand2Click() { toggleExpand(*this, Liabilities, Expand2); }
void TForm2::Expand3Click() { toggleExpand(*this, Payments, Expand3); }

void TForm2::FObligationClick() {
  try {
    Set_Buttons(Token_Array[0][0] == "2");
  } catch (...) {
    // a click never fails visibly
  }
}
