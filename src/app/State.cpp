// The reset routines of the window's state.
#include "app/MTD.h"
#include "app/api/AccountView.h"

namespace {
void fillHints(QTreeWidget *tree, const QString &first) {
  tree->clear();
  for (const QString &t : {first, QStringLiteral("Right Click to Select Options"), QStringLiteral("or Drag N Drop Spreadsheet")})
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{t}));
}
} // namespace

void TForm2::Clear_User_Settings() {
  Settings_VAT->setText("VAT Number Required");
  for (QLineEdit *e : {Settings_Name, Settings_Address1, Settings_Address2, Settings_Address3, Settings_PostCode, Settings_Email})
    e->clear();
  for (QLineEdit *e : {Settings_VAT, Settings_Name, Settings_Address1, Settings_Address2, Settings_Address3, Settings_PostCode, Settings_Email})
    e->setEnabled(true);
  if (development) {
    Test_User->clear();
    Test_Pass->clear();
  }
  for (int r = 0; r <= 1; ++r) Token_Array[r] = {QStringLiteral("0"), QString(), QString(), QString()};
  AToken->clear();
  RToken->clear();
  SpreadSheet_Used = false;
}

void TForm2::clear_return() {
  dropFigures(QStringLiteral("the return was cleared"));
  Declared_Filing.reset();
  for (QLineEdit *e : {PeriodKey2, Submit_DTF, Submit_DTT, Submit_DTD, Submit_Period}) e->clear();
  Set_Buttons(false);
  for (QString *f : {&Correlation_ID, &Reciept_ID, &Reciept_Date, &Processing_Date, &Payment_Indicator, &Form_Bundle_Number, &Charge_Reference})
    f->clear();
  if (currentTab() == 2) Print_sb->setEnabled(false);
  Token_Array[1][0] = QStringLiteral("0");
  Status_Array[1].clear();
  if (currentTab() == 1) {
    setMessagePanel(QStringLiteral(" "));
    setLoginPanel(QStringLiteral("Logged Off"));
  }
  Import_sb->setEnabled(false);
  Submit_sb->setEnabled(false);
  Submit_pb->setEnabled(false);
  for (QLineEdit *b : Box) b->setEnabled(true);
}

void TForm2::forgetRetrieved() {
  // What was retrieved or viewed for one business is never shown or printed as another's.
  fillHints(FObligation, QStringLiteral("Retrieve VAT Obligations"));
  for (auto &row : FObligation_Array) row.fill(QString());
  fillHints(Liabilities, QStringLiteral("Retrieve VAT Liabilities"));
  fillHints(Payments, QStringLiteral("Retrieve VAT Payments"));
  if (AccountView *account = AccountView::of(*this)) account->clear();
  for (int i = 0; i < 9; ++i) vBox[i]->setText(i < 5 ? QStringLiteral("0.00") : QStringLiteral("0"));
  for (QLineEdit *e : {PeriodKey3, Retrieve_DTF, Retrieve_DTT, Retrieve_DTR, Retrieve_DTD, Period_DT}) e->clear();
  if (currentTab() == 2 || currentTab() == AccountView::kTab) Print_sb->setEnabled(false);
}

void TForm2::clear_all() {
  fillHints(FObligation, QStringLiteral("Retrieve VAT Obligations"));
  for (auto &row : FObligation_Array) row.fill(QString());
  for (QLineEdit *e : {Submit_DTF, Submit_DTT, Submit_DTD, Submit_Period}) e->clear();
  Set_Buttons(false);
  fillHints(Liabilities, QStringLiteral("Retrieve VAT Liabilities"));
  fillHints(Payments, QStringLiteral("Retrieve VAT Payments"));
  setMessagePanel(QStringLiteral("  "));
  for (QString &s : Status_Array) s.clear();
  setLoginPanel(QStringLiteral("Logged Off"));
  const int t = currentTab();
  if (t == 0 || t == 1) Token_Array[t][0] = QStringLiteral("0"); // the sign-in of the tab on screen
  From_Date1->setDate(clock().now().addDays(-90).date());
  To_Date1->setDate(clock().now().date());
  for (QAction *a : {Expand1, Expand2, Expand3}) a->setChecked(false);
  if (AccountView *account = AccountView::of(*this)) account->clear();
  for (int i = 0; i < 9; ++i) vBox[i]->setText(i < 5 ? QStringLiteral("0.00") : QStringLiteral("0"));
  for (QLineEdit *e : {Retrieve_DTF, Retrieve_DTT, Retrieve_DTR, Retrieve_DTD, Period_DT}) e->clear();
  ComboBox1->setCurrentIndex(0);
  ComboBox2->setCurrentIndex(0);
  ComboBox4->setCurrentIndex(1);
  ComboBox5->setCurrentIndex(1);
  Memo1->clear();
  SpreadSheet_Used = false;
  ooFileName.clear();
  workbookPath.clear();
}

void TForm2::Reset_sbClick() {
  diag("Button Press - $005", "02 - reset button");
  // The next person at the desk starts afresh: the sign-in kept for the business shown is
  // forgotten too, not only the one held in memory.
  const QString vrn = Settings_VAT->text().trimmed();
  const bool agent = session().agent(); // an agent's kept sign-in is the agent's, whatever the client
  const bool forget = agent || LooksLikeVrn(vrn);
  if (forget) session().forgetKeptSignIn();
  Clear_User_Settings();
  clear_return();
  clear_all();
  if (forget && agent)
    addLine(QStringLiteral("Signed out: the agent's kept sign-in (%1 mode) is forgotten.")
                .arg(development ? QStringLiteral("sandbox") : QStringLiteral("live")));
  else if (forget) // after the terminal was cleared, so that it says so
    addLine(QStringLiteral("Signed out: the sign-in kept for VAT number %1 (%2 mode) is forgotten.")
                .arg(vrn, development ? QStringLiteral("sandbox") : QStringLiteral("live")));
}
