// Obligations: the call, the obligations tree and table, the date-range pickers and the shared
// tree helpers.
#include "app/api/Obligations.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "app/MTD.h"
#include "app/api/ApiSupport.h"
#include "app/StateImages.h"
#include "utils/InputGate.h"
#include "utils/utils.h"

namespace {
const QString kObligationsDiag = QStringLiteral("Step3_VAT_Obligations - $404");
const char *const kBusyProperty = "neldBusyRun";
const char *const kStopProperty = "neldStopRequested";

void addNode(QTreeWidgetItem *parent, const ResultNode &node) {
  auto *item = new QTreeWidgetItem(parent, QStringList{node.text});
  if (node.stateImage >= 0) SetStateImage(item, node.stateImage);
  for (const ResultNode &c : node.children) addNode(item, c);
}

// Repainting of a tree suspended while it is rebuilt.
struct NoRepaint {
  QTreeWidget *tree;
  explicit NoRepaint(QTreeWidget *t) : tree(t) { tree->setUpdatesEnabled(false); }
  ~NoRepaint() { tree->setUpdatesEnabled(true); }
};
} // namespace

int AbsoluteIndex(const QTreeWidgetItem *item) {
  if (!item || !item->treeWidget()) return -1;
  int index = 0;
  for (QTreeWidgetItemIterator it(item->treeWidget()); *it; ++it, ++index)
    if (*it == item) return index;
  return -1;
}

int SelectedObligationRow(const TForm2 &form) {
  const QTreeWidgetItem *item = form.FObligation->currentItem();
  if (!item || !item->isSelected()) return -1;
  const int row = AbsoluteIndex(item);
  return row >= 0 && row < int(form.FObligation_Array.size()) ? row : -1;
}

void ExpandParents(QTreeWidgetItem *node) {
  for (QTreeWidgetItem *p = node ? node->parent() : nullptr; p; p = p->parent())
    if (!p->isExpanded()) p->setExpanded(true);
}

void FillTree(QTreeWidget *tree, const std::vector<ResultNode> &nodes) {
  tree->clear();
  // The items are built whole before the tree takes them in one insertion: added one at a time,
  // each insertion told the view and the cost grew faster than the number of obligations.
  QList<QTreeWidgetItem *> items;
  items.reserve(qsizetype(nodes.size()));
  for (const ResultNode &n : nodes) {
    auto *item = new QTreeWidgetItem(QStringList{n.text});
    if (n.stateImage >= 0) SetStateImage(item, n.stateImage);
    for (const ResultNode &c : n.children) addNode(item, c);
    items << item;
  }
  tree->addTopLevelItems(items);
}

void FillHintNodes(QTreeWidget *tree, const QString &first) {
  tree->clear();
  for (const QString &t : {first, QStringLiteral("Right Click to Select Options"), QStringLiteral("or Drag N Drop Spreadsheet")})
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{t}));
}

// ---------------------------------------------------------------- failures

void ReportUnreadableAnswer(TForm2 &form, const QString &what, const QString &details) {
  form.addLine(QStringLiteral("HMRC sent an answer this program cannot read: ") + what + QStringLiteral(" - ") + details);
  form.setMessagePanel(QStringLiteral("HMRC sent an answer this program cannot read: ") + what);
  form.saveStatus();
}

QString CheckRetrievalRange(TForm2 &form) {
  const QDate today = form.clock().now().date();
  if (form.To_Date1->date() > today) form.To_Date1->setDate(today);
  if (form.From_Date1->date() > today) form.From_Date1->setDate(today);
  const QDate from = form.From_Date1->date(), to = form.To_Date1->date();
  const QString shown = QStringLiteral("dd-MM-yyyy");
  if (from > to)
    return QStringLiteral("The From date (%1) is after the To date (%2): set From on or before To and retrieve again")
        .arg(from.toString(shown), to.toString(shown));
  if (from.daysTo(to) > 366)
    return QStringLiteral("The date range %1 to %2 is %3 days long: HMRC accepts at most 366 days, so move From "
                          "or To closer together and retrieve again")
        .arg(from.toString(shown), to.toString(shown))
        .arg(from.daysTo(to));
  return {};
}

// ---------------------------------------------------------------- BusyRun

BusyRun *BusyRun::current_ = nullptr;

BusyRun::BusyRun(TForm2 &form, const QString &note) : form_(form), note_(note), outer_(current_) {
  current_ = this;
  form_.setProperty(kBusyProperty, true);
  form_.setProperty(kStopProperty, false);
  form_.beginBusy(note);
  qApp->installEventFilter(this);
  api::ShowStopButton(form_, false); // Stop stays for the whole run, between calls too
}

BusyRun::~BusyRun() {
  open_ = false;
  // Input that reached the queue while a step blocked (a spreadsheet call, a sign-in step) is
  // taken now and dropped, so that nothing of it starts a command once the run is over.
  {
    InputGate gate;
    QCoreApplication::processEvents();
  }
  qApp->removeEventFilter(this);
  // A Stop ends this run only: the next one (a filing among them) starts unstopped.
  form_.setProperty(kStopProperty, false);
  form_.setProperty(kBusyProperty, false);
  form_.endBusy();
  api::ShowStopButton(form_, false);
  current_ = outer_;
  // Commands given during the last call were promised to run: they run now, the run being over.
  while (!deferred_.empty()) {
    const auto command = std::move(deferred_.front().second);
    deferred_.pop_front();
    command();
  }
}

void BusyRun::step(const QString &note) {
  note_ = note;
  form_.BusyNote->setText(note);
  form_.BusyNote->repaint();
}

void BusyRun::showNote(const QString &suffix) {
  const QString text = note_ + suffix;
  if (form_.BusyNote->text() != text) form_.BusyNote->setText(text);
}

void BusyRun::openInput() {
  open_ = true;
  // The pointer with an hourglass: the window takes input while work goes on behind it.
  if (QApplication::overrideCursor()) QApplication::changeOverrideCursor(Qt::BusyCursor);
}

void BusyRun::runDeferred() {
  while (!deferred_.empty()) {
    const auto command = std::move(deferred_.front().second);
    deferred_.pop_front();
    // The command runs as if no run were in progress (it may start its own); the run resumes after.
    suspended_ = true;
    form_.setProperty(kBusyProperty, false);
    qApp->removeEventFilter(this);
    if (QApplication::overrideCursor()) QApplication::changeOverrideCursor(Qt::ArrowCursor);
    command();
    if (QApplication::overrideCursor()) QApplication::changeOverrideCursor(open_ ? Qt::BusyCursor : Qt::WaitCursor);
    qApp->installEventFilter(this);
    form_.setProperty(kBusyProperty, true);
    suspended_ = false;
    step(note_);
    api::ShowStopButton(form_, false);
  }
}

bool BusyRun::running(const TForm2 &form) { return form.property(kBusyProperty).toBool(); }
void BusyRun::requestStop(TForm2 &form) { form.setProperty(kStopProperty, true); }
bool BusyRun::stopRequested(const TForm2 &form) {
  return form.property(kStopProperty).toBool() || form.closeRequested();
}

bool BusyRun::openFor(QObject *receiver) const {
  auto *w = qobject_cast<QWidget *>(receiver);
  if (!w || !inputOpen()) return false;
  // The retrieval trees' own menus are windows of their own.
  for (const QMenu *menu : {form_.PopupMenu1, form_.PopupMenu4, form_.PopupMenu5, form_.PopupMenu7})
    if (menu && w == menu) return true;
  const QWidget *open[] = {form_.FObligation, form_.Liabilities, form_.Payments, form_.Memo1,
                           form_.PageControl1 ? form_.PageControl1->tabBar() : nullptr,
                           form_.ToolBar1 ? form_.ToolBar1->widgetForAction(form_.Submit_sb) : nullptr};
  for (const QWidget *o : open)
    if (o && (w == o || o->isAncestorOf(w))) return true;
  return false;
}

bool BusyRun::takesInput(QObject *receiver) {
  if (receiver->objectName() == QLatin1String("StopButton")) return true;
  return current_ && current_->openFor(receiver);
}

bool BusyRun::defer(TForm2 &form, const QString &what, std::function<void()> command) {
  BusyRun *run = current_;
  if (!run || &run->form_ != &form || !run->inputOpen()) return false;
  run->deferred_.emplace_back(what, std::move(command));
  run->showNote(QStringLiteral(" (%1 follows once HMRC has answered)").arg(what));
  return true;
}

void BusyRun::noteDropped(QObject *receiver, QEvent *event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::ContextMenu &&
      type != QEvent::Shortcut)
    return;
  BusyRun *run = current_;
  auto *w = qobject_cast<QWidget *>(receiver);
  if (!run || run->suspended_ || (w && w->window() != &run->form_ && type != QEvent::Shortcut)) return;
  run->showNote(run->open_ ? QStringLiteral(" (only the retrieval trees take input until the run ends; Stop ends it)")
                           : QStringLiteral(" (input ignored until HMRC has answered; Stop ends the run)"));
}

void BusyRun::noteRefused(TForm2 &form, const QString &what) {
  BusyRun *run = current_;
  if (!run || &run->form_ != &form) return;
  run->showNote(QStringLiteral(" (%1 not started: a run is in progress; Stop ends it)").arg(what));
}

bool BusyRun::eventFilter(QObject *watched, QEvent *event) {
  bool drop = false;
  switch (event->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::ContextMenu:
  case QEvent::Wheel:
  case QEvent::DragEnter:
  case QEvent::Drop: {
    // Only input meant for the main window is held back; the run's own dialogs are other windows.
    auto *w = qobject_cast<QWidget *>(watched);
    drop = w && w->window() == &form_ && !takesInput(w);
    break;
  }
  case QEvent::Shortcut:
    drop = QApplication::activeWindow() == &form_;
    break;
  default:
    break;
  }
  if (drop) noteDropped(watched, event);
  return drop;
}

// ---------------------------------------------------------------- obligations call

int TForm2::Step3_VAT_Obligations(const QString &) {
  reportStatus(QString());
  ObligationsResult result;
  {
    api::BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
    result = session().obligations(From_Date1->date(), To_Date1->date(), ComboBox1->currentText(), kObligationRows);
  }
  const int status = result.status;

  NoRepaint hold(FObligation);
  FObligation->clear();
  const QString unreadable = result.unreadable;
  if (result.ok()) {
    const ObligationsView &view = result.view;
    FillTree(FObligation, view.nodes);
    for (size_t r = 0; r < view.rows.size(); ++r) FObligation_Array[r] = view.rows[r];
    Set_Buttons(true);
    QString text = QStringLiteral(" Retrieve VAT Obligations Success");
    if (view.leftOut > 0) {
      const QString note = QStringLiteral("%1 obligation(s) not shown: the obligation table holds %2 rows")
                               .arg(view.leftOut)
                               .arg(kObligationRows);
      addLine(note);
      text += QStringLiteral(" (") + note + QStringLiteral(")");
    }
    setMessagePanel(text);
    diag(kObligationsDiag, QStringLiteral("01 - Retrieve VAT Obligations Success"));
    saveStatus();
    return 0;
  }

  for (int r = 0; r <= 100; ++r) FObligation_Array[r].fill(QString());
  Set_Buttons(false);
  FillHintNodes(FObligation, QStringLiteral("Retrieve VAT Obligations"));
  if (!unreadable.isEmpty()) {
    ReportUnreadableAnswer(*this, QStringLiteral("obligations"), unreadable);
    diag(kObligationsDiag, QStringLiteral("02 - Retrieve VAT obligations failed unreadable answer"));
    return kUnreadableAnswer;
  }
  const QString statusText = responseStatusText();
  addLine(statusText + QLatin1Char(' ') + QString::number(status));
  const QString said = AuthorityMessage(responseBody());
  setMessagePanel(QStringLiteral(" Retrieve VAT obligations failed - ") + statusText +
                  (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
  // A client who has not authorised the agent, or a sign-in of another business: what to do.
  if (!result.notAuthorised.isEmpty()) {
    addLine(result.notAuthorised);
    setMessagePanel(result.notAuthorised);
  }
  diag(kObligationsDiag, QStringLiteral("02 - Retrieve VAT obligations failed ") + statusText);
  saveStatus();
  return status == 0 ? 1 : status;
}

// ---------------------------------------------------------------- date-range pickers

void TForm2::To_Date1Exit() {
  const QDate today = clock().now().date();
  if (To_Date1->date() > today) To_Date1->setDate(today);
  if (From_Date1->date() > To_Date1->date()) From_Date1->setDate(To_Date1->date());
}

void TForm2::From_Date1Exit() {
  const QDate today = clock().now().date();
  if (From_Date1->date() > today) From_Date1->setDate(today);
  if (To_Date1->date() < From_Date1->date()) To_Date1->setDate(From_Date1->date());
}
