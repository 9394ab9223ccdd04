// The filing journal on its own: what a record keeps, what survives damage, and failing writes.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "engine/FilingJournal.h"

namespace {
FilingAttempt attempt(const QString &period = "18A1", const QByteArray &body = R"({"periodKey":"18A1","vatDueSales":105.5})") {
  FilingAttempt a;
  a.mode = "sandbox";
  a.vrn = "123456789";
  a.periodKey = period;
  a.periodStart = "01-01-2026";
  a.periodEnd = "31-03-2026";
  a.body = body;
  return a;
}

FilingOutcome accepted(const QString &id, const QString &receipt) {
  FilingOutcome o;
  o.attemptId = id;
  o.result = FilingOutcome::Result::Accepted;
  o.status = 201;
  o.statusText = "Created";
  o.headers = {{"Receipt-ID", receipt}, {"X-CorrelationId", "c-1"}, {"Receipt-Timestamp", "2026-04-02T10:00:00.000Z"}};
  o.body = nlohmann::ordered_json::parse(
      R"({"processingDate":"2026-04-02T10:00:00.000Z","formBundleNumber":"123456789012","paymentIndicator":"BANK","chargeRefNumber":"XQ001"})");
  return o;
}

void appendRaw(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::Append));
  f.write(bytes);
}
} // namespace

class FilingJournalCore : public QObject {
  Q_OBJECT
private slots:
  void keepsAttemptAndEveryPartOfTheAnswer() {
    QTemporaryDir dir;
    // The folders are made on first use, private whatever the umask lets others have.
    const mode_t umaskBefore = ::umask(022);
    FilingJournal j(dir.filePath("sub/NELD/journal.jsonl"));
    // a body that is not valid UTF-8 still comes back byte for byte
    const QByteArray body = QByteArray(R"({"periodKey":"18A1","x":")") + char(0xff) + "\"}";
    const QString id = j.recordAttempt(attempt("18A1", body));
    j.recordOutcome(accepted(id, "rcpt-1"));

    const auto all = j.entries();
    QCOMPARE(all.size(), size_t(1));
    const FilingEntry &e = all.front();
    QCOMPARE(e.attempt.id, id);
    QCOMPARE(e.attempt.body, body);
    QCOMPARE(e.attempt.vrn, QString("123456789"));
    QCOMPARE(e.attempt.mode, QString("sandbox"));
    QCOMPARE(e.attempt.periodEnd, QString("31-03-2026"));
    QVERIFY(e.attempt.time.isValid());
    QVERIFY(e.outcome);
    QCOMPARE(e.outcome->status, 201);
    QCOMPARE(e.outcome->header("receipt-id"), QString("rcpt-1"));
    QCOMPARE(e.outcome->header("X-CORRELATIONID"), QString("c-1"));
    QCOMPARE(e.outcome->member("chargeRefNumber"), QString("XQ001"));
    QCOMPARE(e.outcome->member("formBundleNumber"), QString("123456789012"));
    QVERIFY(!e.unresolved());

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(j.path()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    ::umask(umaskBefore);
    for (const char *folder : {"sub", "sub/NELD"}) {
      QCOMPARE(::stat(QFile::encodeName(dir.filePath(folder)).constData(), &st), 0);
      QCOMPARE(int(st.st_mode & 0777), 0700);
    }
    // one record a line, nothing else
    QFile f(j.path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().count('\n'), 2);
  }

  void unresolvedUntilAnAnswerOrASettlement() {
    QTemporaryDir dir;
    FilingJournal j(dir.filePath("j.jsonl"));
    const QString noRecord = j.recordAttempt(attempt("A1"));   // the program ended mid-call
    const QString unknown = j.recordAttempt(attempt("A2"));    // no answer
    FilingOutcome o;
    o.attemptId = unknown;
    o.statusText = "Connection closed";
    j.recordOutcome(o);
    const QString refused = j.recordAttempt(attempt("A3"));
    FilingOutcome r;
    r.attemptId = refused;
    r.result = FilingOutcome::Result::Refused;
    r.status = 403;
    r.errorCodes = {"DUPLICATE_SUBMISSION"};
    j.recordOutcome(r);

    auto all = j.entries();
    QCOMPARE(all.size(), size_t(3));
    QVERIFY(all[0].unresolved());
    QVERIFY(all[1].unresolved());
    QCOMPARE(all[1].outcome->statusText, QString("Connection closed"));
    QVERIFY(!all[2].unresolved());
    QCOMPARE(all[2].outcome->errorCodes, QStringList{"DUPLICATE_SUBMISSION"});

    j.recordSettled(unknown, "2026-04-02");
    all = j.entries();
    QVERIFY(!all[1].unresolved());
    QCOMPARE(all[1].settledReceived, QString("2026-04-02"));
    QVERIFY(all[0].unresolved());
  }

  void receiptForThePeriodIsTheLastAccepted() {
    QTemporaryDir dir;
    FilingJournal j(dir.filePath("j.jsonl"));
    j.recordOutcome(accepted(j.recordAttempt(attempt("B1")), "old"));
    j.recordOutcome(accepted(j.recordAttempt(attempt("B2")), "other period"));
    j.recordOutcome(accepted(j.recordAttempt(attempt("B1")), "new"));
    QCOMPARE(j.receiptFor("123456789", "B1")->header("Receipt-ID"), QString("new"));
    QVERIFY(!j.receiptFor("987654321", "B1"));
    QVERIFY(!j.receiptFor("123456789", "B9"));
  }

  void damagedLinesAreSkippedWithAWarning_data() {
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<QString>("warning");
    QTest::newRow("torn last line") << QByteArray("{\"journal\":\"NELD filing journal\",\"v\":1,\"type\":\"outc")
                                    << "torn or damaged";
    QTest::newRow("foreign record") << QByteArray("{\"hello\":\"world\"}\n") << "not a record of this program";
    QTest::newRow("binary noise") << QByteArray("\x01\x02\xff\n", 4) << "torn or damaged";
    QTest::newRow("outcome of nothing")
        << QByteArray(R"({"journal":"NELD filing journal","v":1,"type":"outcome","attempt":"nope","status":201})" "\n")
        << "does not hold";
  }
  void damagedLinesAreSkippedWithAWarning() {
    QFETCH(QByteArray, damage);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    FilingJournal j(dir.filePath("j.jsonl"));
    const QString first = j.recordAttempt(attempt("C1"));
    appendRaw(j.path(), damage);
    // the next record still gets a line of its own
    const QString second = j.recordAttempt(attempt("C2"));
    j.recordOutcome(accepted(second, "r2"));
    QStringList warnings;
    const auto all = j.entries(&warnings);
    QCOMPARE(all.size(), size_t(2));
    QCOMPARE(all[0].attempt.id, first);
    QCOMPARE(all[1].attempt.id, second);
    QCOMPARE(all[1].outcome->header("Receipt-ID"), QString("r2"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
  }

  void failingWritesSaySo_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("full disk") << "/dev/full";
    QTest::newRow("a folder in the way") << "DIR";
  }
  void failingWritesSaySo() {
    QFETCH(QString, path);
    QTemporaryDir dir;
    if (path == "DIR") path = dir.path();
    FilingJournal j(path);
    QVERIFY_THROWS_EXCEPTION(JournalError, j.recordAttempt(attempt()));
    try {
      j.recordAttempt(attempt());
    } catch (const JournalError &e) {
      QVERIFY2(QString::fromUtf8(e.what()).contains(path), e.what());
    }
  }
};

QTEST_GUILESS_MAIN(FilingJournalCore)
#include "tst_filing_journal_core.moc"
