// The client list: the clients kept in the settings (VAT number, business name, workbook file),
// choosing one for the User Settings fields, and "Retrieve all clients", which fills one table of
// what every client has due, soonest first; a row opens that client's obligation on the Submit tab.
#pragma once
#include <QDialog>
#include <vector>

#include "engine/Clients.h"

class QLabel;
class QPushButton;
class QTableWidget;
class TForm2;

class ClientList : public QDialog {
  Q_OBJECT
public:
  explicit ClientList(TForm2 &form);

  // The list as the settings keep it, into the table.
  void load();
  // The table's clients into the settings.
  void save();
  std::vector<Client> clients() const;

  void AddClientClick();      // a new row, its VAT number being edited
  void RemoveClientClick();   // the selected client out of the list
  void UseClientClick();      // the selected client into the User Settings fields
  void RetrieveAllClick();    // every client's open obligations into the due table
  void DueTableActivated(int row); // double-click or Enter: the client's obligation on the Submit tab
  // The period of VAT number vrn was filed: its row says so, and no longer opens the obligation.
  void markFiled(const QString &vrn, const QString &periodKey);

  QTableWidget *ClientTable = nullptr; // VAT number, Business name, Workbook
  QPushButton *AddClient = nullptr, *RemoveClient = nullptr, *UseClient = nullptr, *RetrieveAll = nullptr,
              *CloseClients = nullptr;
  QTableWidget *DueTable = nullptr; // Client, Period, From, To, Due, Days left, Status
  QLabel *DueSummary = nullptr;

private:
  TForm2 &form_;
  bool loading_ = false;
  std::vector<DueRow> due_; // the due table's rows, in its order
};
