#include "cli/AgentCommands.h"

#include <QRegularExpression>
#include <QTextStream>
#include <nlohmann/json.hpp>

#include "engine/AgentAuthorisation.h"
#include "utils/utils.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr int kOk = 0, kRefused = 1, kNoConnection = 3;

std::string s(const QString &t) { return t.toStdString(); }
Json orNull(const QString &t) { return t.isEmpty() ? Json() : Json(t.toStdString()); }

// How a call ended, as an exit status: 3 when HMRC did not answer or could not serve it now.
int statusOf(const CallResult &r) {
  if (r.ok()) return kOk;
  if (r.statusText == QLatin1String("Not signed in")) return r.signInUnanswered ? kNoConnection : kRefused;
  if (!r.unreadable.isEmpty()) return kRefused;
  if (r.status == 0 && r.statusText != QLatin1String("Not sent")) return kNoConnection;
  if (r.status >= 500 || r.status == 429) return kNoConnection;
  return kRefused;
}

Json errorJson(const CallResult &r, const QString &subject) {
  return {{"status", r.status},
          {"reason", s(r.reason())},
          {"code", orNull(AuthorityCode(r.body))},
          {"message", s(AgentAuthorisationFailure(r, subject))}};
}

Json invitationJson(const Invitation &i) {
  return {{"id", s(i.id)},
          {"status", s(i.status)},
          {"clientActionUrl", orNull(i.clientActionUrl)},
          {"expiresOn", orNull(i.expiresOn)},
          {"created", orNull(i.created)},
          {"updated", orNull(i.updated)}};
}

void table(QTextStream &out, const QStringList &heads, const QList<QStringList> &rows) {
  QList<int> width;
  for (const QString &h : heads) width << int(h.size());
  for (const QStringList &r : rows)
    for (int i = 0; i < r.size() && i < width.size(); ++i) width[i] = qMax(width[i], int(r[i].size()));
  auto line = [&](const QStringList &cells) {
    QString text;
    for (int i = 0; i < cells.size(); ++i) text += i + 1 < cells.size() ? cells[i].leftJustified(width[i] + 2) : cells[i];
    out << text.trimmed() << '\n';
  };
  line(heads);
  for (const QStringList &r : rows) line(r);
  if (rows.isEmpty()) out << "(none)\n";
}

} // namespace

const QStringList &AgentCommandNames() {
  static const QStringList names = {QStringLiteral("invite"), QStringLiteral("invitations"), QStringLiteral("cancel-invitation"),
                                    QStringLiteral("relationship"), QStringLiteral("deauthorise")};
  return names;
}

QString AgentCommandUsageProblem(const AgentCommand &c) {
  static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{9}$"));
  const bool byVrn = c.command != QLatin1String("invitations") && c.command != QLatin1String("cancel-invitation");
  if (byVrn && !nineDigits.match(c.argument).hasMatch())
    return c.argument.isEmpty() ? c.command + QStringLiteral(" needs the client's VAT number")
                                : QStringLiteral("\"%1\" is not a VAT number (nine digits)").arg(DisplaySafe(c.argument, 40));
  static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9]{1,40}$"));
  if (c.command == QLatin1String("cancel-invitation") && !id.match(c.argument).hasMatch())
    return c.argument.isEmpty() ? QStringLiteral("cancel-invitation needs the request's id (as invitations shows it)")
                                : QStringLiteral("\"%1\" is not a request id (letters and digits)").arg(DisplaySafe(c.argument, 40));
  const bool needsDate = c.command == QLatin1String("invite") || c.command == QLatin1String("relationship");
  if (needsDate && !c.registrationDate.isValid())
    return c.command + QStringLiteral(" needs the client's VAT registration date: --registration-date YYYY-MM-DD");
  return {};
}

int RunAgentCommand(VatSession &session, const AgentCommand &c, QTextStream &out,
                    const std::function<void(const QString &)> &progress) {
  Json doc{{"command", s(c.command)}, {"mode", c.sandbox ? "sandbox" : "live"}};
  CallResult outcome;
  QString subject = c.argument;
  int exit = kOk;
  QString text; // what the table output says on success

  if (c.command == QLatin1String("invite")) {
    progress(QStringLiteral("Asking HMRC for a request to %1 for authorisation…").arg(c.argument));
    const InvitationResult r = AskForAuthorisation(session, c.arn, c.argument, c.registrationDate);
    outcome = r;
    doc["vrn"] = s(c.argument);
    if (!r.invitation.id.isEmpty()) doc["invitation"] = invitationJson(r.invitation);
    doc["duplicate"] = r.duplicate;
    if (!r.invitation.id.isEmpty() && (r.ok() || r.duplicate)) {
      const Invitation &i = r.invitation;
      text = (r.duplicate ? QStringLiteral("A request to %1 is already waiting for the client's answer; send the client its link again.\n")
                          : QStringLiteral("Request for authorisation made for VAT number %1. Send the client the link.\n"))
                 .arg(c.argument) +
             QStringLiteral("Request:  %1\nStatus:   %2\nExpires:  %3\nLink:     %4\n")
                 .arg(i.id, i.status, i.expiresOn.isEmpty() ? QStringLiteral("-") : i.expiresOn,
                      i.clientActionUrl.isEmpty() ? QStringLiteral("-") : i.clientActionUrl);
    }
  } else if (c.command == QLatin1String("invitations")) {
    progress(QStringLiteral("Fetching your requests for authorisation of the last 30 days…"));
    const InvitationsResult r = ListInvitations(session, c.arn);
    outcome = r;
    subject.clear();
    Json list = Json::array();
    QList<QStringList> rows;
    for (const Invitation &i : r.invitations) {
      list.push_back(invitationJson(i));
      rows << QStringList{i.id, i.status, i.created.left(10), i.expiresOn, i.updated.left(10), i.clientActionUrl};
    }
    doc["invitations"] = list;
    if (r.ok()) {
      QTextStream t(&text);
      table(t, {QStringLiteral("Request"), QStringLiteral("Status"), QStringLiteral("Created"), QStringLiteral("Expires"),
                QStringLiteral("Answered"), QStringLiteral("Link")},
            rows);
    }
  } else if (c.command == QLatin1String("cancel-invitation")) {
    progress(QStringLiteral("Cancelling the request %1…").arg(c.argument));
    outcome = CancelInvitation(session, c.arn, c.argument);
    doc["id"] = s(c.argument);
    text = QStringLiteral("Request %1 cancelled: the client's link no longer works.\n").arg(c.argument);
  } else if (c.command == QLatin1String("relationship")) {
    progress(QStringLiteral("Checking whether %1 has authorised you…").arg(c.argument));
    const RelationshipResult r = CheckRelationship(session, c.arn, c.argument, c.registrationDate);
    outcome = r;
    doc["vrn"] = s(c.argument);
    doc["active"] = r.active;
    if (r.known() && !r.active) {
      // A clear answer: no relationship. Exit 1, told as a finding rather than a failure.
      doc["ok"] = true;
      if (c.json) out << QString::fromStdString(doc.dump(2)) << '\n';
      else out << QStringLiteral("VAT number %1 has not authorised you: there is no active authorisation.\n").arg(c.argument);
      return kRefused;
    }
    text = QStringLiteral("VAT number %1 has authorised you: the authorisation is active.\n").arg(c.argument);
  } else {
    progress(QStringLiteral("Ending your authorisation by %1…").arg(c.argument));
    outcome = DeauthoriseClient(session, c.arn, c.argument);
    doc["vrn"] = s(c.argument);
    text = QStringLiteral("Your authorisation by VAT number %1 is ended.\n").arg(c.argument);
  }

  exit = statusOf(outcome);
  // A request already pending is shown again, but the request asked for was not made.
  doc["ok"] = outcome.ok();
  if (!outcome.ok()) doc["error"] = errorJson(outcome, subject);
  if (c.json) {
    out << QString::fromStdString(doc.dump(2)) << '\n';
  } else {
    if (!text.isEmpty()) out << text;
    if (!outcome.ok()) out << "Failed: " << AgentAuthorisationFailure(outcome, subject) << '\n';
  }
  return exit;
}
