#include "app/ClientList.h"

#include <QFileInfo>
#include <algorithm>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/AskAuthorisation.h"
#include "app/MTD.h"
#include "app/api/ApiSupport.h"
#include "app/api/Obligations.h"
#include "engine/AgentAuthorisation.h"
#include "submission/core/ReturnCore.h"
#include "utils/Settings.h"
#include "utils/utils.h"

namespace {
enum ClientColumn { kVrnCol, kNameCol, kWorkbookCol, kStatusCol };

// The Authorisation column's cell: read, never typed into.
QTableWidgetItem *statusItem(const QString &text) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

// A request's status as the Authorisation column shows it.
QString requestText(const Invitation &i) {
  if (i.pending())
    return i.expiresOn.isEmpty() ? QStringLiteral("Pending") : QStringLiteral("Pending until %1").arg(IsoDateToDisplay(i.expiresOn));
  if (i.status == QLatin1String("Accepted")) return QStringLiteral("Authorised");
  if (i.status == QLatin1String("Rejected")) return QStringLiteral("Refused by the client");
  if (i.status == QLatin1String("Expired")) return QStringLiteral("Expired, not answered");
  if (i.status == QLatin1String("Deauthorised")) return QStringLiteral("De-authorised");
  return i.status;
}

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
                          {QStringLiteral("VAT number"), QStringLiteral("Business name"), QStringLiteral("Workbook"),
                           QStringLiteral("Authorisation")});
  listLabel->setBuddy(ClientTable);
  ClientTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);

  AddClient = makeButton(this, "AddClient", QStringLiteral("&Add Client"), QStringLiteral("A new client: type its VAT number, business name and workbook file"));
  RemoveClient = makeButton(this, "RemoveClient", QStringLiteral("&Remove Client"), QStringLiteral("Take the selected client out of the list"));
  UseClient = makeButton(this, "UseClient", QStringLiteral("&Use Client"), QStringLiteral("Fill the User Settings with the selected client"));
  RetrieveAll = makeButton(this, "RetrieveAll", QStringLiteral("Retrieve All C&lients"), QStringLiteral("Retrieve the open obligations of every client"));
  CloseClients = makeButton(this, "CloseClients", QStringLiteral("Close"), QStringLiteral("Close the client list"));

  auto *arnLabel = new QLabel(QStringLiteral("Agent services account &number (ARN)"), this);
  AgentArn = new QLineEdit(this);
  AgentArn->setObjectName("AgentArn");
  AgentArn->setAccessibleName(QStringLiteral("Agent services account number (ARN)"));
  AgentArn->setPlaceholderText(QStringLiteral("for example XARN1234567"));
  AgentArn->setMaximumWidth(200);
  arnLabel->setBuddy(AgentArn);
  AskAuthorisation = makeButton(this, "AskAuthorisation", QStringLiteral("As&k for Authorisation…"),
                                QStringLiteral("Ask the selected client (or a new one) to authorise you: HMRC gives a link to send the client"));
  RefreshRequests = makeButton(this, "RefreshRequests", QStringLiteral("Refresh Re&quests"),
                               QStringLiteral("Fetch the status of your requests for authorisation of the last 30 days"));
  CancelRequest = makeButton(this, "CancelRequest", QStringLiteral("Cancel Reques&t"),
                             QStringLiteral("Cancel the selected client's pending request for authorisation"));
  Deauthorise = makeButton(this, "Deauthorise", QStringLiteral("De-aut&horise"),
                           QStringLiteral("End your authorisation by the selected client"));
  RequestSummary = new QLabel(this);
  RequestSummary->setObjectName("RequestSummary");
  RequestSummary->setAccessibleName(QStringLiteral("Requests for authorisation"));
  RequestSummary->setWordWrap(true);
  RequestSummary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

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
  auto *arnRow = new QHBoxLayout;
  arnRow->addWidget(arnLabel);
  arnRow->addWidget(AgentArn);
  for (QPushButton *b : {AskAuthorisation, RefreshRequests, CancelRequest, Deauthorise}) arnRow->addWidget(b);
  arnRow->addStretch(1);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(listLabel);
  layout->addWidget(ClientTable, 1);
  layout->addLayout(buttons);
  layout->addLayout(arnRow);
  layout->addWidget(RequestSummary);
  layout->addWidget(dueLabel);
  layout->addWidget(DueTable, 2);
  layout->addWidget(DueSummary);

  connect(AddClient, &QPushButton::clicked, this, &ClientList::AddClientClick);
  connect(RemoveClient, &QPushButton::clicked, this, &ClientList::RemoveClientClick);
  connect(UseClient, &QPushButton::clicked, this, &ClientList::UseClientClick);
  connect(RetrieveAll, &QPushButton::clicked, this, &ClientList::RetrieveAllClick);
  connect(CloseClients, &QPushButton::clicked, this, &QDialog::close);
  connect(AskAuthorisation, &QPushButton::clicked, this, &ClientList::AskAuthorisationClick);
  connect(RefreshRequests, &QPushButton::clicked, this, &ClientList::RefreshRequestsClick);
  connect(CancelRequest, &QPushButton::clicked, this, &ClientList::CancelRequestClick);
  connect(Deauthorise, &QPushButton::clicked, this, &ClientList::DeauthoriseClick);
  connect(AgentArn, &QLineEdit::editingFinished, this, [this] {
    const QString typed = AgentArn->text().trimmed().toUpper();
    AgentArn->setText(typed);
    if (typed != AgentArnFromSettings(form_.settings())) form_.settings().setValue(QStringLiteral("user"), QStringLiteral("arn"), typed);
  });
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
  AgentArn->setText(AgentArnFromSettings(form_.settings()));
  requests_.clear();
  ClientTable->setRowCount(int(list.size()));
  for (int r = 0; r < int(list.size()); ++r) {
    const Client &c = list[size_t(r)];
    if (!c.request.isEmpty()) requests_.insert(c.vrn, c.request);
    ClientTable->setItem(r, kVrnCol, new QTableWidgetItem(c.vrn));
    ClientTable->setItem(r, kNameCol, new QTableWidgetItem(c.name));
    ClientTable->setItem(r, kWorkbookCol, new QTableWidgetItem(c.workbook));
    ClientTable->setItem(r, kStatusCol, statusItem(status_.value(c.vrn)));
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
    if (!text(r, kVrnCol).isEmpty())
      out.push_back({text(r, kVrnCol), text(r, kNameCol), text(r, kWorkbookCol), requests_.value(text(r, kVrnCol))});
  return out;
}

void ClientList::save() { SaveClients(form_.settings(), clients()); }

void ClientList::AddClientClick() {
  loading_ = true;
  const int r = ClientTable->rowCount();
  ClientTable->insertRow(r);
  for (int c = 0; c < 3; ++c) ClientTable->setItem(r, c, new QTableWidgetItem);
  ClientTable->setItem(r, kStatusCol, statusItem(QString()));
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
  QStringList failures, notAuthorised;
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
        // Calls that succeed show the client's authorisation, whatever a request said before.
        if (session.agent() && status_.contains(c.vrn)) setStatus(c.vrn, QStringLiteral("Authorised"));
        continue;
      }
      if (!r.notAuthorised.isEmpty() && session.agent()) {
        notAuthorised << c.vrn;
        if (!status_.value(c.vrn).startsWith(QLatin1String("Pending"))) setStatus(c.vrn, QStringLiteral("Not authorised"));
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
  // A client who has not authorised the agent: the way to ask is offered at once.
  if (!notAuthorised.isEmpty()) {
    const QString first = notAuthorised.first();
    const QString question =
        QStringLiteral("%1 client(s) have not authorised you as their agent: %2.\n\nAsk for Authorisation… of %3 now?")
            .arg(notAuthorised.size())
            .arg(notAuthorised.join(QStringLiteral(", ")), first);
    if (form_.prompter().ask(question, Prompter::Buttons::YesNo) == Prompter::Answer::Yes) {
      for (int r = 0; r < ClientTable->rowCount(); ++r)
        if (ClientTable->item(r, kVrnCol) && ClientTable->item(r, kVrnCol)->text().trimmed() == first) ClientTable->setCurrentCell(r, kVrnCol);
      AskAuthorisationClick();
    }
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

// ---------------------------------------------------------------- requests for authorisation

QString ClientList::arn() {
  // A number typed and not yet left counts as entered.
  if (AgentArn->text().trimmed().toUpper() != AgentArnFromSettings(form_.settings())) emit AgentArn->editingFinished();
  return AgentArnFromSettings(form_.settings());
}

QString ClientList::selectedVrn(const QString &what) {
  const int r = ClientTable->currentRow();
  const QTableWidgetItem *vrn = r >= 0 ? ClientTable->item(r, kVrnCol) : nullptr;
  if (!vrn || vrn->text().trimmed().isEmpty()) {
    form_.prompter().message(QStringLiteral("Select a client with a VAT number first, to %1.").arg(what));
    return {};
  }
  return vrn->text().trimmed();
}

void ClientList::setStatus(const QString &vrn, const QString &text) {
  if (text.isEmpty()) status_.remove(vrn);
  else status_.insert(vrn, text);
  showStatuses();
}

void ClientList::showStatuses() {
  const bool was = loading_;
  loading_ = true;
  for (int r = 0; r < ClientTable->rowCount(); ++r) {
    const QTableWidgetItem *vrn = ClientTable->item(r, kVrnCol);
    ClientTable->setItem(r, kStatusCol, statusItem(vrn ? status_.value(vrn->text().trimmed()) : QString()));
  }
  loading_ = was;
}

void ClientList::recordRequest(const QString &vrn, const QString &id) {
  requests_.insert(vrn, id);
  bool listed = false;
  for (const Client &c : clients()) listed = listed || c.vrn == vrn;
  if (!listed) {
    loading_ = true;
    const int r = ClientTable->rowCount();
    ClientTable->insertRow(r);
    ClientTable->setItem(r, kVrnCol, new QTableWidgetItem(vrn));
    for (int c : {kNameCol, kWorkbookCol}) ClientTable->setItem(r, c, new QTableWidgetItem);
    ClientTable->setItem(r, kStatusCol, statusItem(QString()));
    loading_ = false;
  }
  save();
}

bool ClientList::runAgentCall(const QString &note, const std::function<void()> &work) {
  if (const QString p = AgentAuthorisationProblem(form_.session(), arn()); !p.isEmpty()) {
    form_.prompter().message(p);
    if (form_.session().agent()) AgentArn->setFocus();
    return false;
  }
  if (BusyRun::running(form_)) return false;
  form_.beginRun();
  struct EndRun {
    TForm2 &f;
    ~EndRun() { f.endRun(); }
  } endRun{form_};
  BusyRun busy(form_, QStringLiteral("Checking the connection…"));
  if (const QString offline = api::connectionProblem(form_); !offline.isEmpty()) {
    form_.prompter().message(offline);
    return false;
  }
  busy.step(note);
  work();
  return true;
}

void ClientList::AskAuthorisationClick() {
  const int r = ClientTable->currentRow();
  const QTableWidgetItem *selected = r >= 0 ? ClientTable->item(r, kVrnCol) : nullptr;
  if (const QString p = AgentAuthorisationProblem(form_.session(), arn()); !p.isEmpty()) {
    form_.prompter().message(p);
    if (form_.session().agent()) AgentArn->setFocus();
    return;
  }
  ::AskAuthorisation dialog(this, selected ? selected->text().trimmed() : QString(),
                            [this](const QString &vrn, const QDate &date, const QString &type) {
                              InvitationResult result;
                              result.statusText = QStringLiteral("Not sent");
                              runAgentCall(QStringLiteral("Asking HMRC for a request to %1…").arg(vrn), [&] {
                                result = AskForAuthorisation(form_.session(), arn(), vrn, date, type);
                              });
                              if ((result.ok() || result.duplicate) && !result.invitation.id.isEmpty()) {
                                recordRequest(vrn, result.invitation.id);
                                setStatus(vrn, requestText(result.invitation));
                                form_.addLine(QStringLiteral("Request %1 to VAT number %2 for authorisation: %3")
                                                  .arg(result.invitation.id, vrn, result.invitation.status));
                              } else if (result.status == 403 && AuthorityCode(result.body) == QLatin1String("ALREADY_AUTHORISED")) {
                                setStatus(vrn, QStringLiteral("Authorised"));
                              }
                              if (!result.ok() && !result.duplicate)
                                form_.addLine(QStringLiteral("VAT number %1: %2").arg(vrn, AgentAuthorisationFailure(result, vrn)));
                              return result;
                            });
  form_.prompter().exec(dialog);
}

void ClientList::RefreshRequestsClick() {
  InvitationsResult r;
  if (!runAgentCall(QStringLiteral("Fetching your requests for authorisation…"), [&] { r = ListInvitations(form_.session(), arn()); }))
    return;
  if (!r.ok()) {
    const QString why = AgentAuthorisationFailure(r, QString());
    RequestSummary->setText(QStringLiteral("The requests could not be fetched: ") + why);
    form_.prompter().message(QStringLiteral("Your requests for authorisation could not be fetched from HMRC: ") + why);
    return;
  }
  QHash<QString, Invitation> byId;
  for (const Invitation &i : r.invitations) byId.insert(i.id, i);
  int pending = 0, others = int(r.invitations.size());
  for (const Invitation &i : r.invitations) pending += i.pending();
  for (const Client &c : clients()) {
    if (c.request.isEmpty()) continue;
    if (byId.contains(c.request)) {
      setStatus(c.vrn, requestText(byId.value(c.request)));
      --others;
    } else {
      // HMRC lists the last 30 days only.
      setStatus(c.vrn, QStringLiteral("Request %1 older than 30 days").arg(c.request));
    }
  }
  QString summary = QStringLiteral("%1 request(s) for authorisation in the last 30 days, %2 pending.").arg(r.invitations.size()).arg(pending);
  if (others > 0) summary += QStringLiteral(" %1 of them not made from this client list.").arg(others);
  RequestSummary->setText(summary);
  form_.reportStatus(QStringLiteral(" Requests for authorisation: %1, %2 pending").arg(r.invitations.size()).arg(pending));
}

void ClientList::CancelRequestClick() {
  const QString vrn = selectedVrn(QStringLiteral("cancel its request for authorisation"));
  if (vrn.isEmpty()) return;
  const QString id = requests_.value(vrn);
  if (id.isEmpty()) {
    form_.prompter().message(QStringLiteral("No request for authorisation was sent to %1 from this client list.").arg(vrn));
    return;
  }
  if (form_.prompter().ask(QStringLiteral("Cancel the request %1 to %2 for authorisation? The client's link will no longer work.").arg(id, vrn),
                           Prompter::Buttons::YesNo) != Prompter::Answer::Yes)
    return;
  CallResult r;
  if (!runAgentCall(QStringLiteral("Cancelling the request to %1…").arg(vrn), [&] { r = CancelInvitation(form_.session(), arn(), id); }))
    return;
  if (r.ok()) {
    setStatus(vrn, QStringLiteral("Cancelled"));
    form_.addLine(QStringLiteral("Request %1 to VAT number %2 for authorisation: cancelled").arg(id, vrn));
    return;
  }
  form_.prompter().message(AgentAuthorisationFailure(r, id));
}

void ClientList::DeauthoriseClick() {
  const QString vrn = selectedVrn(QStringLiteral("end your authorisation by it"));
  if (vrn.isEmpty()) return;
  if (form_.prompter().ask(QStringLiteral("End your authorisation by %1? You will no longer be able to retrieve or file the "
                                          "client's VAT returns until the client authorises you again.")
                               .arg(vrn),
                           Prompter::Buttons::YesNo) != Prompter::Answer::Yes)
    return;
  CallResult r;
  if (!runAgentCall(QStringLiteral("Ending the authorisation by %1…").arg(vrn), [&] { r = DeauthoriseClient(form_.session(), arn(), vrn); }))
    return;
  if (r.ok()) {
    setStatus(vrn, QStringLiteral("De-authorised"));
    form_.addLine(QStringLiteral("VAT number %1: your authorisation by the client is ended").arg(vrn));
    return;
  }
  form_.prompter().message(AgentAuthorisationFailure(r, vrn));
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
