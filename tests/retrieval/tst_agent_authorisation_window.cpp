// An agent takes on new clients from the Clients dialog of the real window, offscreen, against the
// simulator: the request with its link and expiry, the status column, the client accepting through
// the link (the hook), its obligations retrieved, de-authorising with a confirmation and the offer
// to ask again; a refused, a cancelled and an expired request; a wrong registration date; a second
// request for a client with one pending.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "app/AskAuthorisation.h"
#include "app/ClientList.h"
#include "common/HttpLoginWindow.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/Clients.h"
#include "utils/utils.h"

using json = nlohmann::ordered_json;

namespace {

QString str(const json &j, const char *key) { return QString::fromStdString(j.value(key, std::string())); }
QString shownDate(const QString &iso) { return QDate::fromString(iso, Qt::ISODate).toString("dd-MM-yyyy"); }

struct Harness {
  QString redirect = SimServer::freeRedirect();
  SimServer sim{QStringList{"--redirect-uri", redirect}};
  std::shared_ptr<HttpLoginWindow> browser = std::make_shared<HttpLoginWindow>();
  std::unique_ptr<WindowFixture> f;
  json agent;
  ClientList *list = nullptr;

  bool start() {
    if (!sim.start()) return false;
    agent = sim.createTestAgent();
    browser->userId = str(agent, "userId");
    browser->password = str(agent, "password");
    f = std::make_unique<WindowFixture>(
        QStringList{},
        [this](Settings &s) {
          for (const char *mode : {"live", "sandbox"}) {
            s.setValue(mode, "base_url", sim.baseUrl());
            s.setValue(mode, "client_id", SimServer::clientId());
            s.setValue(mode, "client_secret", SimServer::clientSecret());
            s.setValue(mode, "server_token", SimServer::serverToken());
          }
          s.setValue("oauth", "redirect_uri", redirect);
          s.setValue("network", "probe_url", sim.baseUrl());
          s.setValue("user", "type", "agent");
        },
        QDateTime(), browser);
    f->start();
    f->window->Clients_pbClick();
    list = f->window->findChild<ClientList *>("ClientList");
    if (!list) return false;
    // The account number typed into the dialog, as the agent does the first time.
    list->AgentArn->setText(str(agent, "agentServicesAccountNumber").toLower());
    emit list->AgentArn->editingFinished();
    return f->window->settings().value("user", "arn") == str(agent, "agentServicesAccountNumber");
  }
  ScriptedPrompter &prompter() { return *f->prompter; }

  // "Ask for Authorisation…" with these entries; what the dialog showed after "Send Request".
  struct Shown {
    QString vrn, result, link;
    bool copyEnabled = false;
  };
  Shown ask(const QString &vrn, const QString &date) {
    Shown shown;
    prompter().dialogs.enqueue([&](QDialog &d) {
      auto &a = static_cast<AskAuthorisation &>(d);
      shown.vrn = a.ClientVrn->text();
      if (!vrn.isEmpty()) a.ClientVrn->setText(vrn);
      a.RegistrationDate->setText(date);
      a.SendRequest->click();
      shown.result = a.AskResult->text();
      shown.link = a.ClientLink->text();
      shown.copyEnabled = a.CopyLink->isEnabled();
      if (shown.copyEnabled) a.CopyLink->click();
      return int(QDialog::Accepted);
    });
    list->AskAuthorisation->click();
    return shown;
  }
  int rowOf(const QString &vrn) {
    for (int r = 0; r < list->ClientTable->rowCount(); ++r)
      if (list->ClientTable->item(r, 0) && list->ClientTable->item(r, 0)->text() == vrn) return r;
    return -1;
  }
  QString status(const QString &vrn) {
    const int r = rowOf(vrn);
    return r < 0 || !list->ClientTable->item(r, 3) ? QString("(no row)") : list->ClientTable->item(r, 3)->text();
  }
  void select(const QString &vrn) { list->ClientTable->setCurrentCell(rowOf(vrn), 0); }
};

} // namespace

class AgentAuthorisationWindow : public QObject {
  Q_OBJECT
private slots:
  void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

  // A new client from request to filing: a wrong registration date refused in words, the request
  // made with its link (copied) and expiry, a second request showing the pending one again, the
  // client accepting, the status refreshed, the client's obligations retrieved; then de-authorised
  // after a question, its calls refused, and "Ask for Authorisation…" offered for it.
  void newClientFromRequestToObligations() {
    Harness h;
    QVERIFY(h.start());
    const json b = h.sim.createTestUser();
    const QString vrn = str(b, "vrn"), date = str(b, "vatRegistrationDate");

    Harness::Shown wrong = h.ask(vrn, shownDate(QDate::fromString(date, Qt::ISODate).addDays(-1).toString(Qt::ISODate)));
    QVERIFY2(wrong.result.contains("not the one HMRC holds for " + vrn), qPrintable(wrong.result));
    QVERIFY(wrong.link.isEmpty() && !wrong.copyEnabled);
    QCOMPARE(h.browser->runs, 1); // the agent signed in once, for this API's scopes too

    const Harness::Shown made = h.ask(vrn, shownDate(date));
    QVERIFY2(made.copyEnabled && made.link.startsWith(h.sim.baseUrl()), qPrintable(made.result + made.link));
    const QString expiry = QDate::currentDate().addDays(21).toString("dd-MM-yyyy");
    QVERIFY2(made.result.contains("expires on " + expiry), qPrintable(made.result));
    QCOMPARE(QApplication::clipboard()->text(), made.link);
    const std::vector<Client> kept = LoadClients(h.f->window->settings());
    QCOMPARE(int(kept.size()), 1);
    QCOMPARE(kept[0].vrn, vrn);
    QVERIFY(!kept[0].request.isEmpty() && made.link.contains(kept[0].request));
    QCOMPARE(h.status(vrn), "Pending until " + expiry);

    // Asked again while the first waits: the same link, no second request.
    h.select(vrn);
    const Harness::Shown again = h.ask(QString(), shownDate(date));
    QCOMPARE(again.vrn, vrn); // the selected client
    QCOMPARE(again.link, made.link);
    QVERIFY2(again.result.contains("already waiting"), qPrintable(again.result));

    QVERIFY(h.sim.respondToInvitation(kept[0].request, true));
    h.list->RefreshRequests->click();
    QCOMPARE(h.status(vrn), QString("Authorised"));
    QVERIFY(h.list->RequestSummary->text().startsWith("1 request(s)"));

    h.list->RetrieveAll->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.list->DueTable->rowCount() > 0, 30000);
    for (int r = 0; r < h.list->DueTable->rowCount(); ++r) QVERIFY(h.list->DueTable->item(r, 0)->text().contains(vrn));

    // De-authorised only after the question; "No" leaves it.
    h.select(vrn);
    h.prompter().answers.enqueue(Prompter::Answer::No);
    h.list->Deauthorise->click();
    QCOMPARE(h.status(vrn), QString("Authorised"));
    h.prompter().answers.enqueue(Prompter::Answer::Yes);
    h.list->Deauthorise->click();
    QVERIFY(h.prompter().questions.last().startsWith("End your authorisation by " + vrn + "?"));
    QCOMPARE(h.status(vrn), QString("De-authorised"));

    // Its calls are refused now: the window offers to ask again, for that client.
    h.prompter().answers.enqueue(Prompter::Answer::Yes);
    QString offered = "(not offered)";
    h.prompter().dialogs.enqueue([&](QDialog &d) {
      offered = static_cast<AskAuthorisation &>(d).ClientVrn->text();
      return int(QDialog::Rejected);
    });
    const int questions = int(h.prompter().questions.size());
    h.list->RetrieveAll->click();
    QTRY_VERIFY_WITH_TIMEOUT(h.prompter().questions.size() > questions, 30000);
    QVERIFY2(h.prompter().questions.last().contains("have not authorised you as their agent: " + vrn),
             qPrintable(h.prompter().questions.last()));
    QVERIFY(h.prompter().questions.last().contains("Ask for Authorisation… of " + vrn + " now?"));
    QCOMPARE(offered, vrn);
    QCOMPARE(h.status(vrn), QString("Not authorised"));
  }

  // Requests that end without authorisation, each in its own status: refused by the client,
  // cancelled (after a question), and expired after 21 days on the simulator's clock.
  void requestsThatEndWithoutAuthorisation() {
    Harness h;
    QVERIFY(h.start());
    QStringList vrns;
    for (int i = 0; i < 3; ++i) {
      const json b = h.sim.createTestUser();
      vrns << str(b, "vrn");
      const Harness::Shown made = h.ask(vrns.last(), shownDate(str(b, "vatRegistrationDate")));
      QVERIFY2(made.copyEnabled, qPrintable(made.result));
    }
    const std::vector<Client> kept = LoadClients(h.f->window->settings());
    QCOMPARE(int(kept.size()), 3);
    QVERIFY(h.sim.respondToInvitation(kept[0].request, false));

    h.select(vrns[1]);
    h.prompter().answers.enqueue(Prompter::Answer::Yes);
    h.list->CancelRequest->click();
    QVERIFY(h.prompter().questions.last().startsWith("Cancel the request " + kept[1].request + " to " + vrns[1]));
    QCOMPARE(h.status(vrns[1]), QString("Cancelled"));
    // Cancelled twice: HMRC's refusal in words.
    h.prompter().answers.enqueue(Prompter::Answer::Yes);
    h.list->CancelRequest->click();
    QVERIFY2(h.prompter().messages.last().contains("no longer pending"), qPrintable(h.prompter().messages.last()));

    QVERIFY(h.sim.advanceClock(22));
    h.list->RefreshRequests->click();
    QCOMPARE(h.status(vrns[0]), QString("Refused by the client"));
    QCOMPARE(h.status(vrns[1]), QString("Cancelled"));
    QCOMPARE(h.status(vrns[2]), QString("Expired, not answered"));
    QVERIFY2(h.list->RequestSummary->text().startsWith("3 request(s) for authorisation in the last 30 days, 0 pending"),
             qPrintable(h.list->RequestSummary->text()));
  }

  // Without an account number, or as a business, nothing is sent and the user is told what to do.
  void needsAnAgentWithAnAccountNumber() {
    Harness h;
    QVERIFY(h.start());
    h.list->AgentArn->setText("");
    emit h.list->AgentArn->editingFinished();
    h.list->AskAuthorisation->click();
    QVERIFY(h.prompter().messages.last().contains("Enter your agent services account number"));
    QVERIFY(h.prompter().dialogTitles.isEmpty());
    QCOMPARE(h.browser->runs, 0);
  }
};

QTEST_MAIN(AgentAuthorisationWindow)
#include "tst_agent_authorisation_window.moc"
