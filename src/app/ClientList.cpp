#include "app/ClientList.h"

#include <QFileInfo>
#include <algorithm>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/MTD.h"
#include "app/api/ApiSupport.h"
#include "app/api/Obligations.h"
#include "submission/core/ReturnCore.h"
#include "utils/utils.h"

namespace {
enum ClientColumn { kVrnCol, kNameCol, kWorkbookCol };

QTableWidget *makeTable(QWidget *parent, const char *name, const QString &accessible, const QStringList &heads) {
  auto *t = new QTableWidget(0, int(heads.size()), parent);
  t->setObjectName(name);
  t->setAccessibleName(accessible);
  t->setHorizontalHeaderLabels(heads);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->horizontalHeader()->setStretchLastSection(true);
  t->verticalHeader()->setVisible(false);
  t->setTabKeyNavigation(false); // Tab moves on to the buttons; the arrows move in the table
  return t;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, const QString &hint) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAccessibleName(QString(text).remove(QLatin1Char('&')));
  b->setToolTip(hint);
  b->setAutoDefault(false);
  return b;
}

QString clientText(const Client &c) { return c.name.isEmpty() ? c.vrn : QStringLiteral("%1 (%2)").arg(c.name, c.vrn); }
} // namespace

ClientList::ClientList(TForm2 &form) : QDialog(&form), form_(form) {
  setObjectName("ClientList");
  setWindowTitle(QStringLiteral("Clients"));
  resize(900, 600);

  auto *listLabel = new QLabel(QStringLiteral("&Clients"), this);
  ClientTable = makeTable(this, "ClientTable", QStringLiteral("Clients"),
                          {QStringLiteral("VAT number"), QStringLiteral("Business name"), QStringLiteral("Workbook")});
  listLabel->setBuddy(ClientTable);
  ClientTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);

  AddClient = makeButton(this, "AddClient", QStringLiteral("&Add Client"), QStringLiteral("A new client: type its VAT number, business name and workbook file"));
  RemoveClient = makeButton(this, "RemoveClient", QStringLiteral("&Remove Client"), QStringLiteral("Take the selected client out of the list"));
  UseClient = makeButton(this, "UseClient", QStringLiteral("&Use Client"), QStringLiteral("Fill the User Settings with the selected client"));
  RetrieveAll = makeButton(this, "RetrieveAll", QStringLiteral("Retrieve All C&lients"), QStringLiteral("Retrieve the open obligations of every client"));
  CloseClients = makeButton(this, "CloseClients", QStringLiteral("Close"), QStringLiteral("Close the client list"));

  auto *dueLabel = new QLabel(QStringLiteral("&Due (double-click or Enter opens the obligation)"), this);
  DueTable = makeTable(this, "DueTable", QStringLiteral("Due"),
                       {QStringLiteral("Client"), QStringLiteral("Period"), QStringLiteral("From"), QStringLiteral("To"),
                        QStringLiteral("Due"), QStringLiteral("Days left"), QStringLiteral("Status")});
  DueTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dueLabel->setBuddy(DueTable);
  DueSummary = new QLabel(this);
  DueSummary->setObjectName("DueSummary");
  DueSummary->setWordWrap(true);
  DueSummary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  auto *buttons = new QHBoxLayout;
  for (QPushButton *b : {AddClient, RemoveClient, UseClient, RetrieveAll}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(CloseClients);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(listLabel);
  layout->addWidget(ClientTable, 1);
  layout->addLayout(buttons);
  layout->addWidget(dueLabel);
  layout->addWidget(DueTable, 2);
  layout->addWidget(DueSummary);

  connect(AddClient, &QPushButton::clicked, this, &ClientList::AddClientClick);
  connect(RemoveClient, &QPushButton::clicked, this, &ClientList::RemoveClientClick);
  connect(UseClient, &QPushButton::clicked, this, &ClientList::UseClientClick);
  connect(RetrieveAll, &QPushButton::clicked, this, &ClientList::RetrieveAllClick);
  connect(CloseClients, &QPushButton::clicked, this, &QDialog::close);
  connect(ClientTable, &QTableWidget::itemChanged, this, [this] {
    if (!loading_) save();
  });
  // Double-click and Enter both activate a row.
  connect(DueTable, &QAbstractItemView::activated, this, [this](const QModelIndex &i) { DueTableActivated(i.row()); });
  load();
}

void ClientList::load() {
  loading_ = true;
  const std::vector<Client> list = LoadClients(form_.settings());
  ClientTable->setRowCount(int(list.size()));
  for (int r = 0; r < int(list.size()); ++r) {
    const Client &c = list[size_t(r)];
    ClientTable->setItem(r, kVrnCol, new QTableWidgetItem(c.vrn));
    ClientTable->setItem(r, kNameCol, new QTableWidgetItem(c.name));
    ClientTable->setItem(r, kWorkbookCol, new QTableWidgetItem(c.workbook));
  }
  loading_ = false;
}

std::vector<Client> ClientList::clients() const {
  std::vector<Client> out;
  auto text = [this](int r, int c) {
    const QTableWidgetItem *i = ClientTable->item(r, c);
    return i ? i->text().trimmed() : QString();
  };
  for (int r = 0; r < ClientTable->rowCount(); ++r)
    if (!text(r, kVrnCol).isEmpty()) out.push_back({text(r, kVrnCol), text(r, kNameCol), text(r, kWorkbookCol)});
  return out;
}

void ClientList::save() { SaveClients(form_.settings(), clients()); }

void ClientList::AddClientClick() {
  loading_ = true;
  const int r = ClientTable->rowCount();
  ClientTable->insertRow(r);
  for (int c = 0; c < 3; ++c) ClientTable->setItem(r, c, new QTableWidgetItem);
  loading_ = false;
  ClientTable->setFocus();
  ClientTable->setCurrentCell(r, kVrnCol);
  ClientTable->editItem(ClientTable->item(r, kVrnCol));
}

void ClientList::RemoveClientClick() {
  const int r = ClientTable->currentRow();
  if (r < 0) return;
  ClientTable->removeRow(r);
  save();
}

void ClientList::UseClientClick() {
  const int r = ClientTable->currentRow();
  const std::vector<Client> all = clients();
  const QTableWidgetItem *vrn = r >= 0 ? ClientTable->item(r, kVrnCol) : nullptr;
  if (!vrn || vrn->text().trimmed().isEmpty()) {
    form_.prompter().message(QStringLiteral("Select a client with a VAT number first."));
    return;
  }
  for (const Client &c : all)
    if (c.vrn == vrn->text().trimmed()) {
      form_.chooseClient(c);
      return;
    }
}

void ClientList::RetrieveAllClick() {
  const std::vector<Client> all = clients();
  if (all.empty()) {
    form_.prompter().message(QStringLiteral("The client list is empty: add the clients' VAT numbers first."));
    return;
  }
  if (BusyRun::running(form_)) return;
  form_.beginRun();
  struct EndRun {
    TForm2 &f;
    ~EndRun() { f.endRun(); }
  } endRun{form_};
  std::vector<std::pair<Client, std::vector<Obligation>>> found;
  QStringList failures;
  {
    BusyRun busy(form_, QStringLiteral("Checking the connection…"));
    if (const QString offline = api::connectionProblem(form_); !offline.isEmpty()) {
      form_.prompter().message(offline);
      return;
    }
    VatSession &session = form_.session();
    const QString shown = session.config().vrn;
    // Until the run ends the session serves the client being retrieved (the sign-in window's
    // steps reach it through the window too), then the business shown on User Settings again.
    struct ClientRun {
      TForm2 &f;
      VatSession &s;
      QString shown;
      ClientRun(TForm2 &form, VatSession &session, QString vrn) : f(form), s(session), shown(std::move(vrn)) {
        f.setProperty("neldClientRun", true);
      }
      ~ClientRun() {
        f.setProperty("neldClientRun", false);
        s.setIdentity(f.development, shown);
      }
    } clientRun(form_, session, shown);
    const QDate today = form_.clock().today();
    bool signInFailed = false;
    for (const Client &c : all) {
      if (BusyRun::stopRequested(form_)) {
        failures << QStringLiteral("%1: not retrieved, the run was stopped").arg(clientText(c));
        continue;
      }
      if (signInFailed) {
        failures << QStringLiteral("%1: not retrieved, not signed in").arg(clientText(c));
        continue;
      }
      busy.step(QStringLiteral("Retrieving obligations for %1…").arg(c.vrn));
      session.setIdentity(form_.development, c.vrn);
      const ObligationsResult r = session.signedIn<ObligationsResult>(
          VatScope::Read, [&] { return session.obligations(today.addDays(-365), today, form_.ComboBox1->currentText()); });
      if (r.ok()) {
        found.push_back({c, r.obligations});
        continue;
      }
      // An agent's one sign-in failed: it is not asked for again for every further client.
      if (r.statusText == QLatin1String("Not signed in")) signInFailed = session.agent();
      const QString why = !r.notAuthorised.isEmpty()            ? r.notAuthorised
                          : r.statusText == QLatin1String("Not signed in")
                              ? QStringLiteral("not signed in") + (r.signInProblem.isEmpty() ? QString() : QStringLiteral(": ") + r.signInProblem)
                          : r.status == 404 ? QStringLiteral("no obligations in the last year")
                                            : QStringLiteral("%1 %2").arg(r.status).arg(r.statusText) +
                                                  (r.authorityMessage().isEmpty() ? QString() : QStringLiteral(": ") + r.authorityMessage());
      failures << QStringLiteral("%1: %2").arg(clientText(c), why);
      form_.addLine(QStringLiteral("VAT number %1: %2").arg(c.vrn, why));
    }
  }

  due_ = MakeDueTable(found, form_.clock().today());
  DueTable->setRowCount(int(due_.size()));
  for (int r = 0; r < int(due_.size()); ++r) {
    const DueRow &d = due_[size_t(r)];
    const QString to = IsoDateToDisplay(d.obligation.end);
    const QString status = d.overdue() ? QStringLiteral("Overdue") : QStringLiteral("Open");
    const QStringList cells{clientText(d.client), submission::periodText(to), IsoDateToDisplay(d.obligation.start), to,
                            IsoDateToDisplay(d.obligation.due), QString::number(d.daysLeft), status};
    for (int c = 0; c < int(cells.size()); ++c) {
      auto *item = new QTableWidgetItem(cells[c]);
      if (d.overdue()) {
        // Marked by colour and by word, so that it is read out as well as seen.
        item->setForeground(QColor(0xb0, 0x00, 0x20));
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
      }
      DueTable->setItem(r, c, item);
    }
  }
  DueTable->resizeColumnsToContents();
  const auto overdue = std::count_if(due_.begin(), due_.end(), [](const DueRow &d) { return d.overdue(); });
  QString summary = QStringLiteral("%1 open obligation(s) of %2 client(s), %3 overdue.")
                        .arg(due_.size())
                        .arg(found.size())
                        .arg(overdue);
  if (!failures.isEmpty())
    summary += QStringLiteral("\nNot retrieved for %1 client(s):\n").arg(failures.size()) + failures.join(QLatin1Char('\n'));
  DueSummary->setText(summary);
  form_.reportStatus(QStringLiteral(" Retrieve all clients: %1 open obligation(s), %2 overdue%3")
                         .arg(due_.size())
                         .arg(overdue)
                         .arg(failures.isEmpty() ? QString() : QStringLiteral(", %1 client(s) failed").arg(failures.size())));
  if (!due_.empty()) {
    DueTable->setCurrentCell(0, 0);
    DueTable->setFocus();
  }
}

void ClientList::markFiled(const QString &vrn, const QString &periodKey) {
  for (int r = 0; r < int(due_.size()) && r < DueTable->rowCount(); ++r) {
    DueRow &d = due_[size_t(r)];
    if (d.obligation.periodKey != periodKey || !SameVrn(d.client.vrn, vrn) || !d.obligation.open()) continue;
    d.obligation.status = QStringLiteral("F");
    for (int c = 0; c < DueTable->columnCount(); ++c)
      if (QTableWidgetItem *item = DueTable->item(r, c)) {
        item->setForeground(QBrush());
        QFont f = item->font();
        f.setBold(false);
        item->setFont(f);
      }
    if (QTableWidgetItem *status = DueTable->item(r, DueTable->columnCount() - 1)) status->setText(QStringLiteral("Filed"));
  }
}

void ClientList::DueTableActivated(int row) {
  if (row < 0 || row >= int(due_.size())) return;
  const DueRow d = due_[size_t(row)];
  if (!d.obligation.open()) {
    form_.prompter().message(QStringLiteral("The period %1 to %2 of VAT number %3 has been filed.")
                                 .arg(IsoDateToDisplay(d.obligation.start), IsoDateToDisplay(d.obligation.end), d.client.vrn));
    return;
  }
  hide();
  // The period is opened only for the client's own VAT number.
  if (form_.chooseClient(d.client)) form_.chooseObligation(d.obligation);
  form_.activateWindow();
}

// ---------------------------------------------------------------- the window's part

ClientList &TForm2::clientList() {
  if (!clientList_) clientList_ = new ClientList(*this);
  return *clientList_;
}

void TForm2::Clients_pbClick() {
  ClientList &list = clientList();
  list.load();
  list.show();
  list.raise();
  list.activateWindow();
}

void TForm2::Settings_UserTypeChange() {
  const bool agent = Settings_UserType->currentIndex() == 1;
  if (agent == AgentFromSettings(settings())) return;
  settings().setValue(QStringLiteral("user"), QStringLiteral("type"), UserTypeName(agent));
  addLine(agent ? QStringLiteral("User type: agent. One sign-in with your agent user ID serves every client who has "
                                 "authorised your agent services account; the declaration is the agent's.")
                : QStringLiteral("User type: business. Each business signs in with its own user ID; the declaration "
                                 "is the business's."));
  session(); // the sign-ins held were made as the other type of user
}

bool TForm2::chooseClient(const Client &client) {
  // The User Settings tab on screen, as for a drop there: the workbook, when the client has one,
  // is read as a dropped one would be (its VAT number and business details).
  PageControl1->setCurrentIndex(3);
  Settings_VAT->setText(client.vrn);
  Settings_Name->setText(client.name);
  for (QLineEdit *e : {Settings_Address1, Settings_Address2, Settings_Address3, Settings_PostCode, Settings_Email}) e->clear();
  if (client.workbook.isEmpty()) return true;
  if (!QFileInfo(client.workbook).isFile()) {
    addLine(QStringLiteral("The workbook of VAT number %1, %2, was not found.").arg(client.vrn, client.workbook));
    return true;
  }
  WMDropFiles({client.workbook});
  const QString read = Settings_VAT->text().trimmed();
  if (read.isEmpty() || SameVrn(read, client.vrn)) return true;
  // The list points this client at another business's workbook: nothing of it stays with this
  // client (its VAT number, details, figures or sign-in).
  const QString text = QStringLiteral("The workbook %1 listed for VAT number %2 is the workbook of VAT number %3, so it "
                                      "was not used. Correct the client's workbook in the client list.")
                           .arg(client.workbook, client.vrn, read);
  addLine(text);
  workbookPath.clear();
  ooFileName.clear();
  SpreadSheet_Used = false;
  Settings_VAT->setText(client.vrn);
  Settings_Name->setText(client.name);
  for (QLineEdit *e : {Settings_Address1, Settings_Address2, Settings_Address3, Settings_PostCode, Settings_Email}) e->clear();
  setSettingsFieldsEnabled(true);
  // The sign-in of the workbook's business was let go with its VAT number.
  AToken->setText(Token_Array[0][2].isEmpty() ? QStringLiteral("0") : Token_Array[0][2]);
  RToken->setText(Token_Array[0][3].isEmpty() ? QStringLiteral("0") : Token_Array[0][3]);
  prompter().message(text);
  return false;
}
