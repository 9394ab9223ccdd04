// The client list: the clients kept in the settings (VAT number, business name, workbook file),
// choosing one for the User Settings fields, and "Retrieve all clients", which fills one table of
// what every client has due, soonest first; a row opens that client's obligation on the Submit tab.
#pragma once
#include <QDialog>
#include <QHash>
#include <functional>
#include <vector>

#include "engine/Clients.h"

class QLabel;
class QLineEdit;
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

  // An agent's requests to clients for authorisation (HMRC's Agent Authorisation API).
  void AskAuthorisationClick(); // "Ask for Authorisation…" for the selected client (or a new one)
  void RefreshRequestsClick();  // every client's latest request with its status, from HMRC
  void CancelRequestClick();    // the selected client's pending request cancelled, after a question
  void DeauthoriseClick();      // the selected client's authorisation ended, after a question
  // The Authorisation column's text for VAT number vrn (empty when nothing is known).
  QString authorisationStatus(const QString &vrn) const { return status_.value(vrn); }

  QTableWidget *ClientTable = nullptr; // VAT number, Business name, Workbook, Authorisation
  QPushButton *AddClient = nullptr, *RemoveClient = nullptr, *UseClient = nullptr, *RetrieveAll = nullptr,
              *CloseClients = nullptr;
  QLineEdit *AgentArn = nullptr; // the agent services account number ([user] arn)
  QPushButton *AskAuthorisation = nullptr, *RefreshRequests = nullptr, *CancelRequest = nullptr, *Deauthorise = nullptr;
  QLabel *RequestSummary = nullptr;
  QTableWidget *DueTable = nullptr; // Client, Period, From, To, Due, Days left, Status
  QLabel *DueSummary = nullptr;

private:
  // Runs `work` as one run of the window (busy note, the connection checked first); false when
  // another run is going on or there is no connection (the user is told).
  bool runAgentCall(const QString &note, const std::function<void()> &work);
  // The selected client's VAT number, or empty (the user is told `what` needs one).
  QString selectedVrn(const QString &what);
  QString arn();
  void setStatus(const QString &vrn, const QString &text);
  void showStatuses();
  // The client with VAT number vrn takes the request id (a row is added for a new client).
  void recordRequest(const QString &vrn, const QString &id);

  TForm2 &form_;
  bool loading_ = false;
  QHash<QString, QString> requests_; // VAT number -> latest request id, as kept with the list
  QHash<QString, QString> status_;   // VAT number -> Authorisation column text
  std::vector<DueRow> due_; // the due table's rows, in its order
};
