// Fraud-prevention headers: composing the set, the terminal listing and the validation call.

#include "app/api/ApiSupport.h"
#include "api/core/FraudHeaderSet.h"
#include "api/core/RestFrame.h"
#include "app/MTD.h"
#include "app/api/Obligations.h"
#include "utils/Network.h"
#include "utils/utils.h"

void TForm2::Get_Headers() {
  RestFrame &frame = api::frame(*this);
  for (const auto &h : session().fraudHeaders()) frame.addHeader(h.first, h.second, true);
}

QStringList TForm2::headerLogLines() {
  RestFrame &f = api::frame(*this);
  f.clearParams();
  Get_Headers();
  QStringList lines;
  for (const auto &p : f.params)
    lines << QStringLiteral("On Create - $00002 - ") + p.name + QStringLiteral(": ") + p.value;
  return lines;
}

void TForm2::FPH1Click() {
  RestFrame &f = api::frame(*this);
  f.clearParams();
  Get_Headers();
  addLine(QString());
  addLine(QStringLiteral("********************** Fraud Prevention Header **********************"));
  addLine(QStringLiteral("This application provides the following fraud prevention information;"));
  for (const auto &p : f.params) addLine(p.name + QStringLiteral(": ") + HeaderDisplayValue(p.name, p.value));
  addLine(QString(69, QLatin1Char('*')));
  addLine(QString());
}

void TForm2::Header_pbClick() {
  diag(QStringLiteral("Button Press - $005"), QStringLiteral("12 - fraud button press"));
  beginBusy(QStringLiteral("Checking the connection…"));
  SetProbeUrl(ProbeUrlFor(settings().value(QStringLiteral("network"), QStringLiteral("probe_url")),
                          session().config().baseUrl));
  const QString offline = api::connectionProblem(*this);
  endBusy();
  if (!offline.isEmpty()) {
    prompter().message(offline);
    return;
  }
  if (prompter().ask(QStringLiteral("This Will Clear All Settings!, Do You Want To Continue?"),
                     Prompter::Buttons::YesCancel) != Prompter::Answer::Yes)
    return;
  Clear_User_Settings();
  clear_all();
  for (int row = 0; row < 4; ++row) Token_Array[row][0] = QStringLiteral("0");
  AToken->clear();
  RToken->clear();
  if (Step3_Fraud(QString()) == 1) {
    addLine(QStringLiteral("Step3 Fraud Header Failed"));
    addLine(QStringLiteral("Operation Aborted"));
  }
}

// HMRC's feedback on the headers of the latest calls to the VAT API, for this connection method.
void TForm2::showHeaderFeedback() {
  HeaderFeedbackResult feedback;
  {
    api::BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
    feedback = session().headerFeedback();
  }
  if (!feedback.ok()) {
    addLine(QStringLiteral("HMRC's feedback on the latest calls could not be had: ") +
            (feedback.unreadable.isEmpty() ? feedback.statusText + QLatin1Char(' ') + QString::number(feedback.status)
                                           : feedback.unreadable));
    return;
  }
  addLine(feedback.requests.empty() ? QStringLiteral("HMRC's feedback on the latest calls: none yet")
                                    : QStringLiteral("HMRC's feedback on the latest calls:"));
  for (const auto &q : feedback.requests) {
    addLine(QStringLiteral("  %1 %2: %3").arg(q.method, q.path, q.code));
    for (const QString &p : q.problems) addLine(QStringLiteral("    ") + p);
  }
}

int TForm2::Step3_Fraud(const QString &) {
  const QString prefix = QStringLiteral("Step3_Fraud - $410");
  HeaderCheckResult r;
  {
    api::BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
    r = session().checkFraudHeaders();
  }
  addLine(r.statusText + QStringLiteral(" ") + QString::number(r.status));
  for (const QString &finding : r.findings) addLine(finding);
  if (!r.unreadable.isEmpty()) {
    ReportUnreadableAnswer(*this, QStringLiteral("fraud-prevention header check"), r.unreadable);
    diag(prefix, QStringLiteral("02 - Fraud Header Failed unreadable answer"));
    return 1;
  }
  if (r.status == 200) showHeaderFeedback();
  if (r.passed) {
    reportStatus(QStringLiteral(" Fraud Header Test Success "));
    diag(prefix, QStringLiteral("01 - Fraud Header Success"));
    return 0;
  }
  const QString reason = r.verdict.isEmpty() ? QString::number(r.status) : r.verdict;
  reportStatus(QStringLiteral(" Fraud Header Failed ") + reason);
  diag(prefix, QStringLiteral("02 - Fraud Header Failed") + reason);
  return 1;
}
