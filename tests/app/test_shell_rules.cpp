// Rules of the return form and the VAT number that need no window.
#include <QtTest>

#include "submission/core/Money.h"
#include "utils/utils.h"

class ShellRules : public QObject {
  Q_OBJECT
private slots:
  // The one money reader, as the boxes and the workbook use it. `canonical` is what the body
  // carries; an empty `canonical` means refused, with `reason`.
  void moneyReader_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("reason");
    const QString pound = QString::fromUtf8("\u00a3");
    const char *const kNotAmount = "not an amount (write a negative figure as -1234.56 or (1,234.56))";
    auto ok = [](const char *name, const char *loc, int box, const QString &typed, const char *canonical) {
      QTest::newRow(name) << loc << box << typed << canonical << QString();
    };
    auto no = [](const char *name, const char *loc, int box, const QString &typed, const char *reason) {
      QTest::newRow(name) << loc << box << typed << QString() << reason;
    };
    ok("grouped", "en_GB", 1, "2,500.00", "2500.00");
    ok("pence added", "en_GB", 1, "1234.5", "1234.50");
    ok("negative", "en_GB", 2, "-20", "-20.00");
    ok("pound sign", "en_GB", 1, pound + "100.00", "100.00");
    ok("pound sign grouped", "en_GB", 4, pound + "1,134.50", "1134.50");
    ok("GBP prefix", "en_GB", 1, "GBP9,999.99", "9999.99");
    ok("minus before pound", "en_GB", 1, "-" + pound + "12.50", "-12.50");
    ok("blanks around", "en_GB", 1, " 100.00 ", "100.00");
    ok("leading point", "en_GB", 1, ".5", "0.50");
    ok("negative zero", "en_GB", 1, "-0.00", "0.00");
    ok("whole pounds with zero pence", "en_GB", 6, "12500.00", "12500");
    ok("whole pounds grouped", "en_GB", 7, "1,234,567", "1234567");
    ok("largest box 1", "en_GB", 1, "9,999,999,999,999.99", "9999999999999.99");
    ok("smallest box 4", "en_GB", 4, "-9999999999999.99", "-9999999999999.99");
    ok("largest box 5", "en_GB", 5, "99999999999.99", "99999999999.99");
    ok("largest box 9", "en_GB", 9, "9999999999999", "9999999999999");
    ok("comma locale", "de_DE", 1, "2.500,00", "2500.00");
    ok("comma locale, point typed", "de_DE", 1, "12.5", "12.50");
    ok("comma locale, decimal comma", "de_DE", 3, "1234,5", "1234.50");
    ok("comma locale, point groups thousands", "de_DE", 6, "1.234", "1234");
    no("exponent", "en_GB", 1, "1e2", kNotAmount);
    no("letters", "en_GB", 1, "12a", kNotAmount);
    no("pound then letters", "en_GB", 1, pound + "abc", kNotAmount);
    no("NaN", "en_GB", 1, "NaN", kNotAmount);
    no("plus sign", "en_GB", 1, "+7", kNotAmount);
    no("empty", "en_GB", 1, "", "no figure entered (enter 0 for nothing)");
    no("blank only", "en_GB", 6, "  ", "no figure entered (enter 0 for nothing)");
    no("three decimals", "en_GB", 1, "99.999", "more than two decimals");
    no("grouping out of place", "en_GB", 1, "12,50", kNotAmount);
    no("blank inside", "en_GB", 1, "1 234", kNotAmount);
    no("two points", "en_GB", 1, "1.2.3", kNotAmount);
    no("comma locale, English grouping", "de_DE", 1, "2,500.00", kNotAmount);
    no("pence in whole pounds", "en_GB", 6, "12500.50", "whole pounds only");
    ok("negative whole pounds", "en_GB", 6, "-500", "-500");
    ok("smallest box 8", "en_GB", 8, "-9,999,999,999,999", "-9999999999999");
    ok("brackets", "en_GB", 1, "(1,234.56)", "-1234.56");
    ok("brackets round pound sign", "en_GB", 4, "(" + pound + "12.50)", "-12.50");
    ok("brackets in whole pounds", "en_GB", 7, " (2,000) ", "-2000");
    ok("comma locale brackets", "de_DE", 2, "(1.234,56)", "-1234.56");
    no("box 8 too small", "en_GB", 8, "-10000000000000", "outside the range -9,999,999,999,999 to 9,999,999,999,999");
    no("box 9 too large", "en_GB", 9, "10000000000000", "outside the range -9,999,999,999,999 to 9,999,999,999,999");
    no("leading zero group", "en_GB", 1, "0,125", "misplaced grouping separator (a figure with thousands groups cannot start with 0)");
    no("leading zero group, whole", "en_GB", 6, "0,500", "misplaced grouping separator (a figure with thousands groups cannot start with 0)");
    no("quote inside", "en_GB", 1, "1\"00.00", kNotAmount);
    no("apostrophe inside", "en_GB", 1, "1'000.00", kNotAmount);
    no("bracket and minus", "en_GB", 1, "(-12.00)", kNotAmount);
    no("open bracket only", "en_GB", 1, "(12.00", kNotAmount);
    no("empty brackets", "en_GB", 1, "()", kNotAmount);
    no("box 5 in brackets", "en_GB", 5, "(940.25)", "cannot be negative (it is the difference between Box 3 and Box 4)");
    no("box 1 too large", "en_GB", 1, "10000000000000.00",
       "outside the range -9,999,999,999,999.99 to 9,999,999,999,999.99");
    no("box 5 negative", "en_GB", 5, "-1.00", "cannot be negative (it is the difference between Box 3 and Box 4)");
    no("box 5 too large", "en_GB", 5, "100000000000.00", "outside the range 0.00 to 99,999,999,999.99");
    no("far too many digits", "en_GB", 1, "123456789012345678901", "too large");
  }
  void moneyReader() {
    QFETCH(QString, locale);
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(QString, canonical);
    QFETCH(QString, reason);
    const money::Reading r = money::readBox(box, typed, QLocale(locale));
    QCOMPARE(r.ok, reason.isEmpty());
    QCOMPARE(r.reason, reason);
    if (r.ok) QCOMPARE(money::canonicalText(r.pence, box >= 6), canonical);
  }

  void arithmeticRules_data() {
    QTest::addColumn<QList<qint64>>("pence");
    QTest::addColumn<QStringList>("broken");
    QTest::newRow("adds up") << QList<qint64>{123450, 0, 123450, 10000, 113450} << QStringList();
    QTest::newRow("reclaim larger") << QList<qint64>{100, 0, 100, 350, 250} << QStringList();
    QTest::newRow("box 3 wrong") << QList<qint64>{123400, 50, 0, 0, 0}
                                 << QStringList{"Box 3 must equal Box 1 + Box 2: 1,234.50"};
    QTest::newRow("both wrong") << QList<qint64>{-500, 0, 0, 1000, 0}
                                << QStringList{"Box 3 must equal Box 1 + Box 2: -5.00",
                                               "Box 5 must equal the difference between Box 3 and Box 4: 10.00"};
  }
  void arithmeticRules() {
    QFETCH(QList<qint64>, pence);
    QFETCH(QStringList, broken);
    money::ReturnFigures f;
    for (int i = 0; i < 5; ++i) f.pence[size_t(i)] = pence[i];
    QCOMPARE(money::brokenRules(f, QLocale("en_GB")), broken);
  }

  void int32Reading_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("nine digits") << "123456789" << true;
    QTest::newRow("largest") << "2147483647" << true;
    QTest::newRow("too large") << "2147483648" << false;
    QTest::newRow("eleven digits") << "12345678901" << false;
    QTest::newRow("GB prefix") << "GB123456789" << false;
    QTest::newRow("blanks") << "123 456 789" << false;
    QTest::newRow("decimal point") << "12345.6" << false;
    QTest::newRow("placeholder text") << "VAT Number Required" << false;
    QTest::newRow("negative") << "-5" << true;
  }
  void int32Reading() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QCOMPARE(IsInt32Text(text), ok);
  }

  // The version shown and sent is the project's (CMakeLists.txt), major.minor, from one place.
  void version() {
    QFile cmake(qEnvironmentVariable("NELD_TEST_SOURCE_DIR") + "/CMakeLists.txt");
    QVERIFY(cmake.open(QIODevice::ReadOnly));
    const auto m = QRegularExpression(R"(project\(NELD\s+VERSION\s+(\d+)\.(\d+)\.)").match(QString::fromUtf8(cmake.readAll()));
    QVERIFY(m.hasMatch());
    QCOMPARE(GetAppVersion(), m.captured(1) + "." + m.captured(2));
  }
};

QTEST_GUILESS_MAIN(ShellRules)
#include "test_shell_rules.moc"
