// Construction of the main window: toolbar, the six tabs, status bar, menus.
#include "app/MTD.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "app/AccessibleNames.h"
#include "app/Desktop.h"
#include "app/SettingsDialog.h"
#include "app/StateImages.h"
#include "app/api/AccountView.h"
#include "engine/TokenStore.h"
#include "app/api/Obligations.h"
#include "utils/InputGate.h"
#include "utils/utils.h"

const char *const kBoxLabels[9] = {
    "VAT due in this period on sales and other outputs (Box 1):",
    "VAT due in this period on acquisitions from other EC Member States (Box 2):",
    "Total VAT Due (Box 3):",
    "VAT reclaimed in this period on purchases and other inputs, (including acquisitions from the EC) (Box 4):",
    "Net VAT Due (Box 5):",
    "Total value of sales and all other outputs excluding any VAT. Include your box 8 figure (Box 6):",
    "Total value of purchases and all other inputs excluding any VAT. Include your box 9 figure (Box 7):",
    "Total value of all supplies of goods and related costs, excluding any VAT, to other EC Member States (Box 8):",
    "Total value of all acquisitions of goods and related costs, excluding any VAT, from other EC Member States (Box 9):",
};


namespace {
QAction *makeAction(QObject *parent, const char *name, const QString &hint, const QIcon &icon) {
  auto *a = new QAction(icon, hint.isEmpty() ? QString::fromLatin1(name) : hint, parent);
  a->setObjectName(QString::fromLatin1(name));
  a->setToolTip(hint);
  a->setStatusTip(hint);
  return a;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, bool readOnly = false) {
  auto *e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(readOnly);
  return e;
}

QLabel *makeLabel(const QString &text, QWidget *buddy) {
  auto *l = new QLabel(text);
  l->setBuddy(buddy);
  if (buddy) buddy->setAccessibleName(text.trimmed());
  return l;
}

void greyReadOnly(QLineEdit *e) {
  e->setReadOnly(true);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, e->palette().color(QPalette::Window));
  e->setPalette(p);
}
} // namespace

TForm2::TForm2(FormEnvironment env, QWidget *parent) : QMainWindow(parent), env_(std::move(env)) {
  if (!env_.clock) env_.clock = std::make_shared<Clock>();
  if (!env_.settings) env_.settings = std::make_shared<Settings>();
  FObligation_Array.resize(kObligationRows);
  UseAccessibleNamesOfComboBoxes();
  setObjectName("TForm2");
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(17);
  setFont(f);
  setAcceptDrops(true);
  buildUi();
  wireHandlers();
  setWindowTitle(QStringLiteral("Dedez EDOV EVU DEV Ozevadod Urevaduv  V") + GetAppVersion());
  resize(1056, 722);
  // Where it was last on this screen, when it fits there; else centred, and no larger than the screen.
  desktop::restoreWindowPlace(this, desktop::windowStateFile(settings().filePath()));
  desktop::installKeyboardMenus(this);
  desktop::keepReadOnlyReadable(this);
}

TForm2::~TForm2() { FormDestroy(); }

void TForm2::buildUi() {
  buildToolbar();
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setToolTip("Drag and Drop SpreadSheet to Retrieve Settings");
  auto *account = new AccountView(*this); // the Penalties tab and the registration facts
  // The form pages (the penalties' summaries and buttons among them) scroll on a small or scaled
  // screen instead of cutting their labels or widening the window; the retrieval trees and the
  // terminal scroll by themselves.
  PageControl1->addTab(buildRetrievalTab(), "Retrieval ");
  PageControl1->addTab(desktop::scrollable(buildSubmitTab()), "Submit VAT Return");
  PageControl1->addTab(desktop::scrollable(buildViewTab()), "View VAT Return");
  PageControl1->addTab(desktop::scrollable(buildSettingsTab()), "User Settings");
  PageControl1->addTab(buildTerminalTab(), "Terminal");
  QWidget *scenarios = buildTestScenarioTab();
  account->addScenarioSelectors(scenarios);
  PageControl1->addTab(desktop::scrollable(scenarios), "Gov-Test-Scenario ");
  PageControl1->setTabVisible(5, false);
  PageControl1->addTab(desktop::scrollable(account->buildPenaltiesTab()), "Penalties");
  // Screen readers name the page with its tab (the tab bar tells which tab is selected).
  PageControl1->setAccessibleName(QStringLiteral("Tabs"));
  for (int i = 0; i < PageControl1->count(); ++i) {
    PageControl1->widget(i)->setAccessibleName(PageControl1->tabText(i).trimmed());
    PageControl1->widget(i)->setAccessibleDescription(QStringLiteral("Tab %1 of the main window").arg(PageControl1->tabText(i).trimmed()));
  }
  setCentralWidget(PageControl1);

  auto *sb = new QStatusBar(this);
  sb->setObjectName("StatusBar1");
  setStatusBar(sb);
  const int widths[3] = {70, 120, 50};
  const char *names[3] = {"StatusPanel0", "StatusPanel1", "StatusPanel2"};
  for (int i = 0; i < 3; ++i) {
    StatusPanel[i] = new QLabel(sb);
    StatusPanel[i]->setObjectName(names[i]);
    StatusPanel[i]->setMinimumWidth(widths[i]);
    StatusPanel[i]->setFrameShape(QFrame::StyledPanel);
    StatusPanel[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sb->addWidget(StatusPanel[i], i == 2 ? 1 : 0);
  }
  StatusPanel[0]->setText(" Status");
  StatusPanel[1]->setText("Logged Off");
  // A label's accessible name is its shown text; what the panel is goes in the description.
  StatusPanel[1]->setAccessibleDescription("Login state");
  StatusPanel[2]->setAccessibleDescription("Message");
  // Shown for as long as sandbox mode is on, so a test filing is never taken for a live one.
  auto *sandbox = new QLabel(QStringLiteral("SANDBOX"), sb);
  sandbox->setObjectName("SandboxMark");
  sandbox->setAccessibleDescription("Mode");
  sandbox->setStyleSheet(QStringLiteral("QLabel { background: #c62828; color: white; font-weight: bold; padding: 0 6px; }"));
  sandbox->hide();
  sb->addPermanentWidget(sandbox);
  // The keyring's state while it stays locked (app/api/Keyring.cpp): kept until it changes.
  auto *keyring = new QLabel(sb);
  keyring->setObjectName("KeyringState");
  keyring->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; padding: 0 6px; }"));
  keyring->hide();
  sb->addPermanentWidget(keyring);
  BusyNote = new QLabel(sb);
  BusyNote->setObjectName("BusyNote");
  BusyNote->setAccessibleDescription("Work in progress");
  sb->addPermanentWidget(BusyNote);
  // Abandons a read-only call in progress; shown while a call runs (api/Frame.cpp).
  auto *stop = new QPushButton(QStringLiteral("Stop"), sb);
  stop->setObjectName("StopButton");
  stop->setAccessibleName("Stop");
  stop->setToolTip("Stop waiting for HMRC's answer");
  stop->hide();
  sb->addPermanentWidget(stop);
  // What still takes input while the program waits on the network: the Stop button, and during a
  // run what it has already shown (app/api/Obligations.h).
  InputGate::setAllowed([](QObject *o) { return BusyRun::takesInput(o); });
  InputGate::setOnDropped([](QObject *o, QEvent *e) { BusyRun::noteDropped(o, e); });
}

void TForm2::buildToolbar() {
  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, ToolBar1);
  QStyle *st = style();
  ExitPB = makeAction(this, "ExitPB", "Exit", st->standardIcon(QStyle::SP_DialogCloseButton));
  Reset_sb = makeAction(this, "Reset_sb", "Reset All", st->standardIcon(QStyle::SP_BrowserReload));
  Retrieve_sb = makeAction(this, "Retrieve_sb", "Retrieve Data From HMRC", st->standardIcon(QStyle::SP_ArrowDown));
  Submit_sb = makeAction(this, "Submit_sb", "Submit VAT Return", st->standardIcon(QStyle::SP_ArrowUp));
  Import_sb = makeAction(this, "Import_sb", "Import Settings From SpreadSheet", st->standardIcon(QStyle::SP_FileDialogStart));
  MapWorkbook_sb = makeAction(this, "MapWorkbook_sb", "Map Workbook…", st->standardIcon(QStyle::SP_FileDialogDetailedView));
  // Mapping a workbook reads its figures into the Submit tab: it is there whenever Import is.
  connect(Import_sb, &QAction::changed, MapWorkbook_sb, [this] { MapWorkbook_sb->setEnabled(Import_sb->isEnabled()); });
  Clear_sb = makeAction(this, "Clear_sb", "Clear VAT Submission", st->standardIcon(QStyle::SP_DialogResetButton));
  Print_sb = makeAction(this, "Print_sb", "Print", st->standardIcon(QStyle::SP_FileIcon));
  Save_sb = makeAction(this, "Save_sb", "Save Terminal Output", st->standardIcon(QStyle::SP_DialogSaveButton));
  HMRC_sb = makeAction(this, "HMRC_sb", "Toggle HMRC Development Mode", st->standardIcon(QStyle::SP_ComputerIcon));
  Header_pb = makeAction(this, "Header_pb", "Test Fraud Prevention Headers", st->standardIcon(QStyle::SP_MessageBoxWarning));
  create_sb = makeAction(this, "create_sb", "Crerate Test User", st->standardIcon(QStyle::SP_FileDialogNewFolder));
  Export_sb = makeAction(this, "Export_sb", "Export to SpreadSheet", st->standardIcon(QStyle::SP_FileDialogEnd));
  Refresh_sb = makeAction(this, "Refresh_sb", "Refresh Token", st->standardIcon(QStyle::SP_BrowserReload));
  Reset_sb->setIcon(st->standardIcon(QStyle::SP_TrashIcon)); // not the same arrows as "Refresh Token"
  About_PB = makeAction(this, "About_PB", QString(), st->standardIcon(QStyle::SP_MessageBoxInformation));
  About_PB->setText("About");

  ToolBar1->addAction(ExitPB);
  ToolBar1->addAction(Reset_sb);
  ToolBar1->addSeparator();
  ToolBar1->addAction(Retrieve_sb);
  ToolBar1->addSeparator();
  ToolBar1->addAction(Submit_sb);
  ToolBar1->addAction(Import_sb);
  ToolBar1->addAction(MapWorkbook_sb);
  ToolBar1->addAction(Clear_sb);
  ToolBar1->addSeparator();
  ToolBar1->addAction(Print_sb);
  ToolBar1->addAction(Save_sb);
  ToolBar1->addSeparator();
  ToolBar1->addAction(HMRC_sb);
  ToolBar1->addAction(Header_pb);
  ToolBar1->addAction(create_sb);
  ToolBar1->addAction(Export_sb);
  ToolBar1->addAction(Refresh_sb);
  ToolBar1->addSeparator();
  auto *spacer = new QWidget(ToolBar1);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ToolBar1->addWidget(spacer);
  ToolBar1->addAction(About_PB);

  // Every action has a key, shown in its hint; the buttons take part in the Tab order.
  const std::pair<QAction *, QKeySequence> keys[] = {
      {ExitPB, QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {Reset_sb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      {Retrieve_sb, QKeySequence(Qt::Key_F5)},
      {Submit_sb, QKeySequence(Qt::CTRL | Qt::Key_Return)},
      {Import_sb, QKeySequence(Qt::CTRL | Qt::Key_I)},
      {MapWorkbook_sb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M)},
      {Clear_sb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)},
      {Print_sb, QKeySequence(Qt::CTRL | Qt::Key_P)},
      {Save_sb, QKeySequence(Qt::CTRL | Qt::Key_S)},
      {HMRC_sb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
      {Header_pb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
      {create_sb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {Export_sb, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
      {Refresh_sb, QKeySequence(Qt::CTRL | Qt::Key_F5)},
      {About_PB, QKeySequence(Qt::Key_F1)},
  };
  for (const auto &[action, key] : keys) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    const QString hint = action->toolTip().isEmpty() ? action->text() : action->toolTip();
    action->setToolTip(QStringLiteral("%1 (%2)").arg(hint, key.toString(QKeySequence::NativeText)));
    if (QWidget *button = ToolBar1->widgetForAction(action)) {
      button->setFocusPolicy(Qt::TabFocus);
      button->setAccessibleName(hint);
    }
  }
}

QWidget *TForm2::buildRetrievalTab() {
  auto *page = new QWidget;
  page->setObjectName("TabRetrieval");
  auto *v = new QVBoxLayout(page);
  auto *strip = new QHBoxLayout;
  From_Date1 = new QDateEdit(page);
  From_Date1->setObjectName("From_Date1");
  From_Date1->setCalendarPopup(true);
  From_Date1->setDisplayFormat("dd/MM/yyyy");
  To_Date1 = new QDateEdit(page);
  To_Date1->setObjectName("To_Date1");
  To_Date1->setCalendarPopup(true);
  To_Date1->setDisplayFormat("dd/MM/yyyy");
  strip->addWidget(makeLabel("From", From_Date1));
  strip->addWidget(From_Date1);
  strip->addSpacing(20);
  strip->addWidget(makeLabel("To", To_Date1));
  strip->addWidget(To_Date1);
  strip->addStretch(1);
  v->addLayout(strip);

  RetrievalSplitter = new QSplitter(Qt::Horizontal, page);
  RetrievalSplitter->setObjectName("RetrievalSplitter");
  auto makeTree = [&](const char *name, const QString &accessible) {
    auto *t = new QTreeWidget(RetrievalSplitter);
    t->setObjectName(QString::fromLatin1(name));
    t->setHeaderHidden(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setContextMenuPolicy(Qt::CustomContextMenu);
    t->setAccessibleName(accessible);
    return t;
  };
  FObligation = makeTree("FObligation", "Obligations");
  Liabilities = makeTree("Liabilities", "Liabilities");
  Payments = makeTree("Payments", "Payments");
  v->addWidget(RetrievalSplitter, 1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Retrieve1 = PopupMenu1->addAction("Retrieve All");
  Retrieve1->setObjectName("Retrieve1");
  PopupMenu1->addSeparator();
  ViewVATReturnPB = PopupMenu1->addAction("View VAT Return");
  ViewVATReturnPB->setObjectName("ViewVATReturnPB");
  PopupMenu1->addSeparator();
  SubmitVATPB = PopupMenu1->addAction("Submit VAT Return");
  SubmitVATPB->setObjectName("SubmitVATPB");
  PopupMenu1->addSeparator();
  OutlookPB = PopupMenu1->addAction("Set Outlook Reminder");
  OutlookPB->setObjectName("OutlookPB");
  PopupMenu1->addSeparator();
  Expand1 = PopupMenu1->addAction("Expand");
  Expand1->setObjectName("Expand1");
  Expand1->setCheckable(true);
  ViewVATReturnPB->setEnabled(false);
  SubmitVATPB->setEnabled(false);
  OutlookPB->setEnabled(false);

  PopupMenu4 = new QMenu(this);
  PopupMenu4->setObjectName("PopupMenu4");
  Retrieve2 = PopupMenu4->addAction("Retrieve All");
  Retrieve2->setObjectName("Retrieve2");
  PopupMenu4->addSeparator();
  Expand2 = PopupMenu4->addAction("Expand");
  Expand2->setObjectName("Expand2");
  Expand2->setCheckable(true);

  PopupMenu5 = new QMenu(this);
  PopupMenu5->setObjectName("PopupMenu5");
  Retrieve3 = PopupMenu5->addAction("Retrieve All");
  Retrieve3->setObjectName("Retrieve3");
  PopupMenu5->addSeparator();
  Expand3 = PopupMenu5->addAction("Expand");
  Expand3->setObjectName("Expand3");
  Expand3->setCheckable(true);
  return page;
}

QWidget *TForm2::buildSubmitTab() {
  auto *page = new QWidget;
  page->setObjectName("TabSubmit");
  page->setToolTip("Drag and Drop SpreadSheet onto Submit VAT Return");
  auto *v = new QVBoxLayout(page);
  auto *grid = new QGridLayout;
  grid->setColumnStretch(0, 1);
  for (int i = 0; i < 9; ++i) {
    Box[i] = makeEdit(page, QStringLiteral("Box%1").arg(i + 1).toLatin1().constData());
    Box[i]->setAlignment(Qt::AlignRight);
    Box[i]->setFixedWidth(180);
    auto *label = makeLabel(QString::fromLatin1(kBoxLabels[i]), Box[i]);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(true);
    grid->addWidget(label, i, 0);
    grid->addWidget(Box[i], i, 1);
    if (i >= 5) {
      // Any key is taken: the money reader says what it cannot read instead of dropping it.
      Box[i]->setPlaceholderText(QString::fromUtf8("Whole £ Only"));
    }
  }
  v->addLayout(grid);
  auto *row = new QHBoxLayout;
  auto *dates = new QGridLayout;
  Submit_DTF = makeEdit(page, "Submit_DTF");
  Submit_DTT = makeEdit(page, "Submit_DTT");
  Submit_DTD = makeEdit(page, "Submit_DTD");
  Submit_Period = makeEdit(page, "Submit_Period");
  PeriodKey2 = makeEdit(page, "PeriodKey2");
  const std::pair<QLineEdit *, const char *> fields[] = {
      {Submit_DTF, "From Date:"}, {Submit_DTT, "To Date:"}, {Submit_DTD, "Due Date:"}, {Submit_Period, "Period:"}};
  int n = 0;
  for (auto [edit, text] : fields) {
    greyReadOnly(edit);
    edit->setMinimumWidth(100);
    dates->addWidget(makeLabel(QString::fromLatin1(text), edit), n / 2, (n % 2) * 2);
    dates->addWidget(edit, n / 2, (n % 2) * 2 + 1);
    ++n;
  }
  greyReadOnly(PeriodKey2);
  auto *pkLabel = makeLabel("Period Key:", PeriodKey2);
  pkLabel->setObjectName("PeriodKey2Label");
  dates->addWidget(pkLabel, 2, 0);
  dates->addWidget(PeriodKey2, 2, 1);
  pkLabel->hide();
  PeriodKey2->hide();
  row->addLayout(dates);
  row->addStretch(1);
  Submit_pb = new QPushButton("Submit Return", page);
  Submit_pb->setObjectName("Submit_pb");
  Submit_pb->setToolTip("Submit VAT Return");
  row->addWidget(Submit_pb);
  v->addLayout(row);
  v->addStretch(1);
  return page;
}

QWidget *TForm2::buildViewTab() {
  auto *page = new QWidget;
  page->setObjectName("TabView");
  auto *v = new QVBoxLayout(page);
  auto *grid = new QGridLayout;
  grid->setColumnStretch(0, 1);
  for (int i = 0; i < 9; ++i) {
    vBox[i] = makeEdit(page, QStringLiteral("vBox%1").arg(i + 1).toLatin1().constData(), true);
    vBox[i]->setAlignment(Qt::AlignRight);
    vBox[i]->setFixedWidth(180);
    auto *label = makeLabel(QString::fromLatin1(kBoxLabels[i]), vBox[i]);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setWordWrap(true);
    grid->addWidget(label, i, 0);
    grid->addWidget(vBox[i], i, 1);
  }
  v->addLayout(grid);
  auto *row = new QHBoxLayout;
  auto *dates = new QGridLayout;
  Retrieve_DTF = makeEdit(page, "Retrieve_DTF", true);
  Retrieve_DTT = makeEdit(page, "Retrieve_DTT", true);
  Period_DT = makeEdit(page, "Period_DT", true);
  Retrieve_DTD = makeEdit(page, "Retrieve_DTD", true);
  Retrieve_DTR = makeEdit(page, "Retrieve_DTR", true);
  PeriodKey3 = makeEdit(page, "PeriodKey3", true);
  const std::pair<QLineEdit *, const char *> fields[] = {{Retrieve_DTF, "From Date:"},
                                                         {Retrieve_DTT, "To Date:"},
                                                         {Period_DT, "Period:"},
                                                         {Retrieve_DTD, "Due Date:"},
                                                         {Retrieve_DTR, "Received Date:"}};
  int n = 0;
  for (auto [edit, text] : fields) {
    greyReadOnly(edit);
    edit->setMinimumWidth(100);
    dates->addWidget(makeLabel(QString::fromLatin1(text), edit), n / 3, (n % 3) * 2);
    dates->addWidget(edit, n / 3, (n % 3) * 2 + 1);
    ++n;
  }
  auto *pkLabel = makeLabel("Period Key:", PeriodKey3);
  pkLabel->setObjectName("PeriodKey3Label");
  dates->addWidget(pkLabel, 2, 0);
  dates->addWidget(PeriodKey3, 2, 1);
  pkLabel->hide();
  PeriodKey3->hide();
  row->addLayout(dates);
  row->addStretch(1);
  v->addLayout(row);
  v->addStretch(1);
  return page;
}

QWidget *TForm2::buildSettingsTab() {
  auto *page = new QWidget;
  page->setObjectName("TabSettings");
  page->setToolTip("Drag and Drop SpreadSheet onto User Settings ");
  // The workbook's details on the left, the registration facts HMRC holds beside them.
  auto *columns = new QHBoxLayout(page);
  auto *form = new QFormLayout;
  columns->addLayout(form, 1);
  Settings_VAT = makeEdit(page, "Settings_VAT");
  Settings_Name = makeEdit(page, "Settings_Name");
  Settings_Address1 = makeEdit(page, "Settings_Address1");
  Settings_Address2 = makeEdit(page, "Settings_Address2");
  Settings_Address3 = makeEdit(page, "Settings_Address3");
  Settings_PostCode = makeEdit(page, "Settings_PostCode");
  Settings_Email = makeEdit(page, "Settings_Email");
  form->addRow(makeLabel("VAT Number", Settings_VAT), Settings_VAT);
  form->addRow(makeLabel("Company Name", Settings_Name), Settings_Name);
  form->addRow(makeLabel("Company Address", Settings_Address1), Settings_Address1);
  form->addRow(QString(), Settings_Address2);
  form->addRow(QString(), Settings_Address3);
  Settings_Address2->setAccessibleName("Company Address line 2");
  Settings_Address3->setAccessibleName("Company Address line 3");
  form->addRow(makeLabel("Post Code", Settings_PostCode), Settings_PostCode);
  form->addRow(makeLabel("Email", Settings_Email), Settings_Email);
  // Who files: a business its own returns, an agent for its clients (one sign-in for them all).
  Settings_UserType = new QComboBox(page);
  Settings_UserType->setObjectName("Settings_UserType");
  Settings_UserType->addItems({QStringLiteral("Business"), QStringLiteral("Agent")});
  Settings_UserType->setCurrentIndex(AgentFromSettings(settings()) ? 1 : 0);
  form->addRow(makeLabel("User Type", Settings_UserType), Settings_UserType);
  Clients_pb = new QPushButton(QStringLiteral("Clients…"), page);
  Clients_pb->setObjectName("Clients_pb");
  Clients_pb->setAccessibleName("Clients");
  Clients_pb->setToolTip("Client list: choose a client, and retrieve what every client has due");
  form->addRow(QString(), Clients_pb);
  Settings_VAT->setText("VAT Number Required");
  if (AccountView *account = AccountView::of(*this)) columns->addWidget(account->buildRegistrationBox(), 1, Qt::AlignTop);
  return page;
}

QWidget *TForm2::buildTerminalTab() {
  auto *page = new QWidget;
  page->setObjectName("TabTerminal");
  auto *v = new QVBoxLayout(page);
  Memo1 = new QPlainTextEdit(page);
  Memo1->setObjectName("Memo1");
  Memo1->setAccessibleName("Terminal");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setTabChangesFocus(true); // Tab moves on, as from every other control
  v->addWidget(Memo1);
  PopupMenu7 = new QMenu(this);
  PopupMenu7->setObjectName("PopupMenu7");
  Clear1 = PopupMenu7->addAction("Clear");
  Clear1->setObjectName("Clear1");
  CopyAll1 = PopupMenu7->addAction("Copy All");
  CopyAll1->setObjectName("CopyAll1");
  Copy1 = PopupMenu7->addAction("Copy");
  Copy1->setObjectName("Copy1");
  PopupMenu7->addSeparator();
  Diag1 = PopupMenu7->addMenu("Diag");
  Diag1->setObjectName("Diag1");
  FPH1 = Diag1->addAction("Show Fraud Prevention Headers");
  FPH1->setObjectName("FPH1");
  ShowTokens1 = Diag1->addAction("Show Tokens");
  ShowTokens1->setObjectName("ShowTokens1");
  // Every setting in a dialog; what it saved and what waits for a restart is said.
  QAction *settingsDialog = PopupMenu7->addAction("Settings...");
  settingsDialog->setObjectName("Settings1");
  connect(settingsDialog, &QAction::triggered, this, [this] {
    for (const QString &line : settings().prepareFile()) addLine(line);
    const QStringList told = RunSettingsDialog(settings(), this, [this](QDialog &d) { return prompter().exec(d); });
    if (told.isEmpty()) return;
    for (const QString &line : told) addLine(line);
    // The credentials, at once: the secrets the dialog kept are read afresh from the store.
    for (const char *mode : {"live", "sandbox"})
      for (const char *key : {"client_secret", "server_token"})
        session().tokens().readAgain(TokenStore::Key(QString::fromLatin1(mode), QString(), QString::fromLatin1(key)));
    if (!runInProgress()) applyCredentials(development);
    setMessagePanel(told.last());
    prompter().message(told.join('\n'));
  });
  // The settings file (written on first use) in the desktop's file manager.
  QAction *settingsFolder = PopupMenu7->addAction("Open Settings Folder");
  settingsFolder->setObjectName("SettingsFolder1");
  connect(settingsFolder, &QAction::triggered, this, [this] {
    for (const QString &line : settings().prepareFile()) addLine(line);
    addLine(QStringLiteral("Settings file: ") + settings().filePath());
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(settings().filePath()).absolutePath());
    if (!QDesktopServices::openUrl(folder)) addLine(QStringLiteral("No file manager could open ") + folder.toLocalFile());
  });
  return page;
}

QWidget *TForm2::buildTestScenarioTab() {
  auto *page = new QWidget;
  page->setObjectName("TabGovTest");
  auto *form = new QFormLayout(page);
  Test_User = makeEdit(page, "Test_User");
  Test_Pass = makeEdit(page, "Test_Pass");
  greyReadOnly(Test_User);
  greyReadOnly(Test_Pass);
  auto combo = [&](const char *name, const QStringList &items, int current) {
    auto *c = new QComboBox(page);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->addItems(items);
    c->setCurrentIndex(current);
    return c;
  };
  ComboBox1 = combo("ComboBox1",
                    {"", "NOT_FOUND", "QUARTERLY_NONE_MET", "QUARTERLY_ONE_MET", "QUARTERLY_TWO_MET",
                     "QUARTERLY_THREE_MET", "QUARTERLY_FOUR_MET", "MONTHLY_NONE_MET", "MONTHLY_ONE_MET",
                     "MONTHLY_TWO_MET", "MONTHLY_THREE_MET"},
                    0);
  ComboBox2 = combo("ComboBox2",
                    {"", "INVALID_VRN", "INVALID_PERIODKEY", "INVALID_PAYLOAD", "DUPLICATE_SUBMISSION",
                     "TAX_PERIOD_NOT_ENDED", "INSOLVENT_TRADER"},
                    0);
  ComboBox4 = combo("ComboBox4", {"", "SINGLE_LIABILITY", "MULTIPLE_LIABILITIES"}, 1);
  ComboBox5 = combo("ComboBox5", {"", "SINGLE_PAYMENT", "MULTIPLE_PAYMENTS"}, 1);
  AToken = makeEdit(page, "AToken");
  AToken->setToolTip("Access Token Generated From Logon");
  RToken = makeEdit(page, "RToken");
  RToken->setToolTip("Refresh Token Generated From Logon");
  form->addRow(makeLabel("Test User Name", Test_User), Test_User);
  form->addRow(makeLabel("Test User Pass", Test_Pass), Test_Pass);
  form->addRow(makeLabel(" Retrieve VAT Obligations", ComboBox1), ComboBox1);
  form->addRow(makeLabel("Submit VAT", ComboBox2), ComboBox2);
  form->addRow(makeLabel("Retrieve VAT Liabilities", ComboBox4), ComboBox4);
  form->addRow(makeLabel("Retrieve VAT Payments", ComboBox5), ComboBox5);
  auto *al = makeLabel("Access Token", AToken);
  auto *rl = makeLabel("Refresh Token", RToken);
  form->addRow(al, AToken);
  form->addRow(rl, RToken);
  al->hide();
  rl->hide();
  AToken->hide();
  RToken->hide();
  return page;
}
