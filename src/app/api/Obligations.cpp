// Obligations: the call, the obligations tree and table, the date-range pickers and the shared
// tree helpers.
#include "app/api/Obligations.h"

#include <QApplication>
#include <QEvent>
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

BusyRun::BusyRun(TForm2 &form, const QString &note) : form_(form) {
  form_.setProperty(kBusyProperty, true);
  form_.setProperty(kStopProperty, false);
  form_.beginBusy(note);
  qApp->installEventFilter(this);
}

BusyRun::~BusyRun() {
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
}

void BusyRun::step(const QString &note) {
  form_.BusyNote->setText(note);
  form_.BusyNote->repaint();
}

bool BusyRun::running(const TForm2 &form) { return form.property(kBusyProperty).toBool(); }
void BusyRun::requestStop(TForm2 &form) { form.setProperty(kStopProperty, true); }
bool BusyRun::stopRequested(const TForm2 &form) {
  return form.property(kStopProperty).toBool() || form.closeRequested();
}

bool BusyRun::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::ContextMenu:
  case QEvent::DragEnter:
  case QEvent::Drop: {
    // Only input meant for the main window is held back; the run's own dialogs are other windows.
    auto *w = qobject_cast<QWidget *>(watched);
    if (w && w->objectName() == QLatin1String("StopButton")) return false;
    return w && w->window() == &form_;
  }
  case QEvent::Shortcut:
    return QApplication::activeWindow() == &form_;
  default:
    return false;
  }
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
