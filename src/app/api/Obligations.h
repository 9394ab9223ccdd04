// Helpers of the retrieval trees shared by the retrieval, view, submit and reminder commands.
#pragma once
#include <QObject>
#include <QString>
#include <vector>

#include "api/core/ObligationsModel.h"
#include "engine/VatSession.h" // kUnreadableAnswer, AuthorityMessage, FailureReason

class QTreeWidget;
class QTreeWidgetItem;
class TForm2;

// Position of the item when every node of its tree, collapsed or not, is counted from the top in
// display order, starting at 0; -1 for no item.
int AbsoluteIndex(const QTreeWidgetItem *item);
// Row of the obligation table under the obligations tree's selected node; -1 when nothing is
// selected or the row lies outside the table.
int SelectedObligationRow(const TForm2 &form);
// Expands every collapsed ancestor of the node.
void ExpandParents(QTreeWidgetItem *node);
// Replaces the tree's content by the given nodes (with their state images).
void FillTree(QTreeWidget *tree, const std::vector<ResultNode> &nodes);
// The three hint nodes of an empty tree: first, "Right Click to Select Options", "or Drag N Drop Spreadsheet".
void FillHintNodes(QTreeWidget *tree, const QString &first);

// ---- failures the user reads
// An answer that arrived but cannot be read (not JSON, a member missing, an amount that is not a
// number): the details go to the terminal and the message panel says what failed in plain words.
void ReportUnreadableAnswer(TForm2 &form, const QString &what, const QString &details);
// The date range of the Retrieval tab as a run is about to send it: dates after today are brought
// back to today (as leaving the pickers does); a reversed range or one over 366 days gives the
// message that says what to change (empty when the range can be sent).
QString CheckRetrievalRange(TForm2 &form);

// While a run talks to the authority: a busy cursor and a note of the step in the status bar, and
// no input reaches the main window except the Stop button (dialogs of the run, such as the sign-in
// window, still take theirs); input meanwhile is dropped, never replayed. Repainting goes on. A second run started meanwhile is refused by running().
class BusyRun : public QObject {
public:
  BusyRun(TForm2 &form, const QString &note);
  ~BusyRun() override;
  void step(const QString &note); // a new note for the step in progress
  static bool running(const TForm2 &form);
  // The user pressed Stop: the run makes no further call.
  static void requestStop(TForm2 &form);
  static bool stopRequested(const TForm2 &form);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  TForm2 &form_;
};
