// Helpers of the retrieval trees shared by the retrieval, view, submit and reminder commands.
#pragma once
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <utility>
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

// While a run talks to the authority: a busy cursor and a note of the step in the status bar, the
// Stop button for the whole run, and no input reaches the main window except the Stop button
// (dialogs of the run, such as the sign-in window, still take theirs); input meanwhile is dropped,
// never replayed, and the note says so. Once what the run shows is finished (openInput), the
// retrieval trees, their menus, the tab bar and the terminal take input while the rest of the run
// goes on; a command that needs HMRC given meanwhile (defer) runs as soon as the call in flight is
// answered, before the next call. Repainting goes on. A second run started meanwhile is refused by
// running().
class BusyRun : public QObject {
public:
  BusyRun(TForm2 &form, const QString &note);
  ~BusyRun() override;
  void step(const QString &note); // a new note for the step in progress
  // What the run has shown so far takes input from now on (see above).
  void openInput();
  bool inputOpen() const { return open_ && !suspended_; }
  // Runs the commands deferred while a call was in flight; called between the run's calls (the
  // commands left at the end run once the run is over).
  void runDeferred();
  static bool running(const TForm2 &form);
  // The user pressed Stop: the run makes no further call.
  static void requestStop(TForm2 &form);
  static bool stopRequested(const TForm2 &form);
  // Whether input for `receiver` goes through now (the Stop button always; the open run's trees,
  // menus, tab bar and terminal).
  static bool takesInput(QObject *receiver);
  // A command (named `what` for the note) given while a run with open input waits on a call: it
  // is queued to run once the call is answered, and true is returned. False when no run is open
  // (the caller runs it at once).
  static bool defer(TForm2 &form, const QString &what, std::function<void()> command);
  // Input the run dropped (from its own filter or a wait's InputGate): the busy note tells that it
  // was ignored, so that a dropped click never looks like one that worked.
  static void noteDropped(QObject *receiver, QEvent *event);
  // A command refused because a run is in progress: the note tells so.
  static void noteRefused(TForm2 &form, const QString &what);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool openFor(QObject *receiver) const;
  void showNote(const QString &suffix);
  TForm2 &form_;
  QString note_;
  bool open_ = false;
  bool suspended_ = false; // a deferred command runs: the run neither filters nor defers
  std::deque<std::pair<QString, std::function<void()>>> deferred_;
  BusyRun *outer_ = nullptr;
  static BusyRun *current_;
};
