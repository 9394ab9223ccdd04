// neld-cli's figures from the books people keep: a CSV of periods and a workbook of its own
// layout by a map, read without LibreOffice, shown by "figures" and filed by "submit".
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "common/SimServer.h"
#include "engine/FilingJournal.h"
#include "engine/TokenStore.h"

using Json = nlohmann::ordered_json;

namespace {
const QString kRedirect = QStringLiteral("http://localhost:8137");
const QByteArray kHead = "start,end,vatDueSales,vatDueAcquisitions,totalVatDue,vatReclaimedCurrPeriod,netVatDue,"
                         "totalValueSalesExVAT,totalValuePurchasesExVAT,totalValueGoodsSuppliedExVAT,totalAcquisitionsExVAT";

QString str(const Json &j) { return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString::fromStdString(j.dump()); }

struct Run {
  int exit = -1;
  QByteArray out, err;
  Json json() const { return Json::parse(out.toStdString(), nullptr, false); }
  QString all() const { return QString::fromUtf8(out + err); }
};

// The template's own cells as a map: the demo workbook is a genuine sheet of fixed cells.
const char *kTemplateMap = R"({"sheet": "MTD-VAT", "vrn": "U5", "start": "C5", "end": "C6",
  "boxes": {"vatDueSales": "C7", "vatDueAcquisitions": "C8", "totalVatDue": "C9", "vatReclaimedCurrPeriod": "C10",
            "netVatDue": "C11", "totalValueSalesExVAT": "C12", "totalValuePurchasesExVAT": "C13",
            "totalValueGoodsSuppliedExVAT": "C14", "totalAcquisitionsExVAT": "C15"}})";
} // namespace

class CliFiguresTest : public QObject {
  Q_OBJECT

  struct World {
    QTemporaryDir dir;
    SimServer sim{QStringList{"--auto-grant", "--redirect-uri", kRedirect}};
    QString journalFile = dir.filePath("journal.jsonl");

    bool start() {
      if (!sim.start()) return false;
      QFile ini(dir.filePath("NELD.ini"));
      if (!ini.open(QIODevice::WriteOnly)) return false;
      ini.write(QString("[sandbox]\nbase_url=%1\nclient_id=%2\n[oauth]\nredirect_uri=%3\nbrowser=%4\n"
                        "[journal]\nfile=%5\n[keyring]\nbackend=file\nfile=%6\n[network]\nprobe_url=\n")
                    .arg(sim.baseUrl(), SimServer::clientId(), kRedirect, CLI_TEST_BROWSER, journalFile,
                         dir.filePath("secrets"))
                    .toUtf8());
      return true;
    }
    Run cli(const QStringList &args) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("NELD_SETTINGS", dir.filePath("NELD.ini"));
      env.insert("NELD_SANDBOX_CLIENT_SECRET", SimServer::clientSecret());
      env.insert("NELD_SANDBOX_SERVER_TOKEN", SimServer::serverToken());
      env.insert("NELD_CLI_SIGNIN_TIMEOUT", "30");
      env.remove("DISPLAY");
      p.setProcessEnvironment(env);
      p.start(NELD_CLI_PATH, QStringList{"--attended"} + args);
      p.closeWriteChannel();
      Run r;
      if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
      }
      r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
      r.out = p.readAllStandardOutput();
      r.err = p.readAllStandardError();
      return r;
    }
    QString file(const QString &name, const QByteArray &bytes) {
      QFile f(dir.filePath(name));
      f.open(QIODevice::WriteOnly | QIODevice::Truncate);
      f.write(bytes);
      return f.fileName();
    }
    // The test user's open obligation whose period has ended, through the tool itself.
    Json openObligation(const QString &vrn) {
      const Run r = cli({"--sandbox", "--vrn", vrn, "--json", "obligations", "--open"});
      const Json j = r.json();
      if (r.exit != 0 || !j.is_object()) return {};
      for (const Json &o : j["results"][0]["obligations"])
        if (QDate::fromString(QString::fromStdString(o["end"].get<std::string>()), Qt::ISODate) < QDate::currentDate())
          return o;
      return {};
    }
  };

private slots:
  // No sign-in and no HMRC: the figures of given dates, where each came from, as JSON.
  void figuresOfDatesFromCsv() {
    World w;
    const QString csv = w.file("vat.csv", "\xEF\xBB\xBF" + kHead + ",Notes\r\n" +
                                              "2026-01-01,2026-03-31,\"1,000.00\",0,1000,250.50,749.50,5000,1252,0,0,\"ok, checked\"\r\n");
    const Run r = w.cli({"--json", "figures", "--csv", csv, "--start", "2026-01-01", "--end", "2026-03-31"});
    QVERIFY2(r.exit == 0, qPrintable(r.all()));
    const Json j = r.json();
    QCOMPARE(str(j["figures"]["vatDueSales"]), QString("1000.00"));
    QCOMPARE(str(j["figures"]["netVatDue"]), QString("749.50"));
    QCOMPARE(str(j["figures"]["totalValueSalesExVAT"]), QString("5000"));
    QCOMPARE(str(j["source"]["kind"]), QString("csv"));
    QCOMPARE(QString::fromStdString(j["source"]["file"]), QFileInfo(csv).absoluteFilePath());
    QCOMPARE(str(j["source"]["period"]), QString("row 2"));
    QCOMPARE(str(j["source"]["boxes"]["vatDueSales"]["where"]), QString("row 2, column C"));
    QCOMPARE(str(j["source"]["boxes"]["vatDueSales"]["text"]), QString("1,000.00"));
    QVERIFY(j["source"]["stamp"]["sha256"].get<std::string>().size() == 64);

    const Run table = w.cli({"figures", "--csv", csv, "--start", "2026-01-01", "--end", "2026-03-31"});
    QCOMPARE(table.exit, 0);
    QVERIFY2(table.out.contains("row 2, column C \"1,000.00\""), table.out.constData());
  }

  void refusals() {
    World w;
    const QString csv = w.file("two.csv", kHead + "\n2026-01-01,2026-03-31,1,0,1,0,1,5,0,0,0\n2026-01-01,2026-03-31,1,0,1,0,1,5,0,0,0\n");
    const QString broken = w.file("broken.csv", kHead + "\n2026-01-01,2026-03-31,100,0,90,0,90,5,0,0,0\n");
    const QString book = w.file("book.xlsx", "not a workbook");
    const QString badMap = w.file("bad.json", R"({"sheet": "VAT", "boxes": {}})");
    const QStringList dates{"--start", "2026-01-01", "--end", "2026-03-31"};
    const struct {
      QStringList args;
      int exit;
      const char *says;
    } cases[] = {
        {QStringList{"figures"} + dates, 2, "needs the figures from one source"},
        {QStringList{"figures", "--csv", csv, "--figures", csv} + dates, 2, "needs the figures from one source"},
        {QStringList{"figures", "--csv", csv, "--map", badMap} + dates, 2, "--map goes with --workbook"},
        {{"figures", "--csv", csv}, 2, "figures needs one period key"},
        {QStringList{"figures", "--csv", csv} + dates, 1, "has 2 rows for the period 2026-01-01 to 2026-03-31 (rows 2, 3)"},
        {QStringList{"figures", "--csv", broken} + dates, 1, "Box 3 must equal Box 1 + Box 2"},
        {QStringList{"figures", "--workbook", book, "--map", badMap} + dates, 1, "the map needs \"periods\""},
        {QStringList{"figures", "--workbook", book, "--map", w.file("m.json", kTemplateMap)} + dates, 1,
         "is not a workbook this program reads"},
        {QStringList{"figures", "--csv", w.dir.filePath("none.csv")} + dates, 1, "does not exist"},
    };
    for (const auto &c : cases) {
      const Run r = w.cli(c.args);
      QVERIFY2(r.exit == c.exit, qPrintable(c.args.join(' ') + " -> " + QString::number(r.exit) + "\n" + r.all()));
      QVERIFY2(r.all().contains(c.says), qPrintable(c.args.join(' ') + "\n" + r.all()));
    }
  }

  // The period's dates from HMRC by its key; the return filed from the CSV, its source in the
  // journal, the CSV left as it was and the receipt kept in the journal.
  void fileFromCsv() {
    World w;
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    const QByteArray row = QByteArray::fromStdString(open["start"].get<std::string>() + "," + open["end"].get<std::string>()) +
                           ",120.50,0,120.50,20.25,100.25,600,101,0,0\n";
    const QByteArray bytes = kHead + "\n2020-01-01,2020-03-31,1,0,1,0,1,5,0,0,0\n" + row;
    const QString csv = w.file("books.csv", bytes);

    const Run shown = w.cli({"--sandbox", "--vrn", vrn, "--json", "figures", key, "--csv", csv});
    QVERIFY2(shown.exit == 0, qPrintable(shown.all()));
    QCOMPARE(str(shown.json()["figures"]["netVatDue"]), QString("100.25"));
    QCOMPARE(str(shown.json()["source"]["period"]), QString("row 3"));
    QVERIFY(w.sim.lastReturnBody().isEmpty());

    const Run filed = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--csv", csv, "--declare"});
    QVERIFY2(filed.exit == 0, qPrintable(filed.all()));
    QCOMPARE(str(filed.json()["outcome"]), QString("accepted"));
    QVERIFY2(filed.all().contains("the receipt is kept in the filing journal"), qPrintable(filed.all()));
    const QByteArray sent = w.sim.lastReturnBody();
    QVERIFY2(sent.contains("\"vatDueSales\":120.50") && sent.contains("\"netVatDue\":100.25"), sent.constData());
    const std::vector<FilingEntry> entries = FilingJournal(w.journalFile).entries();
    QCOMPARE(int(entries.size()), 1);
    const Json &source = entries[0].attempt.filing["source"];
    QCOMPARE(str(source["kind"]), QString("csv"));
    QCOMPARE(str(source["period"]), QString("row 3"));
    QCOMPARE(QString::fromStdString(source["file"]), QFileInfo(csv).absoluteFilePath());
    QFile again(csv);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), bytes);
  }

  // A workbook by its map: another business's VAT number in its mapped cell is refused before
  // anything goes to HMRC; its own files, naming the map.
  void fileFromMappedWorkbook() {
#ifndef NELD_DEMO_WORKBOOK
    QSKIP("built without LibreOffice");
#else
    World w;
    QVERIFY(w.start());
    const QString vrn = QString::fromStdString(w.sim.createTestUser()["vrn"]);
    const Json open = w.openObligation(vrn);
    QVERIFY(open.is_object());
    const QString key = QString::fromStdString(open["periodKey"]);
    QProcess make;
    make.start(NELD_DEMO_WORKBOOK, {qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/templates", w.dir.filePath("books"),
                                    vrn, QString::fromStdString(open["start"]), QString::fromStdString(open["end"])});
    QVERIFY(make.waitForFinished(240000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    const QString book = w.dir.filePath("books/MTD-VAT-demo.xlsx");
    const QString map = w.file("demo.map.json", kTemplateMap);

    // The template read straight from the file gives the same figures as through the map.
    const QStringList dates{"--start", QString::fromStdString(open["start"]), "--end", QString::fromStdString(open["end"])};
    const Run direct = w.cli(QStringList{"--json", "figures", "--workbook", book} + dates);
    QVERIFY2(direct.exit == 0, qPrintable(direct.all()));
    QCOMPARE(str(direct.json()["figures"]["netVatDue"]), QString("940.25"));
    QCOMPARE(str(direct.json()["source"]["block"]), QString("C5:C15"));

    const QString other = vrn == "999999973" ? "999999974" : "999999973";
    const Run wrong = w.cli({"--sandbox", "--vrn", other, "submit", key, "--workbook", book, "--map", map, "--declare"});
    QCOMPARE(wrong.exit, 1);
    QVERIFY2(wrong.all().contains(QString("is for VAT number %1 (cell U5 of sheet MTD-VAT), not for VAT number %2").arg(vrn, other)),
             qPrintable(wrong.all()));
    QVERIFY(w.sim.lastReturnBody().isEmpty());

    const Run filed = w.cli({"--sandbox", "--vrn", vrn, "--json", "submit", key, "--workbook", book, "--map", map, "--declare"});
    QVERIFY2(filed.exit == 0, qPrintable(filed.all()));
    const QByteArray sent = w.sim.lastReturnBody();
    QVERIFY2(sent.contains("\"vatDueSales\":1250.40") && sent.contains("\"netVatDue\":940.25"), sent.constData());
    const std::vector<FilingEntry> entries = FilingJournal(w.journalFile).entries();
    QCOMPARE(int(entries.size()), 1);
    const Json source = entries[0].attempt.filing["source"];
    QCOMPARE(str(source["kind"]), QString("mapped-workbook"));
    QCOMPARE(QString::fromStdString(source["map"]), QFileInfo(map).absoluteFilePath());
    QCOMPARE(str(source["boxes"]["netVatDue"]["where"]), QString("C11"));
#endif
  }
};

QTEST_GUILESS_MAIN(CliFiguresTest)
#include "tst_cli_figures.moc"
