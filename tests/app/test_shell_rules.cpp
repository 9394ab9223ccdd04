// Rules of the return form and the VAT number that need no window.
#include <QtTest>

#include "utils/utils.h"

class ShellRules : public QObject {
  Q_OBJECT
private slots:
  void moneyRule_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pence added") << "en_GB" << "1234.5" << "1234.50";
    QTest::newRow("negative") << "en_GB" << "-20" << "-20.00";
    QTest::newRow("rounded up") << "en_GB" << "99.999" << "100.00";
    QTest::newRow("leading point") << "en_GB" << ".5" << "0.50";
    QTest::newRow("plus sign") << "en_GB" << "+7" << "7.00";
    QTest::newRow("thousands separator") << "en_GB" << "1,234.50" << "0.00";
    QTest::newRow("pound sign") << "en_GB" << QString::fromUtf8("£12") << "0.00";
    QTest::newRow("letters") << "en_GB" << "12a" << "0.00";
    QTest::newRow("empty") << "en_GB" << "" << "0.00";
    QTest::newRow("blank inside") << "en_GB" << "1 234" << "0.00";
    QTest::newRow("two separators") << "en_GB" << "1.2.3" << "0.00";
    // A user whose locale writes a decimal comma types it; the box then holds the authority's form.
    QTest::newRow("comma locale") << "de_DE" << "1234,5" << "1234.50";
    QTest::newRow("comma locale, point typed") << "de_DE" << "12.5" << "12.50";
    QTest::newRow("comma locale, grouping") << "de_DE" << "1.234,5" << "0.00";
  }
  void moneyRule() {
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QCOMPARE(MoneyRule(typed, QLocale(locale)), shown);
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

  void version() { QCOMPARE(GetAppVersion(), QStringLiteral("3.17")); }
};

QTEST_GUILESS_MAIN(ShellRules)
#include "test_shell_rules.moc"
