// The main window's spreadsheet link against a real headless LibreOffice: readers, writers,
// the close query and drops, in both modes and both file formats.
#include <QDialog>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "OfficeFixture.h"
#include "common/WindowFixture.h"
#include "submission/SubmissionFixture.h"
#include "engine/Clients.h"
#include "engine/TokenStore.h"
#include "spreadsheet/core/SheetLayout.h"
#include "utils/utils.h"

using namespace sheet;
using Answer = Prompter::Answer;

namespace {
const QString kFrom = "01-04-2020", kTo = "30-06-2020";
const QDateTime kNow(QDate(2021, 2, 3), QTime(4, 5, 6));

// The settings column as a user fills it; U12 empty, so the stored login counts as none.
void fillSettings(Sheet &s) {
  const QStringList v{"GB123456789", "Acme Ltd", "1 High St", "Town", "County", "AB1 2CD", "a@b.example"};
  for (int i = 0; i < v.size(); ++i) s.setText(5 + i, 21, v[i]);
  s.setText(13, 21, "refresh-x");
  s.setText(14, 21, "2");
  s.setText(15, 21, "testuser");
  s.setText(16, 21, "testpass");
}

// Period blocks: the period at C22, the quarter before at H5, and the period's dates in a
// "/"-formatted pair at M5 (which shows other text, so it does not match).
void fillBlocks(Sheet &s) {
  for (auto [r, c] : {std::pair{5, 8}, std::pair{22, 3}}) {
    s.setDate(r, c, c == 3 ? QDate(2020, 4, 1) : QDate(2020, 1, 1));
    s.setDate(r + 1, c, c == 3 ? QDate(2020, 6, 30) : QDate(2020, 3, 31));
    // H5's boxes all show 7; C22's show 11, 22, ... 99
    for (int b = 0; b < 9; ++b) s.setText(r + 2 + b, c, QString::number(c == 3 ? (b + 1) * 11 : 7));
  }
  s.setNumber(24, 3, 1234.5);
  s.setFormat(24, 3, "#,##0.00"); // Box1 of C22 shows 1,234.50
  s.setText(25, 3, QString::fromUtf8("\u00a31,000.25")); // Box2 of C22 written with a pound sign
  s.setDate(5, 13, QDate(2020, 4, 1), "DD/MM/YYYY");
  s.setDate(6, 13, QDate(2020, 6, 30), "DD/MM/YYYY");
  s.setText(7, 13, "slash");
}
} // namespace

class TestSpreadsheetWindow : public QObject {
  Q_OBJECT
  OfficeFixture office;

  // A window in the given mode (1 Excel, 2 Open Office) that drives the test's LibreOffice.
  std::unique_ptr<WindowFixture> window(int mode, const QString &soffice = QString()) {
    const auto o = office.options();
    auto f = std::make_unique<WindowFixture>(QStringList{}, [&](Settings &s) {
      s.setValue("spreadsheet", "profile_dir", o.profileDir);
      s.setValue("spreadsheet", "pipe_name", soffice.isEmpty() ? o.pipeName : o.pipeName + "-none");
      s.setValue("spreadsheet", "headless", "1");
      if (!soffice.isEmpty()) s.setValue("spreadsheet", "soffice", soffice);
    }, kNow);
    (*f)->SpreadSheet_Type = mode;
    return f;
  }
  QString workbook(const QString &name, const std::function<void(Sheet &)> &fill, const QString &sheetName = "MTD-VAT") {
    const QString p = office.path(name);
    office.build(p, fill, sheetName);
    return p;
  }
  Sheet openSheet(const QString &path) { return office.link->sheet(office.link->load(path), "MTD-VAT"); }
  static void chooseObligation(TForm2 &w) {
    w.PeriodKey2->setText("20A1");
    w.Submit_DTF->setText(kFrom);
    w.Submit_DTT->setText(kTo);
  }

private slots:
  void initTestCase() { office.start(); }
  void cleanupTestCase() { office.stop(); }
  void cleanup() { office.closeAll(); }

  void settingsFromDrop_data();
  void settingsFromDrop();
  void agentKeepsItsOwnSignIn();
  void clientsWorkbooks();
  void returnFromImport_data();
  void returnFromImport();
  void refusedCellReadsNothing_data();
  void refusedCellReadsNothing();
  void figuresBoundToPeriodAndBusiness_data();
  void figuresBoundToPeriodAndBusiness();
  void missingSheet_data();
  void missingSheet();
  void importCancelledOrUnopenable_data();
  void importCancelledOrUnopenable();
  void exportWritesBack_data();
  void exportWritesBack();
  void receiptLandsInMatchedBlock_data();
  void receiptLandsInMatchedBlock();
  void closeQuery_data();
  void closeQuery();
  void dropRouting_data();
  void dropRouting();
  void dropEventFromShell();
  void fileArgumentReadAsDrop_data();
  void fileArgumentReadAsDrop();
};

static void modesAndFormats() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("ext");
  QTest::newRow("excel xlsx") << 1 << "xlsx";
  QTest::newRow("excel ods") << 1 << "ods";
  QTest::newRow("oo ods") << 2 << "ods";
  QTest::newRow("oo xlsx") << 2 << "xlsx";
}

void TestSpreadsheetWindow::settingsFromDrop_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("ext");
  QTest::addColumn<int>("tab");
  QTest::newRow("excel settings tab") << 1 << "xlsx" << 3;
  QTest::newRow("excel gov test tab") << 1 << "ods" << 5;
  QTest::newRow("oo settings tab") << 2 << "ods" << 3;
  QTest::newRow("oo gov test tab") << 2 << "xlsx" << 5;
}

void TestSpreadsheetWindow::settingsFromDrop() {
  QFETCH(int, mode);
  QFETCH(QString, ext);
  QFETCH(int, tab);
  const QString path = workbook("settings." + ext, fillSettings);
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.selectTab(tab);
  w.WMDropFiles({path, office.path("ignored.ods")});

  QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
  QCOMPARE(w.Settings_VAT->text(), QString("GB123456789"));
  QCOMPARE(w.Settings_Email->text(), QString("a@b.example"));
  QVERIFY(!w.Settings_Name->isEnabled());
  // empty U12: no stored login, whatever U14 says
  QCOMPARE(w.AToken->text(), QString("0"));
  QCOMPARE(w.Token_Array[0][0], QString("0"));
  QCOMPARE(w.Token_Array[0][2], QString("0"));
  QCOMPARE(w.Token_Array[0][3], QString("refresh-x"));
  QCOMPARE(w.Test_User->text(), tab == 5 ? QString("testuser") : QString());
  QCOMPARE(w.Test_Pass->text(), tab == 5 ? QString("testpass") : QString());
  QVERIFY(w.SpreadSheet_Used);
  QCOMPARE(w.Status_Array[3], mode == 2 ? QString("Open Office Mode Selected") : QString("Excel Mode Selected"));
  if (mode == 2) QCOMPARE(w.ooFileName, path);

  // with a stored access token the flow state comes from U14
  Sheet s = openSheet(path);
  s.setText(12, 21, "access-y");
  mode == 2 ? w.OO_Read_Settings() : w.Excel_Read_Settings();
  QCOMPARE(w.Token_Array[0][2], QString("access-y"));
  QCOMPARE(w.Token_Array[0][0], QString("2"));
  // tokens of a workbook of an older version move into the keyring
  TokenStore kept(TokenStore::Options{TokenStore::Backend::File, f->dir.filePath("secrets")});
  QCOMPARE(kept.read(TokenStore::Key("live", "GB123456789", "access_token")), QString("access-y"));
  QCOMPARE(kept.read(TokenStore::Key("live", "GB123456789", "refresh_token")), QString("refresh-x"));

  // the keyring's marker is no token: the kept sign-in takes its place, or none at all
  s.setText(12, 21, KeyringMarker());
  s.setText(13, 21, KeyringMarker());
  w.Token_Array[0] = {"0", "", "", ""};
  mode == 2 ? w.OO_Read_Settings() : w.Excel_Read_Settings();
  QCOMPARE(w.Token_Array[0][2], QString("access-y"));
  QCOMPARE(w.Token_Array[0][3], QString("refresh-x"));
  QCOMPARE(w.Token_Array[0][0], QString("2"));
  s.setText(5, 21, "GB000000000"); // another business: nothing kept for it
  mode == 2 ? w.OO_Read_Settings() : w.Excel_Read_Settings();
  QCOMPARE(w.Token_Array[0][2], QString("0"));
  QCOMPARE(w.Token_Array[0][3], QString("0"));
  QCOMPARE(w.Token_Array[0][0], QString("0"));
}

// An agent reads a business's workbook of an older version, its tokens in U12/U13: they move to
// the keyring under that business, and the agent's own sign-in (which serves every client) stays.
void TestSpreadsheetWindow::agentKeepsItsOwnSignIn() {
  const QString path = workbook("older.ods", [](Sheet &s) {
    fillSettings(s);
    s.setText(12, 21, "business-access");
    s.setText(13, 21, "business-refresh");
  });
  auto f = window(1);
  TForm2 &w = *f->window;
  w.settings().setValue("user", "type", "agent");
  w.Token_Array[0] = {"2", QString(), "agent-access", "agent-refresh"};
  w.session().keepSignIn();
  w.selectTab(3);
  w.WMDropFiles({path});

  QCOMPARE(w.Settings_VAT->text(), QString("GB123456789"));
  QVERIFY(w.session().agent());
  QCOMPARE(w.Token_Array[0][2], QString("agent-access"));
  QCOMPARE(w.Token_Array[0][3], QString("agent-refresh"));
  TokenStore kept(TokenStore::Options{TokenStore::Backend::File, f->dir.filePath("secrets")});
  QCOMPARE(kept.read(TokenStore::Key("live", "agent", "access_token")), QString("agent-access"));
  QCOMPARE(kept.read(TokenStore::Key("live", "agent", "refresh_token")), QString("agent-refresh"));
  QCOMPARE(kept.read(TokenStore::Key("live", "GB123456789", "access_token")), QString("business-access"));
  QCOMPARE(kept.read(TokenStore::Key("live", "GB123456789", "refresh_token")), QString("business-refresh"));
}

// Clients chosen from the client list with "Use Client": a client's own workbook is read and
// linked; a client without one leaves the User Settings fields to type in; a client listed with
// another business's workbook keeps its own VAT number, the user is told both numbers, and that
// workbook is not linked.
void TestSpreadsheetWindow::clientsWorkbooks() {
  const QString acme = workbook("acme.ods", fillSettings); // VAT number GB123456789
  auto f = window(1);
  TForm2 &w = f->start();
  SaveClients(w.settings(), {{"123456789", "Acme Ltd", acme}, {"555555555", "Cedar Ltd", ""}, {"987654321", "Birch Ltd", acme}});
  QTest::mouseClick(w.Clients_pb, Qt::LeftButton);
  auto *list = w.findChild<QDialog *>("ClientList");
  QVERIFY(list && list->isVisible());
  auto *table = list->findChild<QTableWidget *>("ClientTable");
  auto use = [&](int row) {
    table->setCurrentCell(row, 0);
    QTest::mouseClick(list->findChild<QPushButton *>("UseClient"), Qt::LeftButton);
  };

  use(0);
  QCOMPARE(w.Settings_VAT->text(), QString("GB123456789"));
  QCOMPARE(w.Settings_Email->text(), QString("a@b.example"));
  QCOMPARE(w.workbookPath, acme);
  QVERIFY(!w.Settings_VAT->isEnabled());

  use(1);
  QCOMPARE(w.Settings_VAT->text(), QString("555555555"));
  QCOMPARE(w.workbookPath, QString());
  for (QLineEdit *e : {w.Settings_VAT, w.Settings_Name, w.Settings_Email}) QVERIFY(e->isEnabled());
  QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));

  use(2);
  QCOMPARE(f->prompter->messages.size(), 1);
  const QString told = f->prompter->messages[0];
  QVERIFY2(told.contains("987654321") && told.contains("GB123456789") && told.contains(acme), qPrintable(told));
  QCOMPARE(w.Settings_VAT->text(), QString("987654321"));
  QCOMPARE(w.Settings_Name->text(), QString("Birch Ltd"));
  QCOMPARE(w.Settings_Email->text(), QString());
  QCOMPARE(w.workbookPath, QString());
  QVERIFY(!w.SpreadSheet_Used);
  QVERIFY(w.Settings_VAT->isEnabled());
  QCOMPARE(w.session().config().vrn, QString("987654321"));
  QCOMPARE(w.Token_Array[0][3], QString()); // the workbook's sign-in (U13) stays with its business
  QCOMPARE(w.RToken->text(), QString("0"));
}

void TestSpreadsheetWindow::returnFromImport_data() { modesAndFormats(); }

void TestSpreadsheetWindow::returnFromImport() {
  QFETCH(int, mode);
  QFETCH(QString, ext);
  const QString path = workbook("return." + ext, fillBlocks);
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.selectTab(1);
  chooseObligation(w);
  if (mode == 2) {
    w.ooFileName = path;
  } else {
    openSheet(path);                // the workbook is open in the running application,
    f->prompter->files << path;     // and chosen in the file dialog
  }
  w.Import_sbClick();

  QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
  // the cells go through the money reader: the boxes hold the figures the body will carry
  QStringList boxes;
  for (QLineEdit *b : w.Box) boxes << b->text();
  QCOMPARE(boxes, (QStringList{"1234.50", "1000.25", "33.00", "44.00", "55.00", "66", "77", "88", "99"}));
  QCOMPARE(w.PeriodRow, 22);
  QCOMPARE(w.PeriodCol, 3);
  QVERIFY(!w.Box[4]->isEnabled());
  QVERIFY(w.SpreadSheet_Used);
  QCOMPARE(w.messagePanel(), mode == 2 ? QString("Open Office Mode Selected") : QString("Excel Mode Selected"));

  QVERIFY(w.Read_Figures);
  QCOMPARE(w.Read_Figures->source.cells(), QString("C22:C32"));
  QVERIFY(w.Submit_pb->isEnabled());

  // a period the sheet does not carry: the figures of the other period are gone, and so is Submit
  w.Submit_DTF->setText("01-07-2020");
  w.Submit_DTT->setText("30-09-2020");
  w.Import_sbClick();
  QCOMPARE(f->prompter->messages.size(), 1);
  QVERIFY2(f->prompter->messages.first().startsWith("Can Not Find Period Dates in SpreadSheet\n\n") &&
               f->prompter->messages.first().contains("no period block for 01-07-2020 to 30-09-2020"),
           qPrintable(f->prompter->messages.first()));
  QCOMPARE(w.Box[2]->text(), QString("0.00"));
  QVERIFY(!w.Read_Figures);
}

// A period block with a cell the money reader refuses: the cell is named with its text and the
// reason, and not one box is filled from the block.
void TestSpreadsheetWindow::refusedCellReadsNothing_data() {
  QTest::addColumn<int>("mode");
  QTest::newRow("excel") << 1;
  QTest::newRow("oo") << 2;
}

void TestSpreadsheetWindow::refusedCellReadsNothing() {
  QFETCH(int, mode);
  const QString path = workbook("refused.ods", [](Sheet &s) {
    fillBlocks(s);
    s.setText(30, 3, "12,5O"); // Box 7 of C22, a letter O for a nought
  });
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.selectTab(1);
  chooseObligation(w);
  if (mode == 2) w.ooFileName = path;
  else f->prompter->files << path;
  w.Box[0]->setText("5.00");
  w.Box[1]->setText("6.00");
  w.Import_sbClick();
  QCOMPARE(f->prompter->messages.size(), 1);
  QVERIFY2(f->prompter->messages.first().endsWith("MTD-VAT C30 (Box 7) \"12,5O\": not an amount (write a negative figure as -1234.56 or (1,234.56))"),
           qPrintable(f->prompter->messages.first()));
  // a refused read leaves no figure at all: neither the block's nor what the boxes held before
  QCOMPARE(w.Box[0]->text(), QString("0.00"));
  QCOMPARE(w.Box[1]->text(), QString("0.00"));
  QVERIFY(!w.Read_Figures);
  QVERIFY(w.Box[0]->isEnabled());
  QVERIFY(!w.SpreadSheet_Used);
}

// Figures read for one period and one business serve only those: choosing another obligation,
// typing another VAT number, two blocks with the period's dates or another business's workbook
// leave the boxes empty and Submit disabled.
void TestSpreadsheetWindow::figuresBoundToPeriodAndBusiness_data() { modesAndFormats(); }

void TestSpreadsheetWindow::figuresBoundToPeriodAndBusiness() {
  QFETCH(int, mode);
  QFETCH(QString, ext);
  const QString path = workbook("bound." + ext, [](Sheet &s) {
    fillBlocks(s);
    s.setText(5, 21, "GB123456789");
  });
  auto f = window(mode);
  TForm2 &w = f->start(); // after the soft-landing cut-off: figures only from the workbook
  w.SpreadSheet_Type = mode;
  w.selectTab(3);
  w.Settings_VAT->selectAll();
  QTest::keyClicks(w.Settings_VAT, "GB123456789");
  w.Token_Array[0][0] = "2"; // signed in, as after a retrieval
  // the obligations tree as a retrieval leaves it: this period, and the next
  const QString due = "07-08-2020";
  QTreeWidgetItem *thisPeriod = subtest::addObligation(w, "20A1", "2020-04-01", "2020-06-30", "O", "2020-08-07");
  QTreeWidgetItem *nextPeriod = subtest::addObligation(w, "20A2", "2020-07-01", "2020-09-30", "O", "2020-11-07");
  auto choose = [&](QTreeWidgetItem *node) {
    w.selectTab(0);
    QTest::mouseClick(w.FObligation->viewport(), Qt::LeftButton, {}, w.FObligation->visualItemRect(node).center());
    QVERIFY(w.SubmitVATPB->isEnabled());
    w.SubmitVATPB->trigger();
  };
  auto emptyAndLocked = [&] {
    for (QLineEdit *b : w.Box)
      if (b->text() != "0.00" && b->text() != "0") return false;
    return !w.Read_Figures && !w.Submit_pb->isEnabled() && !w.Submit_sb->isEnabled();
  };
  if (mode == 2) w.ooFileName = path;
  else f->prompter->files << path;
  w.SpreadSheet_Used = true; // linked, as after a drop
  choose(thisPeriod);
  QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
  QCOMPARE(w.Box[0]->text(), QString("1234.50"));
  QVERIFY(w.Submit_pb->isEnabled());
  QCOMPARE(w.Read_Figures->vrn, QString("GB123456789"));
  QCOMPARE(w.Read_Figures->periodDue, due);

  // another obligation, whose block the sheet lacks: nothing of the first period stays
  choose(nextPeriod);
  QCOMPARE(w.PeriodKey2->text(), QString("20A2"));
  QCOMPARE(f->prompter->messages.size(), 1);
  QVERIFY(f->prompter->messages.first().contains("no period block for 01-07-2020 to 30-09-2020"));
  QVERIFY(emptyAndLocked());
  QTest::mouseClick(w.Submit_pb, Qt::LeftButton);
  QCOMPARE(f->prompter->dialogs.size(), 0); // no declaration was shown (none queued, none asked)

  // back to the period, then another VAT number typed: the figures and the workbook are forgotten
  choose(thisPeriod);
  QVERIFY(w.Read_Figures);
  w.selectTab(3);
  w.Settings_VAT->selectAll();
  QTest::keyClicks(w.Settings_VAT, "GB999999973");
  QVERIFY(emptyAndLocked());
  QVERIFY(w.workbookPath.isEmpty() && w.ooFileName.isEmpty());

  // the workbook is the other business's: refused, naming both numbers and the file
  QCOMPARE(w.Token_Array[0][0], QString("0")); // the sign-in held was the other number's
  w.Token_Array[0][0] = "2";                   // signed in for this one
  // the other number's obligations are gone too: this one's, as its own retrieval leaves them
  QCOMPARE(w.FObligation->topLevelItem(0)->text(0), QString("Retrieve VAT Obligations"));
  w.FObligation->clear();
  thisPeriod = subtest::addObligation(w, "20A1", "2020-04-01", "2020-06-30", "O", "2020-08-07");
  f->prompter->messages.clear();
  f->prompter->files << path;
  choose(thisPeriod);
  w.Import_sbClick();
  QVERIFY(!f->prompter->messages.isEmpty());
  QVERIFY2(f->prompter->messages.last().contains(QString("The workbook %1 is for VAT number GB123456789").arg(path)) &&
               f->prompter->messages.last().contains("not for VAT number GB999999973"),
           qPrintable(f->prompter->messages.last()));
  QVERIFY(emptyAndLocked());

  // last quarter's block copied and not re-dated: two blocks for the period, both named
  Sheet s = openSheet(path);
  s.setText(5, 21, "GB999999973");
  s.setDate(39, 18, QDate(2020, 4, 1));
  s.setDate(40, 18, QDate(2020, 6, 30));
  for (int b = 0; b < 9; ++b) s.setText(41 + b, 18, "0");
  f->prompter->messages.clear();
  w.Import_sbClick();
  QCOMPARE(f->prompter->messages.size(), 1);
  QVERIFY2(f->prompter->messages.first().contains("2 period blocks for 01-04-2020 to 30-06-2020 (C22:C32, R39:R49)"),
           qPrintable(f->prompter->messages.first()));
  QVERIFY(emptyAndLocked());
}

void TestSpreadsheetWindow::missingSheet_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("settingsReader");
  QTest::addColumn<QString>("message");
  const QString opening = "Error Opening Spreadsheet, Ensure Spreadsheet Not in Edit Mode";
  const QString reading = "Error Reading From Spreadsheet, Ensure Spreadsheet Not in Edit Mode";
  QTest::newRow("excel settings") << 1 << true << opening;
  QTest::newRow("excel return") << 1 << false << reading;
  QTest::newRow("oo settings") << 2 << true << opening;
  QTest::newRow("oo return") << 2 << false << reading;
}

void TestSpreadsheetWindow::missingSheet() {
  QFETCH(int, mode);
  QFETCH(bool, settingsReader);
  QFETCH(QString, message);
  const QString path = workbook("nosheet.ods", fillSettings, "Sheet1");
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.SpreadSheet_Used = true;
  chooseObligation(w);
  if (mode == 2) w.ooFileName = path;
  else w.workbookPath = path;
  office.link->load(path);
  settingsReader ? (mode == 2 ? w.OO_Read_Settings() : w.Excel_Read_Settings())
                 : (mode == 2 ? w.OO_Read_Return() : w.Excel_Read_Return());
  QCOMPARE(f->prompter->messages, QStringList{message});
  QVERIFY(!w.SpreadSheet_Used);
  QVERIFY(w.Settings_VAT->isEnabled());
}

void TestSpreadsheetWindow::importCancelledOrUnopenable_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("chosen");       // a file is chosen in the dialog (else: Cancel)
  QTest::addColumn<bool>("viaObligation"); // read as part of choosing an obligation
  QTest::newRow("oo cancel") << 2 << false << false;
  QTest::newRow("oo unopenable") << 2 << true << false;
  QTest::newRow("excel unopenable") << 1 << true << false;
  QTest::newRow("oo unopenable while choosing a period") << 2 << true << true;
  QTest::newRow("excel unopenable while choosing a period") << 1 << true << true;
}

// Cancel in the file dialog is no error; a chosen workbook that cannot be opened is named with
// the reason, and choosing the period still stands.
void TestSpreadsheetWindow::importCancelledOrUnopenable() {
  QFETCH(int, mode);
  QFETCH(bool, chosen);
  QFETCH(bool, viaObligation);
  auto f = window(mode);
  TForm2 &w = *f->window;
  const QString gone = office.path("gone.ods"); // chosen, then gone before it was opened
  if (chosen) f->prompter->files << gone;
  if (viaObligation) {
    w.SpreadSheet_Used = true;
    w.chooseObligation(Obligation{"20A1", "2020-04-01", "2020-06-30", "O", "", "2020-08-07"});
    QCOMPARE(w.PeriodKey2->text(), QString("20A1"));
    QCOMPARE(w.currentTab(), 1);
  } else {
    chooseObligation(w);
    w.Import_sbClick();
  }
  if (!chosen) {
    QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
    QVERIFY(w.Memo1->toPlainText().contains("no workbook chosen"));
    return;
  }
  QCOMPARE(f->prompter->messages.size(), 1);
  const QString said = f->prompter->messages.first();
  QVERIFY2(said.startsWith("Cannot Open Workbook") && said.contains(gone) && said.contains("use Import again"),
           qPrintable(said));
}

void TestSpreadsheetWindow::exportWritesBack_data() { modesAndFormats(); }

void TestSpreadsheetWindow::exportWritesBack() {
  QFETCH(int, mode);
  QFETCH(QString, ext);
  const QString path = workbook("export." + ext, fillSettings);
  openSheet(path); // open in the application, as the user has it
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.selectTab(5);
  w.Settings_VAT->setText("GB999999973");
  w.Settings_Name->setText("Changed Ltd");
  w.Settings_Email->setText(QString());
  w.Test_User->setText("u1");
  w.Token_Array[0] = {"2", "code", "", "rt"}; // no access token yet
  if (mode == 2) w.ooFileName = path;
  else f->prompter->files << path << path;

  // the workbook is another business's: its details stay unless the user agrees
  const QString question = QStringLiteral("The workbook %1 holds the details of VAT number GB123456789.\n\n"
                                          "Write the details of VAT number GB999999973 over them?").arg(path);
  f->prompter->answers << Answer::No;
  w.Export_sbClick();
  QCOMPARE(f->prompter->questions, QStringList{question});
  QCOMPARE(w.messagePanel(), QString(" Export Cancelled "));
  QCOMPARE(openSheet(path).text(6, 21), QString("Acme Ltd"));

  f->prompter->answers << Answer::Yes;
  w.Export_sbClick();
  QCOMPARE(f->prompter->questions, (QStringList{question, question}));
  QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));
  QVERIFY(w.SpreadSheet_Used);
  QCOMPARE(w.messagePanel(), QString(" Data Saved to Spreadsheet "));
  QVERIFY(!w.Settings_VAT->isEnabled());

  // read back over a connection of the test's own
  Sheet s = openSheet(path);
  QCOMPARE(s.text(5, 21), QString("GB999999973"));
  QCOMPARE(s.text(6, 21), QString("Changed Ltd"));
  QCOMPARE(s.text(7, 21), QString()); // from the window's empty field
  QCOMPARE(s.text(11, 21), QString());
  QCOMPARE(s.text(12, 21), QString("0"));
  // the refresh token goes to the keyring; the workbook, which travels, only says so
  QCOMPARE(s.text(13, 21), KeyringMarker());
  TokenStore kept(TokenStore::Options{TokenStore::Backend::File, f->dir.filePath("secrets")});
  QCOMPARE(kept.read(TokenStore::Key("live", "GB999999973", "refresh_token")), QString("rt"));
  QCOMPARE(s.text(14, 21), QString("2"));
  QCOMPARE(s.text(15, 21), QString("u1"));
  QCOMPARE(s.text(16, 21), QString()); // written even when empty
  QVERIFY(s.isTextCell(5, 21));
  if (mode == 1) {
    QVERIFY(!s.isTextCell(12, 22));
    QCOMPARE(s.text(12, 22), QString("03-02-2021 04:05:06"));
  } else {
    QVERIFY(s.isTextCell(12, 22));
    QCOMPARE(s.text(12, 22), DateTimeText(kNow));
  }
}

void TestSpreadsheetWindow::receiptLandsInMatchedBlock_data() { modesAndFormats(); }

void TestSpreadsheetWindow::receiptLandsInMatchedBlock() {
  QFETCH(int, mode);
  QFETCH(QString, ext);
  const QString path = workbook("receipt." + ext, fillBlocks);
  openSheet(path);
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.selectTab(1);
  chooseObligation(w);
  if (mode == 2) w.ooFileName = path;
  else f->prompter->files << path;
  w.Import_sbClick();
  QVERIFY(w.Read_Figures);
  w.Declared_Filing = *w.Read_Figures; // as the declaration fixes it
  w.Processing_Date = "03-02-2021 04:05";
  w.Payment_Indicator = "DD";
  w.Form_Bundle_Number = "123456789012";
  w.Correlation_ID = "corr-1";
  mode == 2 ? w.oo_Confirmation() : w.Excel_Confirmation();
  QVERIFY2(f->prompter->questions.isEmpty(), qPrintable(f->prompter->questions.join('|')));
  QVERIFY2(f->prompter->messages.isEmpty(), qPrintable(f->prompter->messages.join('|')));

  Sheet s = openSheet(path);
  QCOMPARE(s.text(33, 3), QString("03-02-2021 04:05"));
  QCOMPARE(s.text(34, 3), QString("DD"));
  QCOMPARE(s.text(35, 3), QString("123456789012"));
  QCOMPARE(s.text(36, 3), QString("corr-1"));
  QCOMPARE(s.text(16, 8), QString()); // the other block stays as it was

  // the block was re-dated after its figures were read: the receipt is not written there, and
  // the user is told where it is kept instead
  s.setDate(22, 3, QDate(2020, 7, 1));
  w.Correlation_ID = "corr-2";
  mode == 2 ? w.oo_Confirmation() : w.Excel_Confirmation();
  QCOMPARE(f->prompter->messages.size(), 1);
  QVERIFY2(f->prompter->messages.first().contains("now shows 01-07-2020 to 30-06-2020") &&
               f->prompter->messages.first().contains("kept in the filing journal"),
           qPrintable(f->prompter->messages.first()));
  QCOMPARE(s.text(36, 3), QString("corr-1"));
}

void TestSpreadsheetWindow::closeQuery_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("used");
  QTest::addColumn<bool>("withSheet");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("closes");
  QTest::newRow("excel unused") << 1 << false << true << int(Answer::No) << true;
  QTest::newRow("oo unused") << 2 << false << true << int(Answer::No) << true;
  QTest::newRow("excel writes") << 1 << true << true << int(Answer::No) << true;
  QTest::newRow("oo writes") << 2 << true << true << int(Answer::No) << true;
  QTest::newRow("excel fails, yes keeps open") << 1 << true << false << int(Answer::Yes) << false;
  QTest::newRow("oo fails, no closes") << 2 << true << false << int(Answer::No) << true;
  QTest::newRow("oo fails, yes keeps open") << 2 << true << false << int(Answer::Yes) << false;
}

void TestSpreadsheetWindow::closeQuery() {
  QFETCH(int, mode);
  QFETCH(bool, used);
  QFETCH(bool, withSheet);
  QFETCH(int, answer);
  QFETCH(bool, closes);
  const QString path = workbook(
      "close.ods",
      [](Sheet &s) {
        fillSettings(s);
        s.setText(14, 21, "1"); // a flow state the close routine would not write
      },
      withSheet ? "MTD-VAT" : "Other");
  office.link->load(path);
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.show();
  w.Settings_VAT->setText("GB123456789");
  w.SpreadSheet_Used = used;
  (mode == 1 ? w.workbookPath : w.ooFileName) = path;
  w.Token_Array[0] = {"2", "", "at", ""};
  f->prompter->answers << Answer(answer);
  QCOMPARE(w.close(), closes);
  QCOMPARE(f->prompter->questions.size(), withSheet ? 0 : 1);
  if (!withSheet) return;
  Sheet s = openSheet(path);
  QCOMPARE(s.text(12, 21), used ? KeyringMarker() : QString());
  QCOMPARE(s.text(13, 21), used ? QString("0") : QString("refresh-x"));
  QCOMPARE(s.text(14, 21), used ? QString("2") : QString("1"));
  QCOMPARE(s.text(12, 22).isEmpty(), !used);
}

void TestSpreadsheetWindow::dropRouting_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<int>("tab");
  QTest::addColumn<QString>("message");
  const QString noObligation = "No Obligation Data - Use Retrieval to Select Obligation";
  QTest::newRow("excel submit without obligation") << 1 << 1 << noObligation;
  QTest::newRow("oo submit without obligation") << 2 << 1 << noObligation;
  QTest::newRow("excel view tab") << 1 << 2 << QString();
  QTest::newRow("oo terminal tab") << 2 << 4 << QString();
}

void TestSpreadsheetWindow::dropRouting() {
  QFETCH(int, mode);
  QFETCH(int, tab);
  QFETCH(QString, message);
  const QString path = workbook("route.ods", fillSettings);
  auto f = window(mode);
  TForm2 &w = *f->window;
  w.selectTab(tab);
  w.WMDropFiles({path});
  QCOMPARE(f->prompter->messages, message.isEmpty() ? QStringList{} : QStringList{message});
  QVERIFY(!w.SpreadSheet_Used);
  QCOMPARE(w.Settings_VAT->text(), QString("VAT Number Required"));
  QVERIFY(office.link->documents().empty()); // the workbook was not opened
  // Open Office mode remembers the dropped file once the application answers
  QCOMPARE(w.ooFileName, mode == 2 && tab == 1 ? path : QString());
}

// The whole road: a workbook open in LibreOffice, dropped from the file manager on the User
// Settings tab, then exported back after a change.
void TestSpreadsheetWindow::dropEventFromShell() {
  const QString tpl = qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/templates/MTD-VAT.ods";
  const QString path = office.path("from-template.ods");
  QVERIFY(QFile::copy(tpl, path));
  QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  {
    Sheet s = openSheet(path);
    fillSettings(s);
  }
  auto f = window(2);
  TForm2 &w = *f->window;
  w.show();
  w.selectTab(3);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &enter);
  QVERIFY(enter.isAccepted());
  QApplication::sendEvent(&w, &drop);
  QVERIFY(drop.isAccepted());
  QTRY_COMPARE_WITH_TIMEOUT(w.Settings_VAT->text(), QString("GB123456789"), 60000);
  QCOMPARE(w.Settings_Name->text(), QString("Acme Ltd"));

  w.Settings_Name->setText("Acme Trading Ltd");
  w.Export_sbClick();
  SpreadsheetLink second(office.options());
  Sheet back = second.sheet(second.load(path), "MTD-VAT");
  QCOMPARE(back.text(6, 21), QString("Acme Trading Ltd"));
  QCOMPARE(back.text(5, 21), QString("GB123456789"));
}

QTEST_MAIN(TestSpreadsheetWindow)
#include "tst_spreadsheet_window.moc"

// A workbook named on the command line ("Open With" from the file manager) is read as if it were
// dropped on the User Settings tab, once the window is up; a name that is no file is said so.
void TestSpreadsheetWindow::fileArgumentReadAsDrop_data() {
  QTest::addColumn<QStringList>("switches");
  QTest::addColumn<QString>("ext");
  QTest::addColumn<bool>("exists");
  QTest::newRow("excel xlsx") << QStringList{} << "xlsx" << true;
  QTest::newRow("oo ods, switch after the file") << QStringList{"-oo"} << "ods" << true;
  QTest::newRow("no such file") << QStringList{} << "xlsx" << false;
}

void TestSpreadsheetWindow::fileArgumentReadAsDrop() {
  QFETCH(QStringList, switches);
  QFETCH(QString, ext);
  QFETCH(bool, exists);
  const QString path = exists ? workbook("given." + ext, fillSettings) : office.path("missing." + ext);
  const auto o = office.options();
  WindowFixture f(QStringList{path} + switches, [&](Settings &s) {
    s.setValue("spreadsheet", "profile_dir", o.profileDir);
    s.setValue("spreadsheet", "pipe_name", o.pipeName);
    s.setValue("spreadsheet", "headless", "1");
  }, kNow);
  TForm2 &w = f.start();
  QCOMPARE(w.SpreadSheet_Type, switches.isEmpty() ? 1 : 2);
  if (!exists) {
    QTRY_COMPARE_WITH_TIMEOUT(f.prompter->messages.size(), 1, 10000);
    QVERIFY2(f.prompter->messages[0].contains("missing." + ext) && f.prompter->messages[0].contains("not a file"),
             qPrintable(f.prompter->messages[0]));
    QCOMPARE(w.Settings_VAT->text(), QString("VAT Number Required"));
    return;
  }
  QTRY_COMPARE_WITH_TIMEOUT(w.Settings_VAT->text(), QString("GB123456789"), 60000);
  QCOMPARE(w.currentTab(), 3);
  QCOMPARE(w.Settings_Email->text(), QString("a@b.example"));
  QVERIFY(w.SpreadSheet_Used);
  QVERIFY2(f.prompter->messages.isEmpty(), qPrintable(f.prompter->messages.join('|')));
}
