// The shared request frame on the main window: reset, the call recipe, the terminal records.

#include "app/api/ApiSupport.h"

#include <QPushButton>
#include <QStatusBar>

#include "app/api/Obligations.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "app/MTD.h"
#include "utils/Network.h"
#include "utils/utils.h"

namespace api {

QString modeGroup(const TForm2 &form) { return form.development ? QStringLiteral("sandbox") : QStringLiteral("live"); }

RestFrame &frame(TForm2 &form) { return form.session().frame(); }

BusyScope::BusyScope(TForm2 &form, const QString &note) : form_(form) { form_.beginBusy(note); }
BusyScope::~BusyScope() { form_.endBusy(); }

QString connectionProblem(TForm2 &form) {
  const QString probe = ProbeUrl();
  if (IsInternetConnected(probe)) return {};
  const QString base = form.session().config().baseUrl;
  if (!base.isEmpty() && base != probe && IsInternetConnected(base)) {
    form.addLine(QStringLiteral("The connection probe %1 did not answer, but HMRC at %2 did: going on. "
                                "Check the setting [network] probe_url.")
                     .arg(probe, base));
    return {};
  }
  if (probe == base)
    return QStringLiteral("No Internet Detected\n\nNo answer from HMRC at %1. Check this computer's network "
                          "connection and try again.")
        .arg(base);
  return QStringLiteral("No Internet Detected\n\nNo answer from %1 (the setting [network] probe_url in %2)%3.")
      .arg(probe, form.settings().filePath(),
           base.isEmpty() ? QString() : QStringLiteral(" nor from HMRC at %1").arg(base));
}

void ShowStopButton(TForm2 &form, bool callRunning) {
  // The button sits in the status bar; looking only there spares a walk through the whole window.
  auto *stop = form.statusBar()->findChild<QPushButton *>(QStringLiteral("StopButton"), Qt::FindDirectChildrenOnly);
  if (!stop) return;
  // A run keeps its Stop between calls: pressed then, the run makes no further call.
  const bool run = BusyRun::running(form);
  stop->setVisible(callRunning || run);
  if (!callRunning && !run) return;
  const bool canStop = !callRunning || form.session().frame().canStop();
  stop->setEnabled(canStop);
  stop->setToolTip(!canStop     ? QStringLiteral("A filing cannot be stopped once sent")
                   : callRunning ? QStringLiteral("Stop waiting for HMRC's answer")
                                 : QStringLiteral("Stop the run: no further call is made"));
  if (!canStop && !form.BusyNote->text().contains(QLatin1String("cannot be stopped")))
    form.BusyNote->setText(form.BusyNote->text() + QStringLiteral(" (a filing cannot be stopped once sent)"));
}

} // namespace api


void TForm2::ResetRESTComponentsToDefaults() { session().resetFrame(); }

void TForm2::RESTRequest1AfterExecute() {
  RestFrame &f = api::frame(*this);
  // The record goes into the terminal as one insertion: line by line, the terminal laid itself out
  // and moved its scroll bar again for every line, which cost more than the call itself.
  QStringList record{QStringLiteral(" "),
                     DateTimeText() + QStringLiteral(" URI: ") + MaskSecretsInUrl(f.fullUrl()) +
                         QStringLiteral(" Execution time: ") + QString::number(qMax<qint64>(0, f.executionTimeMs())) +
                         QStringLiteral("ms"),
                     QStringLiteral(" ")};
  record += f.headerLines();
  record += BodyDisplayLines(f.body);
  if (!f.bodyRefused.isEmpty()) record << QStringLiteral("Answer refused: ") + f.bodyRefused;
  addLine(record.join(QLatin1Char('\n')));
}

void TForm2::RESTRequest1HTTPProtocolError() {
  RestFrame &f = api::frame(*this);
  QStringList record{QStringLiteral(" "), DateTimeText() + QStringLiteral(" ") + f.statusText,
                     CutTerminalLine(MaskSecretsInText(QString::fromUtf8(f.body))), QStringLiteral(" ")};
  record += f.headerLines();
  addLine(record.join(QLatin1Char('\n')));
}

int TForm2::callApi(const ApiCall &call) {
  VatSession::Request r;
  r.path = call.path;
  r.method = call.method;
  r.scope = call.scope;
  r.token = call.token;
  r.applicationRestricted = call.tokenParamName == QLatin1String("server_token");
  r.query = call.query;
  r.jsonBody = call.jsonBody;
  r.fraudHeaders = call.fraudHeaders;
  if (call.scenario) r.scenario = call.scenario->currentText();
  r.diagPrefix = call.diagPrefix;
  api::BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
  return session().call(r).status;
}

int TForm2::responseStatus() const { return session_ ? session_->frame().status : 0; }
QString TForm2::responseStatusText() const { return session_ ? session_->frame().statusText : QString(); }
QByteArray TForm2::responseBody() const { return session_ ? session_->frame().body : QByteArray(); }
QString TForm2::responseHeader(const QString &name) const { return session_ ? session_->frame().header(name) : QString(); }
QStringList TForm2::responseHeaderLines() const { return session_ ? session_->frame().headerLines() : QStringList(); }
