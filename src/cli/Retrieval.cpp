// obligations, liabilities, payments and view: what HMRC holds for each VAT number, as tables or
// JSON.
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "submission/core/ReturnCore.h"
#include "utils/Settings.h"

namespace cli {

namespace {

CallResult obligations(VatSession &session, const Options &o, const QString &vrn, Json &item) {
  progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn));
  const ObligationsResult r = session.signedIn<ObligationsResult>(VatScope::Read, [&] { return session.obligations(o.from, o.to); });
  if (!r.ok()) return r;
  Json list = Json::array();
  QList<QStringList> rows;
  for (const Obligation &ob : r.obligations) {
    if (o.open && !ob.open()) continue;
    list.push_back({{"periodKey", s(ob.periodKey)}, {"start", s(ob.start)}, {"end", s(ob.end)}, {"due", s(ob.due)},
                    {"status", s(ob.status)}, {"received", orNull(ob.received)}});
    rows << QStringList{ob.periodKey, ob.start, ob.end, ob.due, ob.open() ? QStringLiteral("open") : QStringLiteral("fulfilled"), ob.received};
  }
  item["obligations"] = list;
  if (!o.json) {
    section(o, vrn);
    table({"Period", "Start", "End", "Due", "Status", "Received"}, rows);
  }
  item["settled"] = settle(session, r.obligations);
  return r;
}

CallResult liabilities(VatSession &session, const Options &o, const QString &vrn, Json &item) {
  progress(QStringLiteral("Retrieving liabilities for %1…").arg(vrn));
  const LiabilitiesResult r = session.signedIn<LiabilitiesResult>(VatScope::Read, [&] { return session.liabilities(o.from, o.to); });
  if (!r.ok()) return r;
  Json list = Json::array();
  QList<QStringList> rows;
  for (const Liability &l : r.liabilities) {
    list.push_back({{"from", s(l.from)}, {"to", s(l.to)}, {"type", s(l.type)}, {"originalAmount", orNull(l.originalAmount)},
                    {"outstandingAmount", orNull(l.outstandingAmount)}, {"due", orNull(l.due)}});
    rows << QStringList{l.from, l.to, l.type, shown(l.originalAmount), shown(l.outstandingAmount), l.due};
  }
  item["liabilities"] = list;
  if (!o.json) {
    section(o, vrn);
    table({"From", "To", "Type", "Original", "Outstanding", "Due"}, rows);
  }
  return r;
}

CallResult payments(VatSession &session, const Options &o, const QString &vrn, Json &item) {
  progress(QStringLiteral("Retrieving payments for %1…").arg(vrn));
  const PaymentsResult r = session.signedIn<PaymentsResult>(VatScope::Read, [&] { return session.payments(o.from, o.to); });
  if (!r.ok()) return r;
  Json list = Json::array();
  QList<QStringList> rows;
  for (const Payment &p : r.payments) {
    list.push_back({{"amount", orNull(p.amount)}, {"received", orNull(p.received)}});
    rows << QStringList{shown(p.amount), p.received};
  }
  item["payments"] = list;
  if (!o.json) {
    section(o, vrn);
    table({"Amount", "Received"}, rows);
  }
  return r;
}

} // namespace

int RunRetrieval(Settings &settings, const Options &o) {
  Json results = Json::array();
  int exit = kOk;
  // An agent's one sign-in serves every client: one session goes from client to client.
  std::unique_ptr<VatSession> agentSession;
  for (int done = 0; done < o.vrns.size() && goOn(o, done); ++done) {
    const QString &vrn = o.vrns[done];
    std::unique_ptr<VatSession> own;
    VatSession *session = sessionFor(settings, o, vrn, agentSession, own);
    Json item;
    item["vrn"] = s(vrn);
    const CallResult outcome = o.command == QLatin1String("obligations")   ? obligations(*session, o, vrn, item)
                               : o.command == QLatin1String("liabilities") ? liabilities(*session, o, vrn, item)
                                                                           : payments(*session, o, vrn, item);
    item["ok"] = outcome.ok();
    finishResult(o, vrn, outcome, item, results, exit, agentSession.get());
  }
  if (o.json && !o.jsonl) {
    Json doc;
    doc["command"] = s(o.command);
    doc["mode"] = modeName(o);
    doc["from"] = s(o.from.toString(Qt::ISODate));
    doc["to"] = s(o.to.toString(Qt::ISODate));
    doc["results"] = results;
    out() << QString::fromStdString(doc.dump(indent(o))) << '\n';
  }
  return exit;
}

int RunView(Settings &settings, const Options &o) {
  if (o.positional.size() != 1) return usage(QStringLiteral("view needs one period key"));
  const QString period = o.positional.first();
  Json results = Json::array();
  int exit = kOk;
  std::unique_ptr<VatSession> agentSession;
  for (int done = 0; done < o.vrns.size() && goOn(o, done); ++done) {
    const QString &vrn = o.vrns[done];
    std::unique_ptr<VatSession> own;
    VatSession *session = sessionFor(settings, o, vrn, agentSession, own);
    progress(QStringLiteral("Retrieving the return %1 for %2…").arg(printable(period), vrn));
    const ViewResult r = session->signedIn<ViewResult>(VatScope::Read, [&] { return session->viewReturn(period); });
    Json item;
    item["vrn"] = s(vrn);
    item["ok"] = r.ok();
    if (r.ok()) {
      item["periodKey"] = s(r.periodKey);
      Json boxes;
      for (int i = 0; i < 9; ++i) boxes[kBoxMembers[i]] = s(r.amounts[size_t(i)]);
      item["boxes"] = boxes;
      if (!o.json) {
        section(o, vrn);
        QList<QStringList> rows;
        for (int i = 0; i < 9; ++i)
          rows << QStringList{QStringLiteral("Box %1").arg(i + 1), QString::fromLatin1(kBoxMembers[i]), shown(r.amounts[size_t(i)])};
        out() << "Return " << printable(r.periodKey) << '\n';
        table({"Box", "Member", "Amount"}, rows);
      }
    }
    finishResult(o, vrn, r, item, results, exit, agentSession.get());
  }
  if (o.json && !o.jsonl)
    out() << QString::fromStdString(Json{{"command", "view"}, {"mode", modeName(o)}, {"results", results}}.dump(2)) << '\n';
  return exit;
}

} // namespace cli
