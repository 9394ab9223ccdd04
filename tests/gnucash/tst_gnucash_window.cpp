// A GnuCash book as the window's source: dropped, mapped in the account dialog (kept per book),
// read again by Import, named in the declaration with its breakdown a click away, and refused
// when it changed before filing.
#include <QPushButton>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QtTest>

#include "BookMaker.h"
#include "app/GnuCashMapDialog.h"
#include "app/submission/Conform.h"
#include "common/WindowFixture.h"
#include "sources/gnucash/BookFigures.h"

using Json = nlohmann::ordered_json;

namespace {
Json book() {
  return Json::parse("{\n"
      "    \"companyId\": \"GB123456789\",\n"
      "    \"accounts\": [{\"name\": \"Income:Sales\", \"type\": \"INCOME\"}, {\"name\": \"Expenses:Supplies\", \"type\": \"EXPENSE\"},\n"
      "                 {\"name\": \"Liabilities:VAT:Output\", \"type\": \"LIABILITY\"}, {\"name\": \"Liabilities:VAT:Input\", \"type\": \"LIABILITY\"},\n"
      "                 {\"name\": \"Assets:Bank\", \"type\": \"BANK\"}],\n"
      "    \"transactions\": [\n"
      "      {\"date\": \"2026-01-15\", \"description\": \"Sale\",\n"
      "       \"splits\": [[\"Income:Sales\", \"-1000.00\"], [\"Liabilities:VAT:Output\", \"-200.00\"], [\"Assets:Bank\", \"1200.00\"]]},\n"
      "      {\"date\": \"2026-03-31\", \"description\": \"Supplies\",\n"
      "       \"splits\": [[\"Expenses:Supplies\", \"300.99\"], [\"Liabilities:VAT:Input\", \"60.20\"], [\"Assets:Bank\", \"-361.19\"]]},\n"
      "      {\"date\": \"2026-04-01\", \"description\": \"Next quarter's sale\",\n"
      "       \"splits\": [[\"Income:Sales\", \"-50.00\"], [\"Assets:Bank\", \"50.00\"]]}]}");
}

// Ticks the accounts of each box in the map dialog and saves.
std::function<int(QDialog &)> mapAccounts(QStringList *seen) {
  return [seen](QDialog &d) {
    auto *dialog = qobject_cast<GnuCashMapDialog *>(&d);
    if (!dialog) return int(QDialog::Rejected);
    for (QTreeWidgetItemIterator it(dialog->Accounts); *it; ++it) *seen << (*it)->toolTip(0);
    const QList<QPair<QString, int>> ticks{{"Liabilities:VAT:Output", 1}, {"Liabilities:VAT:Input", 4}, {"Income", 6}, {"Expenses", 7}};
    for (const auto &[account, box] : ticks) {
      QTreeWidgetItem *item = dialog->item(account);
      if (!item) return int(QDialog::Rejected);
      item->setCheckState(GnuCashMapDialog::columnOfBox(box), Qt::Checked);
    }
    return int(QDialog::Accepted);
  };
}
} // namespace

class GnuCashWindowTest : public QObject {
  Q_OBJECT
  QTemporaryDir data_;
  QTemporaryDir books_;

  static void choosePeriod(TForm2 &w) {
    w.Settings_VAT->setText("123456789");
    w.PeriodKey2->setText("26A1");
    w.Submit_DTF->setText("01-01-2026");
    w.Submit_DTT->setText("31-03-2026");
  }

private slots:
  void initTestCase() {
    // The maps kept per book go to a data folder of the test's own.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
  }

  void dropMapImportDeclare() {
    const QString path = books_.filePath("shop.gnucash");
    const QString made = bookmaker::make("xml", path, book());
    QVERIFY2(made.isEmpty(), qPrintable(made));

    WindowFixture f;
    TForm2 &w = f.start();
    choosePeriod(w);
    QStringList accounts;
    f.prompter->dialogs.enqueue(mapAccounts(&accounts));
    w.WMDropFiles({path});
    QVERIFY2(f.prompter->messages.isEmpty(), qPrintable(f.prompter->messages.join('\n')));
    QCOMPARE(f.prompter->dialogTitles, QStringList{"Map GnuCash Accounts"});
    QVERIFY(accounts.contains("Liabilities:VAT:Input (LIABILITY, GBP)"));

    const QStringList expected{"200.00", "0.00", "200.00", "60.20", "139.80", "1000", "300", "0", "0"};
    auto boxes = [&] {
      QStringList out;
      for (QLineEdit *b : w.Box) out << b->text();
      return out;
    };
    QCOMPARE(boxes(), expected);
    QVERIFY(!w.Box[0]->isEnabled());
    QVERIFY(w.Read_Figures);
    QCOMPARE(w.Read_Figures->source.kind, FiguresSource::Kind::GnuCash);
    const QString mapPath = gnucash::SavedMapPath(path);
    QVERIFY2(mapPath.startsWith(data_.path()), qPrintable(mapPath));
    QCOMPARE(w.Read_Figures->source.map, mapPath);

    // Import reads the book again with the map kept for it: no dialog this time.
    w.Import_sbClick();
    QCOMPARE(f.prompter->dialogTitles.size(), 1);
    QCOMPARE(boxes(), expected);

    // The declaration names the book and its map; the breakdown is one click away.
    TForm1 declaration(&w, *w.Read_Figures);
    QVERIFY2(declaration.Whose->text().contains(QStringLiteral("Figures from: the GnuCash book %1").arg(path)),
             qPrintable(declaration.Whose->text()));
    QVERIFY(declaration.Whose->text().contains(mapPath));
    auto *breakdown = declaration.findChild<QPushButton *>("BreakdownPB");
    QVERIFY(breakdown);
    QString shown;
    f.prompter->dialogs.enqueue([&shown](QDialog &d) {
      if (auto *text = d.findChild<QPlainTextEdit *>("BreakdownText")) shown = text->toPlainText();
      return int(QDialog::Rejected);
    });
    breakdown->click();
    QVERIFY2(shown.contains("    Liabilities:VAT:Input: 60.20 in 1 split"), qPrintable(shown));
    QVERIFY2(shown.contains("Box 7 (totalValuePurchasesExVAT): 300, 1 split on the debit side (300.99 with the pence dropped"),
             qPrintable(shown));

    // A book saved again after its figures were read is not filed.
    QVERIFY(bookmaker::make("xml", path, book()).isEmpty());
    f.prompter->messages.clear();
    w.Submit_sbClick();
    QCOMPARE(f.prompter->messages.size(), 1);
    QVERIFY2(f.prompter->messages[0].contains("has been changed since its figures were read"), qPrintable(f.prompter->messages[0]));
    QVERIFY(!w.Read_Figures);
  }

  // Refusals reach the user as sentences, and no figures stay in the boxes.
  void refusedBook() {
    Json other = book();
    other["companyId"] = "GB 987654321";
    const QString path = books_.filePath("other.gnucash");
    QVERIFY(bookmaker::make("sqlite3", path, other).isEmpty());
    WindowFixture f;
    TForm2 &w = f.start();
    choosePeriod(w);
    QStringList accounts;
    f.prompter->dialogs.enqueue(mapAccounts(&accounts));
    w.WMDropFiles({path});
    QCOMPARE(f.prompter->messages.size(), 1);
    QVERIFY2(f.prompter->messages[0].contains("is for VAT number GB 987654321"), qPrintable(f.prompter->messages[0]));
    QVERIFY(!w.Read_Figures);

    // Cancelling the map reads nothing.
    f.prompter->messages.clear();
    const QString fresh = books_.filePath("fresh.gnucash");
    QVERIFY(bookmaker::make("xml", fresh, book()).isEmpty());
    w.WMDropFiles({fresh});
    QVERIFY(!w.Read_Figures);
    QVERIFY(f.prompter->messages.isEmpty());
  }
};

QTEST_MAIN(GnuCashWindowTest)
#include "tst_gnucash_window.moc"
