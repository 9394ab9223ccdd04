// The cell map, the period search and the UNO engine against a real headless LibreOffice.
#include <QtTest>
#include <map>

#include "OfficeFixture.h"
#include "spreadsheet/core/SheetLayout.h"
#include "spreadsheet/core/WorkbookReturn.h"

using namespace sheet;

class TestSpreadsheetCore : public QObject {
  Q_OBJECT
  OfficeFixture office;

private slots:
  void initTestCase() { office.start(); }
  void cleanupTestCase() { office.stop(); }
  void cleanup() { office.closeAll(); }

  void periodSearch_data();
  void periodSearch();
  void parseCellName_data();
  void parseCellName();
  void readsDisplayedText_data();
  void readsDisplayedText();
  void secondLoadGivesTheOpenDocument();
  void firstWorkbookAndMissingSheet();
  void lockedFileIsRefused();
  void noApplication();
};

// ---- period search over an in-memory sheet: anchors given as "H5" -> {start, end}
using Blocks = std::map<QString, std::pair<QString, QString>>;
Q_DECLARE_METATYPE(Blocks)

void TestSpreadsheetCore::periodSearch_data() {
  QTest::addColumn<Blocks>("blocks");
  QTest::addColumn<QString>("match"); // anchor that supplies the boxes, empty for none
  QTest::addColumn<QString>("problem"); // what the readers refuse with, empty when one block matches
  const QString a = "01-04-2020", b = "30-06-2020";
  const QString none = "The sheet MTD-VAT has no period block for 01-04-2020 to 30-06-2020";
  QTest::newRow("only the block with both dates") << Blocks{{"C5", {"01-01-2020", "31-03-2020"}}, {"M22", {a, b}}} << "M22" << "";
  QTest::newRow("a copied block is refused") << Blocks{{"H5", {a, b}}, {"C22", {a, b}}} << "C22"
                                             << "The sheet MTD-VAT has 2 period blocks for 01-04-2020 to 30-06-2020 (H5:H15, C22:C32)";
  QTest::newRow("three alike, each named") << Blocks{{"R39", {a, b}}, {"C39", {a, b}}, {"R22", {a, b}}} << "R39"
                                           << "3 period blocks for 01-04-2020 to 30-06-2020 (R22:R32, C39:C49, R39:R49)";
  QTest::newRow("start matches, end differs") << Blocks{{"C5", {a, "30-06-2021"}}} << "" << none;
  QTest::newRow("slash separators never match") << Blocks{{"C5", {"01/04/2020", "30/06/2020"}}} << "" << none;
  QTest::newRow("off the grid is ignored") << Blocks{{"D5", {a, b}}} << "" << none;
}

void TestSpreadsheetCore::periodSearch() {
  QFETCH(Blocks, blocks);
  QFETCH(QString, match);
  std::map<std::pair<int, int>, QString> cells;
  for (const auto &[anchor, dates] : blocks) {
    int r = 0, c = 0;
    QVERIFY(ParseCellName(anchor, r, c));
    cells[{r, c}] = dates.first;
    cells[{r + 1, c}] = dates.second;
    for (int i = 0; i < 9; ++i) cells[{r + 2 + i, c}] = anchor + "-box" + QString::number(i + 1);
  }
  int reads = 0;
  auto reader = [&](int r, int c) {
    ++reads;
    auto it = cells.find({r, c});
    return it == cells.end() ? QString() : it->second;
  };
  std::array<QString, 9> boxes;
  boxes.fill("kept");
  const auto m = PeriodSearch(reader, "01-04-2020", "30-06-2020", [&](int i, const QString &t) { boxes[i] = t; });
  if (match.isEmpty()) {
    QVERIFY(!m.found);
    QCOMPARE(boxes[0], QString("kept"));
  } else {
    QVERIFY(m.found);
    QCOMPARE(CellName(m.row, m.col), match);
    QCOMPARE(boxes[0], match + "-box1");
    QCOMPARE(boxes[8], match + "-box9");
  }
  QVERIFY(reads >= 12); // every anchor is tested
  QFETCH(QString, problem);
  const QString said = BlockProblem(FindPeriodBlock(reader, "01-04-2020", "30-06-2020"), "01-04-2020", "30-06-2020");
  QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
}

// ---- the engine on workbooks built here, in both formats
// ---- cell references as written in a sheet; a run of letters past the widest sheet is none
void TestSpreadsheetCore::parseCellName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("row"); // 0: not a cell reference
  QTest::addColumn<int>("col");
  QTest::newRow("U12") << "U12" << 12 << 21;
  QTest::newRow("lower case") << "zz702" << 702 << 702;
  QTest::newRow("last column") << "XFD1" << 1 << 16384;
  QTest::newRow("past the last column") << "XFE1" << 0 << 0;
  QTest::newRow("letters past any int") << "ZZZZZZZ250" << 0 << 0;
  QTest::newRow("no row") << "AB" << 0 << 0;
  QTest::newRow("no column") << "12" << 0 << 0;
  QTest::newRow("row nought") << "A0" << 0 << 0;
}

void TestSpreadsheetCore::parseCellName() {
  QFETCH(QString, name);
  QFETCH(int, row);
  QFETCH(int, col);
  int r = -1, c = -1;
  QCOMPARE(ParseCellName(name, r, c), row > 0);
  if (row > 0) {
    QCOMPARE(r, row);
    QCOMPARE(c, col);
    QCOMPARE(CellName(r, c), name.toUpper());
  }
}

void TestSpreadsheetCore::readsDisplayedText_data() {
  QTest::addColumn<QString>("file");
  QTest::newRow("ods") << "read.ods";
  QTest::newRow("xlsx") << "read.xlsx";
}

void TestSpreadsheetCore::readsDisplayedText() {
  QFETCH(QString, file);
  const QString path = office.path(file);
  office.build(path, [](Sheet &s) {
    s.setDate(5, 3, QDate(2020, 4, 1));                    // C5 01-04-2020
    s.setDate(6, 3, QDate(2020, 6, 30), "DD/MM/YYYY");     // C6 30/06/2020
    s.setNumber(7, 3, 1234.5);
    s.setFormat(7, 3, "#,##0.00");                         // C7 1,234.50
    s.setText(12, 21, "00123");                            // U12 stays text
  });
  auto doc = office.link->load(path);
  auto s = office.link->sheet(doc, "MTD-VAT");
  QCOMPARE(s.text(5, 3), QString("01-04-2020"));
  QCOMPARE(s.text(6, 3), QString("30/06/2020"));
  QCOMPARE(s.text(7, 3), QString("1,234.50"));
  QCOMPARE(s.text(8, 3), QString());
  QCOMPARE(s.text(12, 21), QString("00123"));
  QVERIFY(s.isTextCell(12, 21));

  // a date-time value shows through its format; a written text stays text
  const QDateTime t(QDate(2021, 2, 3), QTime(4, 5, 6));
  s.setDateTime(12, 22, t);
  QCOMPARE(s.text(12, 22), QString("03-02-2021 04:05:06"));
  QVERIFY(!s.isTextCell(12, 22));
  s.setText(13, 21, "1.50");
  QVERIFY(s.isTextCell(13, 21));
}

void TestSpreadsheetCore::secondLoadGivesTheOpenDocument() {
  const QString path = office.path("twice.ods");
  office.build(path, [](Sheet &) {});
  auto first = office.link->load(path);
  office.link->sheet(first, "MTD-VAT").setText(5, 21, "unsaved");
  auto again = office.link->load(path);
  QCOMPARE(office.link->sheet(again, "MTD-VAT").text(5, 21), QString("unsaved"));
  QCOMPARE(int(office.link->documents().size()), 1);
  // the file itself is untouched: nothing is saved
  office.closeAll();
  auto reread = office.link->load(path);
  QCOMPARE(office.link->sheet(reread, "MTD-VAT").text(5, 21), QString());
}

void TestSpreadsheetCore::firstWorkbookAndMissingSheet() {
  const QString a = office.path("first.xlsx"), b = office.path("second.xlsx");
  office.build(a, [](Sheet &s) { s.setText(5, 21, "first"); });
  office.build(b, [](Sheet &s) { s.setText(5, 21, "second"); }, "Other");
  QVERIFY(office.link->attach());
  office.link->startAndOpen(a);
  office.link->startAndOpen(b);
  auto doc = office.link->firstWorkbook();
  QCOMPARE(office.link->sheet(doc, "MTD-VAT").text(5, 21), QString("first"));
  QVERIFY(!office.link->isEditing(doc));
  try {
    office.link->sheet(office.link->load(b), "MTD-VAT");
    QFAIL("a workbook without the sheet was accepted");
  } catch (const SpreadsheetError &e) {
    QCOMPARE(e.kind(), SpreadsheetError::Kind::NoSheet);
  }
}

void TestSpreadsheetCore::lockedFileIsRefused() {
  const QString path = office.path("locked.ods");
  office.build(path, [](Sheet &) {});
  QFile lock(office.path(".~lock.locked.ods#"));
  QVERIFY(lock.open(QIODevice::WriteOnly));
  lock.write("Someone Else,otherhost,otherhost,01.01.2024 10:00,file:///x;\n");
  lock.close();
  try {
    office.link->load(path);
    QFAIL("a locked file was loaded");
  } catch (const SpreadsheetError &e) {
    QCOMPARE(e.kind(), SpreadsheetError::Kind::Locked);
    QVERIFY(e.text().contains("Someone Else"));
  }
  QVERIFY(office.link->documents().empty());
}

void TestSpreadsheetCore::noApplication() {
  SpreadsheetOptions o = office.options();
  o.pipeName += "-nobody";
  o.sofficePath = office.path("no-such-soffice");
  SpreadsheetLink link(o);
  QVERIFY(!link.attach());
  try {
    link.obtainDesktop();
    QFAIL("a missing application was not reported");
  } catch (const SpreadsheetError &e) {
    QCOMPARE(e.kind(), SpreadsheetError::Kind::NotInstalled);
  }
}

QTEST_GUILESS_MAIN(TestSpreadsheetCore)
#include "tst_spreadsheet_core.moc"
