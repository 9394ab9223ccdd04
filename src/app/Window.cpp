// Wiring of the window's controls to their handlers, status-bar helpers and window events.
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <exception>

#include "app/MTD.h"
#include "app/NeldApplication.h"
#include "app/api/Obligations.h"
#include "app/spreadsheet/WorkbookStore.h"
#include "utils/utils.h"

namespace {
// Runs a handler so that an exception it lets escape ends in the error hook, as for any event.
template <class F> auto guarded(TForm2 *w, F f) {
  return [w, f]() {
    try {
      f();
    } catch (const std::exception &e) {
      w->ApplicationEvents1Exception(w, QString::fromUtf8(e.what()));
    } catch (...) {
      w->ApplicationEvents1Exception(w, QStringLiteral("Unknown error"));
    }
  };
}

// Keeps the three retrieval trees in thirds of the window whenever their splitter is laid out.
class SplitterThirds : public QObject {
public:
  SplitterThirds(QSplitter *s, TForm2 *window) : QObject(s), s_(s), w_(window) {}
  bool eventFilter(QObject *o, QEvent *e) override {
    if (o == s_ && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) w_->FormResize();
    return false;
  }

private:
  QSplitter *s_;
  TForm2 *w_;
};
} // namespace

void TForm2::wireHandlers() {
  auto on = [this](QAction *a, auto method) { connect(a, &QAction::triggered, this, guarded(this, [this, method] { (this->*method)(); })); };
  // Given while a run's later calls are on their way, these wait for the call in flight (they use
  // the session, or open the Submit tab) and run before the next call (app/api/Obligations.h).
  auto afterCall = [this](QAction *a, auto method) {
    const auto run = guarded(this, [this, method] { (this->*method)(); });
    connect(a, &QAction::triggered, this, [this, a, run] {
      if (!BusyRun::defer(*this, a->text().remove(QLatin1Char('&')), run)) run();
    });
  };
  on(ExitPB, &TForm2::ExitPBClick);
  on(Reset_sb, &TForm2::Reset_sbClick);
  on(Retrieve_sb, &TForm2::Retrieve_sbClick);
  afterCall(Submit_sb, &TForm2::Submit_sbClick);
  on(Import_sb, &TForm2::Import_sbClick);
  on(MapWorkbook_sb, &TForm2::MapWorkbook_sbClick);
  on(Clear_sb, &TForm2::Clear_sbClick);
  on(Print_sb, &TForm2::Print_sbClick);
  on(Save_sb, &TForm2::Save_sbClick);
  on(HMRC_sb, &TForm2::HMRC_sbClick);
  on(Header_pb, &TForm2::Header_pbClick);
  on(create_sb, &TForm2::create_sbClick);
  on(Export_sb, &TForm2::Export_sbClick);
  on(Refresh_sb, &TForm2::Refresh_sbClick);
  on(About_PB, &TForm2::About_PBClick);
  on(Retrieve1, &TForm2::Retrieve1Click);
  on(Retrieve2, &TForm2::Retrieve2Click);
  on(Retrieve3, &TForm2::Retrieve3Click);
  afterCall(ViewVATReturnPB, &TForm2::ViewVATReturnPBClick);
  afterCall(SubmitVATPB, &TForm2::SubmitVATPBClick);
  afterCall(OutlookPB, &TForm2::OutlookPBClick);
  on(Expand1, &TForm2::Expand1Click);
  on(Expand2, &TForm2::Expand2Click);
  on(Expand3, &TForm2::Expand3Click);
  on(Clear1, &TForm2::Clear1Click);
  on(CopyAll1, &TForm2::CopyAll1Click);
  on(Copy1, &TForm2::Copy1Click);
  on(FPH1, &TForm2::FPH1Click);
  on(ShowTokens1, &TForm2::ShowTokens1Click);
  connect(Submit_pb, &QPushButton::clicked, this, guarded(this, [this] { Submit_sbClick(); }));

  // The user's tab choice runs the tab rules; tabs selected by the program go through selectTab.
  connect(PageControl1, &QTabWidget::currentChanged, this, guarded(this, [this] {
            if (!programTabChange_) PageControl1Change();
          }));

  for (int i = 0; i < 9; ++i)
    connect(Box[i], &QLineEdit::editingFinished, this, guarded(this, [this, i] { BoxExit(i); }));
  connect(Settings_VAT, &QLineEdit::textChanged, this, guarded(this, [this] { Settings_VATChange(); }));
  connect(Settings_UserType, &QComboBox::currentIndexChanged, this, guarded(this, [this] { Settings_UserTypeChange(); }));
  connect(Clients_pb, &QPushButton::clicked, this, guarded(this, [this] { Clients_pbClick(); }));
  connect(From_Date1, &QDateEdit::editingFinished, this, guarded(this, [this] { From_Date1Exit(); }));
  connect(To_Date1, &QDateEdit::editingFinished, this, guarded(this, [this] { To_Date1Exit(); }));
  connect(FObligation, &QTreeWidget::itemClicked, this, guarded(this, [this] { FObligationClick(); }));
  // Chosen with the arrow keys as well as with the mouse.
  connect(FObligation, &QTreeWidget::currentItemChanged, this, guarded(this, [this] {
            if (FObligation->currentItem() && FObligation->hasFocus()) FObligationClick();
          }));

  auto menuFor = [this](QTreeWidget *tree, QMenu *menu) {
    connect(tree, &QWidget::customContextMenuRequested, this, [tree, menu](const QPoint &pos) {
      if (QTreeWidgetItem *item = tree->itemAt(pos)) tree->setCurrentItem(item);
      menu->popup(tree->viewport()->mapToGlobal(pos));
    });
  };
  menuFor(FObligation, PopupMenu1);
  menuFor(Liabilities, PopupMenu4);
  menuFor(Payments, PopupMenu5);
  connect(Memo1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { PopupMenu7->popup(Memo1->viewport()->mapToGlobal(pos)); });

  connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
    if (Memo1->document()->isEmpty()) memoHasLine_ = false;
  });
  RetrievalSplitter->installEventFilter(new SplitterThirds(RetrievalSplitter, this));
}

QString TForm2::messagePanel() const { return StatusPanel[2]->text(); }
void TForm2::setMessagePanel(const QString &text) {
  StatusPanel[2]->setText(text);
  StatusPanel[2]->setToolTip(text.trimmed()); // the whole text when the panel is too narrow for it
}
QString TForm2::loginPanel() const { return StatusPanel[1]->text(); }
void TForm2::setLoginPanel(const QString &text) {
  StatusPanel[1]->setText(text);
  // The Submit tab's sign-in is filing's own: right after signing in to retrieve it still reads
  // "Logged Off", and says why.
  const bool retrievalOnly = text == QLatin1String("Logged Off") && currentTab() == 1 && Token_Array[0][0] == QLatin1String("2");
  const QString why = retrievalOnly ? QStringLiteral("Signed in to retrieve. Filing asks HMRC for its own permission "
                                                     "when you press Submit Return.")
                                    : QString();
  StatusPanel[1]->setToolTip(why);
  StatusPanel[1]->setAccessibleDescription(why.isEmpty() ? QStringLiteral("Login state") : QStringLiteral("Login state. ") + why);
}
void TForm2::saveStatus() {
  const int t = currentTab();
  if (t >= 0 && t < 6) Status_Array[t] = messagePanel();
}
void TForm2::reportStatus(const QString &text) {
  setMessagePanel(text);
  saveStatus();
}
int TForm2::currentTab() const { return PageControl1->currentIndex(); }

void TForm2::selectTab(int index) {
  programTabChange_ = true;
  PageControl1->setCurrentIndex(index);
  programTabChange_ = false;
}

void TForm2::beginBusy(const QString &note) {
  if (busyDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  busyNotes_.push_back(BusyNote->text()); // the note of the step this one runs in
  BusyNote->setText(note);
  BusyNote->repaint();
}

void TForm2::endBusy() {
  if (busyDepth_ == 0) return;
  const QString outer = busyNotes_.isEmpty() ? QString() : busyNotes_.takeLast();
  if (--busyDepth_ == 0) {
    QApplication::restoreOverrideCursor();
    BusyNote->clear();
    busyNotes_.clear();
    closeWhenIdle();
  } else {
    // A call inside a longer step is over: the step's own note is shown again.
    BusyNote->setText(outer);
  }
}

void TForm2::addLine(const QString &line) {
  // An empty document cannot show that it holds one empty line, so that is remembered apart.
  QTextCursor c(Memo1->document());
  c.movePosition(QTextCursor::End);
  const bool newLine = !Memo1->document()->isEmpty() || memoHasLine_;
  c.insertText(newLine ? QChar('\n') + line : line);
  memoHasLine_ = true;
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm2::diag(const QString &prefix, const QString &message) {
  if (!Debug) return;
  try {
    WriteDiagLog(prefix + message);
  } catch (const std::exception &e) {
    // Reported once through the error hook; later failures stay quiet so nothing loops.
    // During start-up the terminal is emptied later on, so the report waits for its end.
    if (!diagFailed_) {
      diagFailed_ = true;
      diagFailure_ = QString::fromUtf8(e.what());
      if (!starting_) ApplicationEvents1Exception(this, diagFailure_);
    }
  }
}

void TForm2::closeEvent(QCloseEvent *event) {
  // A close asked for while a run is in progress stops the run before its next call and closes
  // when it has ended. A call that may be abandoned is; a filing in flight is waited for (or its
  // time-out), so that its answer is journalled, shown and written before the program ends.
  if (runInProgress() || property("neld-closing").toBool()) {
    closePending_ = true;
    if (runInProgress()) stopForClose();
    event->ignore();
    return;
  }
  setProperty("neld-closing", true);
  closePending_ = false;
  bool allow = false;
  try {
    allow = FormCloseQuery();
  } catch (const std::exception &e) {
    ApplicationEvents1Exception(this, QString::fromUtf8(e.what()));
  }
  if (!allow && unattended_) {
    addLine(QStringLiteral("The workbook could not be written; closing anyway, as the system asked."));
    allow = true;
  }
  if (!allow) {
    setProperty("neld-closing", false);
    closePending_ = false; // the user keeps the window: later runs are not stopped
    setProperty("neld-stopping", false);
    event->ignore();
    return;
  }
  FormClose();
  endOwnSpreadsheet(*this);
  event->accept();
}

void TForm2::FormResize() {
  // Obligations and payments take a third of the window's outer width each; liabilities the rest.
  const int third = frameGeometry().width() / 3;
  // the room the splitter gives its panels: its width less the two handles
  const int total = RetrievalSplitter->width() - 2 * RetrievalSplitter->handleWidth();
  RetrievalSplitter->setSizes({third, std::max(0, total - 2 * third), third});
}

void TForm2::resizeEvent(QResizeEvent *event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TForm2::changeEvent(QEvent *event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}
