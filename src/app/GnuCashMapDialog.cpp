#include "app/GnuCashMapDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/MTD.h"

namespace {
constexpr int kBoxes[] = {1, 2, 4, 6, 7, 8, 9}; // the boxes that are sums of accounts
constexpr int kFullNameRole = Qt::UserRole + 1;
} // namespace

int GnuCashMapDialog::columnOfBox(int box) {
  for (int c = 0; c < int(std::size(kBoxes)); ++c)
    if (kBoxes[c] == box) return c + 1;
  return -1;
}

GnuCashMapDialog::GnuCashMapDialog(QWidget *parent, const gnucash::Book &book, const gnucash::AccountMap &initial)
    : QDialog(parent) {
  setObjectName("GnuCashMapDialog");
  setWindowTitle(QStringLiteral("Map GnuCash Accounts"));
  resize(900, 600);

  Note = new QLabel(this);
  Note->setObjectName("GnuCashMapNote");
  Note->setWordWrap(true);
  Note->setTextFormat(Qt::PlainText);
  Note->setText(QStringLiteral("The book %1.\nTick, for each box, the accounts whose splits in the period make it; an account "
                               "counts with its sub-accounts. Boxes 1, 2 and 6 to 9 are counted on the credit side for "
                               "output VAT and sales, on the debit side for input VAT and purchases; box 3 is box 1 + box 2 "
                               "and box 5 the difference of box 3 and box 4. The map is kept for this book.")
                    .arg(QDir::toNativeSeparators(book.path)));
  Note->setAccessibleName(QStringLiteral("About the account map"));

  Accounts = new QTreeWidget(this);
  Accounts->setObjectName("GnuCashAccounts");
  Accounts->setAccessibleName(QStringLiteral("GnuCash accounts and the boxes they make"));
  QStringList heads{QStringLiteral("Account")};
  for (int box : kBoxes) heads << QStringLiteral("Box %1").arg(box);
  Accounts->setHeaderLabels(heads);
  for (int c = 0; c < int(std::size(kBoxes)); ++c)
    Accounts->headerItem()->setToolTip(c + 1, QString::fromUtf8(kBoxLabels[kBoxes[c] - 1]));
  Accounts->header()->setSectionResizeMode(0, QHeaderView::Stretch);

  std::vector<QTreeWidgetItem *> items(book.accounts.size(), nullptr);
  // Parents come before their children in neither back end for sure: place each after its parent.
  std::function<QTreeWidgetItem *(int)> place = [&](int i) -> QTreeWidgetItem * {
    const gnucash::Account &a = book.accounts[size_t(i)];
    if (a.root) return nullptr;
    if (items[size_t(i)]) return items[size_t(i)];
    QTreeWidgetItem *parentItem = a.parent >= 0 ? place(a.parent) : nullptr;
    auto *item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(Accounts);
    item->setText(0, a.name);
    item->setData(0, kFullNameRole, a.fullName);
    item->setToolTip(0, QStringLiteral("%1 (%2, %3)").arg(a.fullName, a.type, a.commodity.section(QLatin1Char(':'), 1)));
    for (int c = 0; c < int(std::size(kBoxes)); ++c) {
      const bool ticked = initial.accounts[size_t(kBoxes[c] - 1)].contains(a.fullName);
      item->setCheckState(c + 1, ticked ? Qt::Checked : Qt::Unchecked);
    }
    items[size_t(i)] = item;
    return item;
  };
  for (int i = 0; i < int(book.accounts.size()); ++i) place(i);
  Accounts->sortItems(0, Qt::AscendingOrder);
  Accounts->expandAll();

  auto *buttons = new QDialogButtonBox(this);
  SavePB = buttons->addButton(QStringLiteral("Save Map"), QDialogButtonBox::AcceptRole);
  SavePB->setObjectName("SaveMapPB");
  SavePB->setAccessibleName(SavePB->text());
  CancelPB = buttons->addButton(QDialogButtonBox::Cancel);
  CancelPB->setObjectName("CancelMapPB");
  CancelPB->setAccessibleName(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(Note);
  layout->addWidget(Accounts, 1);
  layout->addWidget(buttons);
}

QTreeWidgetItem *GnuCashMapDialog::item(const QString &fullName) const {
  for (QTreeWidgetItemIterator it(Accounts); *it; ++it)
    if ((*it)->data(0, kFullNameRole).toString() == fullName) return *it;
  return nullptr;
}

gnucash::AccountMap GnuCashMapDialog::map() const {
  gnucash::AccountMap m;
  for (QTreeWidgetItemIterator it(Accounts); *it; ++it)
    for (int c = 0; c < int(std::size(kBoxes)); ++c)
      if ((*it)->checkState(c + 1) == Qt::Checked) m.accounts[size_t(kBoxes[c] - 1)] << (*it)->data(0, kFullNameRole).toString();
  return m;
}
