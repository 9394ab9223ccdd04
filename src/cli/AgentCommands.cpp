#include "cli/AgentCommands.h"

#include <QRegularExpression>

#include "cli/Arguments.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "engine/AgentAuthorisation.h"
#include "engine/AnswerChecks.h"
#include "utils/Settings.h"

namespace cli {

namespace {

Json invitationJson(const Invitation &i) {
  return {{"id", s(i.id)},
          {"status", s(i.status)},
          {"clientActionUrl", orNull(i.clientActionUrl)},
          {"expiresOn", orNull(i.expiresOn)},
          {"created", orNull(i.created)},
          {"updated", orNull(i.updated)}};
}

QString argument(const Options &o) { return o.positional.value(0); }
QDate registrationDate(const Options &o) { return QDate::fromString(o.value(QStringLiteral("--registration-date")), Qt::ISODate); }

} // namespace

const QStringList &AgentCommandNames() {
  static const QStringList names = {QStringLiteral("invite"), QStringLiteral("invitations"), QStringLiteral("cancel-invitation"),
                                    QStringLiteral("relationship"), QStringLiteral("deauthorise")};
  return names;
}

int checkAgentCommand(Options &o) {
  const QString arg = argument(o);
  static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{9}$"));
  static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9]{1,40}$"));
  const bool byVrn = o.command != QLatin1String("invitations") && o.command != QLatin1String("cancel-invitation");
  if (byVrn && !nineDigits.match(arg).hasMatch())
    return usage(arg.isEmpty() ? o.command + QStringLiteral(" needs the client's VAT number")
                               : QStringLiteral("\"%1\" is not a VAT number (nine digits)").arg(arg));
  if (o.command == QLatin1String("cancel-invitation") && !id.match(arg).hasMatch())
    return usage(arg.isEmpty() ? QStringLiteral("cancel-invitation needs the request's id (as invitations shows it)")
                               : QStringLiteral("\"%1\" is not a request id (letters and digits)").arg(arg));
  const bool needsDate = o.command == QLatin1String("invite") || o.command == QLatin1String("relationship");
  const QString date = o.value(QStringLiteral("--registration-date"));
  if (needsDate && !o.has(QStringLiteral("--registration-date")))
    return usage(o.command + QStringLiteral(" needs the client's VAT registration date: --registration-date YYYY-MM-DD"));
  if (needsDate && !IsIsoDate(date)) return usage(QStringLiteral("\"%1\" is not a date (YYYY-MM-DD)").arg(date));
  if (!o.vrns.isEmpty()) return usage(o.command + QStringLiteral(" takes the VAT number as its argument, not --vrn"));
  if (o.jsonl) return usage(o.command + QStringLiteral(" writes one JSON document: use --json"));
  return -1;
}

int RunAgents(Settings &settings, const Options &o) {
  if (!o.agent) return usage(o.command + QStringLiteral(" is for agents: add --agent (or set [user] type=agent)"));
  const QString arn = o.has(QStringLiteral("--arn")) ? o.value(QStringLiteral("--arn")).trimmed().toUpper() : AgentArnFromSettings(settings);
  if (arn.isEmpty()) return usage(o.command + QStringLiteral(" needs your agent services account number: --arn ARN (or set [user] arn)"));
  if (!IsArn(arn)) return usage(QStringLiteral("\"%1\" is not an agent services account number (a letter, ARN and seven digits)").arg(arn));
  auto session = makeSession(settings, o, QString());
  VatSession &vs = *session;
  const QString arg = argument(o);
  Json doc{{"command", s(o.command)}, {"mode", modeName(o)}};
  CallResult outcome;
  QString subject = arg;
  QString text; // what the table output says when the call went through

  if (o.command == QLatin1String("invite")) {
    progress(QStringLiteral("Asking HMRC for a request to %1 for authorisation…").arg(arg));
    const InvitationResult r = AskForAuthorisation(vs, arn, arg, registrationDate(o));
    outcome = r;
    doc["vrn"] = s(arg);
    doc["invitation"] = r.invitation.id.isEmpty() ? Json() : invitationJson(r.invitation);
    doc["duplicate"] = r.duplicate;
    if (!r.invitation.id.isEmpty() && (r.ok() || r.duplicate)) {
      const Invitation &i = r.invitation;
      text = (r.duplicate ? QStringLiteral("A request to %1 is already waiting for the client's answer; send the client its link again.\n")
                          : QStringLiteral("Request for authorisation made for VAT number %1. Send the client the link.\n"))
                 .arg(arg) +
             QStringLiteral("Request:  %1\nStatus:   %2\nExpires:  %3\nLink:     %4\n")
                 .arg(printable(i.id), printable(i.status), i.expiresOn.isEmpty() ? QStringLiteral("-") : printable(i.expiresOn),
                      i.clientActionUrl.isEmpty() ? QStringLiteral("-") : printable(i.clientActionUrl));
    }
  } else if (o.command == QLatin1String("invitations")) {
    progress(QStringLiteral("Fetching your requests for authorisation of the last 30 days…"));
    const InvitationsResult r = ListInvitations(vs, arn);
    outcome = r;
    subject.clear();
    Json list = Json::array();
    QList<QStringList> rows;
    for (const Invitation &i : r.invitations) {
      list.push_back(invitationJson(i));
      rows << QStringList{printable(i.id), printable(i.status), printable(i.created.left(10)), printable(i.expiresOn),
                          printable(i.updated.left(10)), printable(i.clientActionUrl)};
    }
    doc["invitations"] = list;
    if (r.ok()) {
      QTextStream t(&text);
      table({QStringLiteral("Request"), QStringLiteral("Status"), QStringLiteral("Created"), QStringLiteral("Expires"),
             QStringLiteral("Answered"), QStringLiteral("Link")},
            rows, t);
    }
  } else if (o.command == QLatin1String("cancel-invitation")) {
    progress(QStringLiteral("Cancelling the request %1…").arg(arg));
    outcome = CancelInvitation(vs, arn, arg);
    doc["id"] = s(arg);
    text = QStringLiteral("Request %1 cancelled: the client's link no longer works.\n").arg(arg);
  } else if (o.command == QLatin1String("relationship")) {
    progress(QStringLiteral("Checking whether %1 has authorised you…").arg(arg));
    const RelationshipResult r = CheckRelationship(vs, arn, arg, registrationDate(o));
    outcome = r;
    doc["vrn"] = s(arg);
    doc["active"] = r.active;
    if (r.known() && !r.active) {
      // A clear answer that there is none: exit 1, told as a finding rather than a failure.
      doc["ok"] = true;
      if (o.json) out() << QString::fromStdString(doc.dump(2)) << '\n';
      else out() << QStringLiteral("VAT number %1 has not authorised you: there is no active authorisation.\n").arg(arg);
      return kRefused;
    }
    text = QStringLiteral("VAT number %1 has authorised you: the authorisation is active.\n").arg(arg);
  } else {
    progress(QStringLiteral("Ending your authorisation by %1…").arg(arg));
    outcome = DeauthoriseClient(vs, arn, arg);
    doc["vrn"] = s(arg);
    text = QStringLiteral("Your authorisation by VAT number %1 is ended.\n").arg(arg);
  }

  doc["ok"] = outcome.ok();
  const QString failure = printable(AgentAuthorisationFailure(outcome, subject));
  if (!outcome.ok()) {
    Json e = errorJson(outcome);
    e["message"] = s(failure);
    doc["error"] = e;
    noteOutcome(QStringLiteral("%1 %2: %3").arg(o.command, subject, failure));
  }
  if (o.json) {
    out() << QString::fromStdString(doc.dump(2)) << '\n';
  } else {
    if (!text.isEmpty() && (outcome.ok() || o.command == QLatin1String("invite"))) out() << text;
    if (!outcome.ok()) out() << "Failed: " << failure << '\n';
  }
  return statusOf(outcome);
}

} // namespace cli
