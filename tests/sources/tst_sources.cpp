// Figures read straight from the books people keep: workbooks of their own layout by a map, and
// CSVs of periods. The workbooks are written by a real LibreOffice in both formats; the readers
// under test never start one.
#include <QtTest>

#include "../spreadsheet/OfficeFixture.h"
#include "engine/Filing.h"
#include "sources/CsvSource.h"
#include "sources/MappedWorkbookSource.h"
#include "sources/Open.h"
#include "sources/WorkbookCells.h"
#include "sources/WorkbookMap.h"

using namespace sources;

namespace {
const QDate q1s(2026, 1, 1), q1e(2026, 3, 31), q2s(2026, 4, 1), q2e(2026, 6, 30), q3s(2026, 7, 1), q3e(2026, 9, 30);

// Box texts of the first quarter as they are written into the sheets, and what is filed.
const QStringList kQ1Canonical{"1000.00", "0.00", "1000.00", "250.50", "749.50", "5000", "1252", "0", "0"};

const char *kTableMap = R"({"sheet": "VAT", "vrn": "B1", "periods": {"start": "A", "end": "B", "rows": "4:20"},
  "boxes": {"vatDueSales": "C", "vatDueAcquisitions": "D", "totalVatDue": "E", "vatReclaimedCurrPeriod": "F",
            "netVatDue": "G", "totalValueSalesExVAT": "H", "totalValuePurchasesExVAT": "I",
            "totalValueGoodsSuppliedExVAT": "J", "totalAcquisitionsExVAT": "K"}})";
const char *kFixedMap = R"({"sheet": "Q3", "vrn": "TheVrn", "start": "B2", "end": "C2",
  "boxes": {"vatDueSales": "SalesVat", "vatDueAcquisitions": "D11", "totalVatDue": "D12", "vatReclaimedCurrPeriod": "D13",
            "netVatDue": "D14", "totalValueSalesExVAT": "D15", "totalValuePurchasesExVAT": "D16",
            "totalValueGoodsSuppliedExVAT": "D17", "totalAcquisitionsExVAT": "D18"}})";

Reading readWith(const QString &file, const char *mapJson, const QDate &s, const QDate &e) {
  QStringList problems;
  const std::optional<WorkbookMap> map = WorkbookMap::parse(mapJson, &problems);
  if (!map) {
    Reading r;
    r.problems = problems;
    return r;
  }
  return MappedWorkbookSource(file, *map).read(s, e);
}

QStringList canonical(const Reading &r) {
  QStringList out;
  if (r.figures)
    for (int i = 0; i < 9; ++i) out << r.figures->canonical(i);
  return out;
}
} // namespace

class TestSources : public QObject {
  Q_OBJECT
  OfficeFixture office;

  // A period table on the second sheet: a row per quarter, dates as date cells or as ISO text.
  // Q2's box 1 is a formula; Q3's box 1 holds more than pence. `twice`: Q1 a second time.
  void buildTable(const QString &file, bool textDates, bool twice) {
    auto doc = office.link->createWorkbook();
    auto notes = office.link->renameFirstSheet(doc, "Notes");
    notes.setText(1, 1, "Workings");
    auto s = office.link->addSheet(doc, "VAT");
    s.setText(1, 1, "VAT number");
    s.setText(1, 2, "GB 999 9000 01");
    const QStringList heads{"From", "To", "Box 1", "Box 2", "Box 3", "Box 4", "Box 5", "Box 6", "Box 7", "Box 8", "Box 9"};
    for (int c = 0; c < heads.size(); ++c) s.setText(3, c + 1, heads[c]);
    auto row = [&](int r, const QDate &from, const QDate &to) {
      if (textDates) {
        s.setText(r, 1, from.toString(Qt::ISODate));
        s.setText(r, 2, to.toString(Qt::ISODate));
      } else {
        s.setDate(r, 1, from);
        s.setDate(r, 2, to, "DD/MM/YYYY");
      }
      s.setNumber(r, 3, 1000);
      s.setFormat(r, 3, "#,##0.00");
      s.setNumber(r, 4, 0);
      s.setFormula(r, 5, QString("=C%1+D%1").arg(r));
      s.setText(r, 6, "250.50");
      s.setFormula(r, 7, QString("=ABS(E%1-VALUE(F%1))").arg(r));
      s.setNumber(r, 8, 5000);
      s.setNumber(r, 9, 1252);
      s.setNumber(r, 10, 0);
      s.setNumber(r, 11, 0);
    };
    row(4, q1s, q1e);
    row(5, q2s, q2e);
    s.setFormula(5, 3, "=C4*2");
    s.setFormula(5, 5, "=C5+D5");
    row(6, q3s, q3e);
    s.setNumber(6, 3, 1000.005);
    s.setFormat(6, 3, "#,##0.00"); // shows 1,000.01: the cell holds more than it shows
    if (twice) row(8, q1s, q1e);
    office.link->storeAs(doc, file);
    office.link->close(doc);
  }

  // A sheet of one period: its dates in B2 (a date cell) and C2 (text), the figures in D10:D18,
  // box 1 and the VAT number reached by names.
  void buildFixed(const QString &file, const QString &vrn) {
    auto doc = office.link->createWorkbook();
    auto s = office.link->renameFirstSheet(doc, "Q3");
    s.setDate(2, 2, q3s);
    s.setText(2, 3, "2026-09-30");
    s.setText(4, 6, vrn);
    const QStringList figures{"1,200.00", "0", "1200", "(200.00)", "1400", "6000", "-1000", "0", "0"};
    for (int i = 0; i < 9; ++i) s.setText(10 + i, 4, figures[i]);
    office.link->addNamedCell(doc, "SalesVat", "Q3", 10, 4);
    office.link->addNamedCell(doc, "TheVrn", "Q3", 4, 6);
    office.link->storeAs(doc, file);
    office.link->close(doc);
  }

private slots:
  void initTestCase() {
    office.start();
    for (const QString ext : {"xlsx", "ods"}) {
      buildTable(office.path("dates." + ext), false, false);
      buildTable(office.path("text." + ext), true, false);
      buildTable(office.path("twice." + ext), false, true);
      buildFixed(office.path("q3." + ext), "999900001");
      buildFixed(office.path("other." + ext), "GB123456789");
    }
    office.stop(); // the readers below run with no LibreOffice at all
  }

  void mappedWorkbook_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("map");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QStringList>("figures"); // filed, canonical; empty when refused
    QTest::addColumn<QString>("where");       // the period's place, or the refusal's words
    const QStringList q3{"1200.00", "0.00", "1200.00", "-200.00", "1400.00", "6000", "-1000", "0", "0"};
    QStringList q2 = kQ1Canonical;
    q2[0] = "2000.00";
    q2[2] = "2000.00";
    q2[4] = "1749.50";
    for (const QString ext : {"xlsx", "ods"}) {
      const QString t = "." + ext + ": ";
      QTest::newRow(qPrintable(t + "table, date cells")) << "dates." + ext << kTableMap << q1s << q1e << kQ1Canonical << "row 4";
      QTest::newRow(qPrintable(t + "table, text dates")) << "text." + ext << kTableMap << q1s << q1e << kQ1Canonical << "row 4";
      QTest::newRow(qPrintable(t + "formula results")) << "dates." + ext << kTableMap << q2s << q2e << q2 << "row 5";
      QTest::newRow(qPrintable(t + "fixed cells, named range")) << "q3." + ext << kFixedMap << q3s << q3e << q3 << "dates B2 and C2";
      QTest::newRow(qPrintable(t + "no row")) << "dates." + ext << kTableMap << QDate(2025, 10, 1) << QDate(2025, 12, 31)
                                              << QStringList() << "has no row for the period 2025-10-01 to 2025-12-31";
      QTest::newRow(qPrintable(t + "two rows")) << "twice." + ext << kTableMap << q1s << q1e << QStringList()
                                                << "has 2 rows for the period 2026-01-01 to 2026-03-31 (rows 4, 8)";
      QTest::newRow(qPrintable(t + "more than pence")) << "dates." + ext << kTableMap << q3s << q3e << QStringList()
                                                       << "Box 1 vatDueSales (C6) \"1000.005\": more than two decimals";
      QTest::newRow(qPrintable(t + "fixed sheet of another period")) << "q3." + ext << kFixedMap << q1s << q1e << QStringList()
                                                                      << "is for 2026-07-01 to 2026-09-30 (dates B2 and C2), not for the period 2026-01-01 to 2026-03-31";
      QTest::newRow(qPrintable(t + "no such sheet")) << "dates." + ext << QString(kTableMap).replace("\"VAT\"", "\"VAT 2026\"")
                                                     << q1s << q1e << QStringList() << "has no sheet \"VAT 2026\" (its sheets: Notes, VAT)";
      QTest::newRow(qPrintable(t + "no such name")) << "q3." + ext << QString(kFixedMap).replace("SalesVat", "OutputVat")
                                                    << q3s << q3e << QStringList() << "defines no name \"OutputVat\"";
      QTest::newRow(qPrintable(t + "VAT number cell empty")) << "dates." + ext << QString(kTableMap).replace("\"B1\"", "\"B2\"")
                                                             << q1s << q1e << QStringList() << "does not say whose it is: cell B2 of sheet VAT";
    }
  }

  void mappedWorkbook() {
    QFETCH(QString, file);
    QFETCH(QString, map);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QStringList, figures);
    QFETCH(QString, where);
    const Reading r = readWith(office.path(file), map.toUtf8().constData(), start, end);
    if (figures.isEmpty()) {
      QVERIFY(!r.ok());
      QVERIFY2(r.problems.join("\n").contains(where), qPrintable(r.problems.join("\n")));
      return;
    }
    QVERIFY2(r.ok(), qPrintable(r.problems.join("\n")));
    QCOMPARE(canonical(r), figures);
    QCOMPARE(r.source.periodWhere, where);
    QCOMPARE(r.source.periodStart, start.toString(Qt::ISODate));
    QCOMPARE(r.source.kind, FiguresSource::Kind::MappedWorkbook);
    QVERIFY(!r.source.stamp.isNull());
    QVERIFY(money::brokenRules(*r.figures).isEmpty());
    QVERIFY(SameVrn(r.source.workbookVrn, "999900001"));
  }

  // Where each figure came from, as the declaration and --json name it.
  void placesOfFigures() {
    const Reading table = readWith(office.path("dates.xlsx"), kTableMap, q1s, q1e);
    QVERIFY(table.ok());
    QCOMPARE(table.source.boxWhere[0], QString("C4"));
    QCOMPARE(table.source.boxWhere[8], QString("K4"));
    QCOMPARE(table.source.boxText[3], QString("250.50"));
    QCOMPARE(table.source.vrnCell, QString("B1"));
    QVERIFY(table.source.describe().endsWith("dates.xlsx, sheet VAT, row 4"));
    const Reading fixed = readWith(office.path("q3.ods"), kFixedMap, q3s, q3e);
    QVERIFY(fixed.ok());
    QCOMPARE(fixed.source.boxWhere[0], QString("SalesVat (D10)"));
    QCOMPARE(fixed.source.boxText[3], QString("(200.00)"));
    QCOMPARE(fixed.source.vrnCell, QString("F4"));
  }

  // The VAT number cell, when mapped, must name the business the figures are filed for.
  void vatNumberMustMatch() {
    const Reading r = readWith(office.path("other.xlsx"), kFixedMap, q3s, q3e);
    QVERIFY(r.ok());
    const QString why = WorkbookVrnMismatch(r.source, "999900001");
    QVERIFY2(why.contains("is for VAT number GB123456789 (cell F4 of sheet Q3), not for VAT number 999900001"), qPrintable(why));
    QVERIFY(WorkbookVrnMismatch(readWith(office.path("q3.xlsx"), kFixedMap, q3s, q3e).source, "GB999900001").isEmpty());
  }

  void badMap_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("problem");
    QString allBoxes = R"("boxes": {"vatDueSales": "C", "vatDueAcquisitions": "D", "totalVatDue": "E", "vatReclaimedCurrPeriod": "F",
            "netVatDue": "G", "totalValueSalesExVAT": "H", "totalValuePurchasesExVAT": "I",
            "totalValueGoodsSuppliedExVAT": "J", "totalAcquisitionsExVAT": "K"})";
    QTest::newRow("not JSON") << "{sheet: VAT" << "it is not JSON";
    QTest::newRow("no sheet") << "{\"periods\": {\"start\": \"A\", \"end\": \"B\", \"rows\": \"4:9\"}, " + allBoxes + "}"
                              << "\"sheet\" must name the sheet to read";
    QTest::newRow("a box missing") << QString(kTableMap).replace("\"netVatDue\": \"G\",", "") << "netVatDue (Box 5) is not given";
    QTest::newRow("a misspelt member") << QString(kTableMap).replace("vatDueSales", "vatDueSale")
                                       << "\"vatDueSale\" in \"boxes\" is not one of HMRC's nine member names";
    QTest::newRow("a cell where a column goes") << QString(kTableMap).replace("\"C\"", "\"C4\"")
                                                << "vatDueSales (Box 1) must be a column such as C";
    QTest::newRow("a column where a cell goes") << QString(kFixedMap).replace("\"D11\"", "\"D\"")
                                                << "vatDueAcquisitions (Box 2) must be a cell such as D10";
    QTest::newRow("rows backwards") << QString(kTableMap).replace("4:20", "20:4") << "\"rows\" of \"periods\" must be the rows to search";
    QTest::newRow("both layouts") << QString(kTableMap).replace("\"vrn\": \"B1\"", "\"start\": \"B2\"")
                                  << "either \"periods\" (a row per period) or \"start\" and \"end\"";
    QTest::newRow("no dates at all") << "{\"sheet\": \"VAT\", " + allBoxes + "}" << "the map needs \"periods\"";
    QTest::newRow("a member twice") << QString(kTableMap).replace("\"vrn\": \"B1\"", "\"sheet\": \"Other\"")
                                    << "\"sheet\" is given more than once";
  }

  void badMap() {
    QFETCH(QString, json);
    QFETCH(QString, problem);
    QStringList problems;
    QVERIFY(!WorkbookMap::parse(json.toUtf8(), &problems));
    QVERIFY2(problems.join("\n").contains(problem), qPrintable(problems.join("\n")));
  }

  // A map written by the window reads back as the same map.
  void mapRoundTrip() {
    QStringList problems;
    const auto map = WorkbookMap::parse(kFixedMap, &problems);
    QVERIFY(map);
    const QString file = office.path("q3.xlsx.vatmap.json");
    QCOMPARE(MapPathFor(office.path("q3.xlsx")), file);
    QString why;
    QVERIFY2(map->save(file, &why), qPrintable(why));
    const auto again = WorkbookMap::load(file, &problems);
    QVERIFY(again);
    QCOMPARE(again->toJson(), map->toJson());
    QCOMPARE(again->boxes[0], QString("SalesVat"));
  }

  void csv_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("figures"); // canonical; empty when refused
    QTest::addColumn<QString>("where");       // the row used, or the refusal's words
    const QByteArray head = "start,end,vatDueSales,vatDueAcquisitions,totalVatDue,vatReclaimedCurrPeriod,netVatDue,"
                            "totalValueSalesExVAT,totalValuePurchasesExVAT,totalValueGoodsSuppliedExVAT,totalAcquisitionsExVAT";
    const QByteArray q1 = "2026-01-01,2026-03-31,1000,0,1000,250.50,749.50,5000,1252,0,0";
    const QByteArray q2 = "2026-04-01,2026-06-30,10,0,10,0,10,50,0,0,0";
    QTest::newRow("plain") << head + "\n" + q2 + "\n" + q1 + "\n" << kQ1Canonical << "row 3";
    QTest::newRow("BOM and CRLF") << "\xEF\xBB\xBF" + head + "\r\n" + q1 + "\r\n" << kQ1Canonical << "row 2";
    QTest::newRow("columns shuffled, extra ones ignored, UK dates")
        << QByteArray("Ref,end,totalAcquisitionsExVAT,start,vatDueSales,vatDueAcquisitions,totalVatDue,vatReclaimedCurrPeriod,"
                      "netVatDue,totalValueSalesExVAT,totalValuePurchasesExVAT,totalValueGoodsSuppliedExVAT,Notes\n"
                      "Q1,31/03/2026,0,01/01/2026,1000,0,1000,250.50,749.50,5000,1252,0,checked\n")
        << kQ1Canonical << "row 2";
    QTest::newRow("quoted fields with commas, quotes and a line break")
        << head + ",Notes\n" +
               "2026-01-01,2026-03-31,\"1,000.00\",0,\"£1,000\",250.50,749.50,\"5,000\",1252,0,0,\"said \"\"fine\"\"\nby J\"\n"
        << kQ1Canonical << "row 2";
    QTest::newRow("a Latin-1 pound sign") << head + "\n2026-01-01,2026-03-31,\xA3" "1000,0,1000,250.50,749.50,5000,1252,0,0\n"
                                          << kQ1Canonical << "row 2";
    QTest::newRow("no row") << head + "\n" + q2 + "\n" << QStringList() << "has no row for the period 2026-01-01 to 2026-03-31";
    QTest::newRow("two rows") << head + "\n" + q1 + "\n" + q2 + "\n" + q1 + "\n" << QStringList()
                              << "has 2 rows for the period 2026-01-01 to 2026-03-31 (rows 2, 4)";
    QTest::newRow("a missing column") << QByteArray(head).replace(",netVatDue", "") + "\n" + q1 << QStringList()
                                      << "has no column netVatDue";
    QTest::newRow("a column twice") << head + ",vatDueSales\n" + q1 + ",5\n" << QStringList()
                                    << "has more than one column vatDueSales";
    QTest::newRow("an unclosed quote") << head + "\n\"2026-01-01,2026-03-31\n" << QStringList()
                                       << "a quoted field opened on line 2 is never closed";
    QTest::newRow("whole pounds with pence") << head + "\n2026-01-01,2026-03-31,1000,0,1000,250.50,749.50,5000.10,1252,0,0\n"
                                             << QStringList() << "Box 6 totalValueSalesExVAT (row 2, column H) \"5000.10\": whole pounds only";
    QTest::newRow("an empty figure") << head + "\n2026-01-01,2026-03-31,1000,,1000,250.50,749.50,5000,1252,0,0\n"
                                     << QStringList() << "Box 2 vatDueAcquisitions (row 2, column D) \"\": no figure entered";
  }

  void csv() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, figures);
    QFETCH(QString, where);
    const QString file = office.path("periods.csv");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    const Reading r = CsvSource(file).read(q1s, q1e);
    if (figures.isEmpty()) {
      QVERIFY(!r.ok());
      QVERIFY2(r.problems.join("\n").contains(where), qPrintable(r.problems.join("\n")));
      return;
    }
    QVERIFY2(r.ok(), qPrintable(r.problems.join("\n")));
    QCOMPARE(canonical(r), figures);
    QCOMPARE(r.source.periodWhere, where);
    QCOMPARE(r.source.kind, FiguresSource::Kind::Csv);
  }

  // A source changed between reading and filing is refused; one only touched (same bytes) is not.
  void changedSource_data() {
    QTest::addColumn<QByteArray>("after"); // empty: the same bytes written again
    QTest::addColumn<QString>("problem");
    QTest::newRow("same bytes, newer time") << QByteArray() << "";
    QTest::newRow("a figure changed") << QByteArray("1000,0,1000,250.50,749.50,5000,1253,0,0") << "has been changed since its figures were read";
  }

  void changedSource() {
    QFETCH(QByteArray, after);
    QFETCH(QString, problem);
    const QString file = office.path("changing.csv");
    const QByteArray head = "start,end,vatDueSales,vatDueAcquisitions,totalVatDue,vatReclaimedCurrPeriod,netVatDue,"
                            "totalValueSalesExVAT,totalValuePurchasesExVAT,totalValueGoodsSuppliedExVAT,totalAcquisitionsExVAT\n";
    const QByteArray before = head + "2026-01-01,2026-03-31,1000,0,1000,250.50,749.50,5000,1252,0,0\n";
    auto write = [&](const QByteArray &b) {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(b);
      f.close();
      f.open(QIODevice::ReadWrite);
      QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(after.isEmpty() ? 60 : 0), QFileDevice::FileModificationTime));
    };
    write(before);
    QString why;
    const auto source = Open({FiguresSource::Kind::Csv, file, {}}, &why);
    QVERIFY2(source, qPrintable(why));
    const Reading first = source->read(q1s, q1e);
    QVERIFY(first.ok());
    write(after.isEmpty() ? before : head + "2026-01-01,2026-03-31," + after + "\n");
    const QString said = ChangedSince(first, *source, q1s, q1e);
    QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
  }

  // Numbers as the text a person would have typed: the money reader sees every digit the cell
  // holds, and nothing a double's last bit adds.
  void numberText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 5000.0 << "5000";
    QTest::newRow("pence") << 1234.5 << "1234.5";
    QTest::newRow("sum of tenths") << 0.1 + 0.2 << "0.3";
    QTest::newRow("a third decimal") << 1000.005 << "1000.005";
    QTest::newRow("negative") << -200.25 << "-200.25";
    QTest::newRow("large") << 99999999999.99 << "99999999999.99";
  }

  void numberText() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberText(value), text);
  }
};

QTEST_GUILESS_MAIN(TestSources)
#include "tst_sources.moc"
