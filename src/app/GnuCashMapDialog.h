// The account map of a GnuCash book: the book's account tree with, for each box that is summed,
// a tick for the accounts whose splits make it (an account counts with its sub-accounts).
#pragma once
#include <QDialog>

#include "sources/gnucash/BookFigures.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class GnuCashMapDialog : public QDialog {
  Q_OBJECT
public:
  GnuCashMapDialog(QWidget *parent, const gnucash::Book &book, const gnucash::AccountMap &initial);

  // The map as ticked now (full account names per box).
  gnucash::AccountMap map() const;
  // The row of an account by its full name ("Income:Sales"); null when the book has none.
  QTreeWidgetItem *item(const QString &fullName) const;
  // The column of box 1..9 in the tree; -1 for boxes 3 and 5, which are computed.
  static int columnOfBox(int box);

  QTreeWidget *Accounts = nullptr;
  QLabel *Note = nullptr;
  QPushButton *SavePB = nullptr, *CancelPB = nullptr;
};
