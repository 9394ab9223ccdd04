// "Ask for Authorisation…": an agent's request to a client for authorisation, by the client's VAT
// number and VAT registration date. Once HMRC has made it, the dialog shows the link to send to the
// client, with a Copy button, and the day the link expires.
#pragma once
#include <QDate>
#include <QDialog>
#include <functional>

#include "engine/AgentAuthorisation.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class AskAuthorisation : public QDialog {
  Q_OBJECT
public:
  // What sending does: asks HMRC (the client list's run), and gives the answer.
  using Send = std::function<InvitationResult(const QString &vrn, const QDate &registrationDate, const QString &clientType)>;
  AskAuthorisation(QWidget *parent, const QString &vrn, Send send);

  // The date typed as dd-mm-yyyy, dd/mm/yyyy or yyyy-mm-dd; invalid otherwise.
  static QDate readDate(const QString &text);

  void SendRequestClick();
  void CopyLinkClick();

  QLineEdit *ClientVrn = nullptr, *RegistrationDate = nullptr;
  QComboBox *ClientType = nullptr; // business, personal
  QPushButton *SendRequest = nullptr, *CopyLink = nullptr, *CloseAsk = nullptr;
  QLineEdit *ClientLink = nullptr; // read-only: the link for the client
  QLabel *AskResult = nullptr;     // what HMRC said: the request made and its expiry, or why not

private:
  Send send_;
};
