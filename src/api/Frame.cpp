// The shared request frame on the main window: reset, the call recipe, the terminal records.
#include <QRegularExpression>

#include "api/ApiSupport.h"

#include <QPushButton>
#include <QStatusBar>

#include "api/Obligations.h"
#include "api/core/RestFrame.h"
#include "api/core/Secrets.h"
#include "app/MTD.h"
#include "utils/Network.h"
#include "utils/utils.h"

namespace api {

QString modeGroup(const TForm2 &form) { return form.development ? QStringLiteral("sandbox") : QStringLiteral("live"); }

bool requireSetting(TForm2 &form, const QString &key, const QString &value) {
  if (!value.trimmed().isEmpty()) return true;
  const QString group = modeGroup(form);
  form.prompter().message(
      QStringLiteral("The setting [%1] %2 is empty, so nothing was sent to HMRC.\n\nEnter the value from your "
                     "application's registration with HMRC under [%1] %2 in %3 (or set the environment "
                     "variable %4) and start the program again.")
          .arg(group, key, form.settings().filePath(), Settings::environmentName(group, key)));
  return false;
}

RestFrame &frame(TForm2 &form) {
  if (!form.rest) {
    form.rest = std::make_shared<RestFrame>();
    form.rest->userAgent = QStringLiteral("NELD/") + GetAppVersion();
    form.rest->onProtocolError = [&form] { form.RESTRequest1HTTPProtocolError(); };
    form.rest->onAfterExecute = [&form] { form.RESTRequest1AfterExecute(); };
    form.rest->onBusy = [&form](bool on) { ShowStopButton(form, on); };
    if (auto *stop = form.findChild<QPushButton *>(QStringLiteral("StopButton"))) {
      QObject::connect(stop, &QPushButton::clicked, &form, [&form] {
        // The run in progress makes no further call; the call in flight ends as one without answer.
        BusyRun::requestStop(form);
        if (form.rest) form.rest->stop();
      });
    }
  }
  return *form.rest;
}

QString connectionProblem(TForm2 &form) {
  const QString probe = ProbeUrl();
  if (IsInternetConnected(probe)) return {};
  const QString base = form.URL_Base;
  if (!base.isEmpty() && IsInternetConnected(base)) {
    form.addLine(QStringLiteral("The connection probe %1 did not answer, but HMRC at %2 did: going on. "
                                "Check the setting [network] probe_url.")
                     .arg(probe, base));
    return {};
  }
  return QStringLiteral("No Internet Detected\n\nNo answer from %1 (the setting [network] probe_url in %2)%3.")
      .arg(probe, form.settings().filePath(),
           base.isEmpty() ? QString() : QStringLiteral(" nor from HMRC at %1").arg(base));
}

void ShowStopButton(TForm2 &form, bool callRunning) {
  // The button sits in the status bar; looking only there spares a walk through the whole window.
  auto *stop = form.statusBar()->findChild<QPushButton *>(QStringLiteral("StopButton"), Qt::FindDirectChildrenOnly);
  if (!stop) return;
  stop->setVisible(callRunning);
  if (!callRunning) return;
  const bool canStop = form.rest && form.rest->canStop();
  stop->setEnabled(canStop);
  stop->setToolTip(canStop ? QStringLiteral("Stop waiting for HMRC's answer")
                           : QStringLiteral("A filing cannot be stopped once sent"));
  if (!canStop && !form.BusyNote->text().contains(QLatin1String("cannot be stopped")))
    form.BusyNote->setText(form.BusyNote->text() + QStringLiteral(" (a filing cannot be stopped once sent)"));
}

} // namespace api

namespace {
// Busy cursor and a note for as long as a request runs.
struct BusyScope {
  TForm2 &form;
  BusyScope(TForm2 &f, const QString &note) : form(f) { form.beginBusy(note); }
  ~BusyScope() { form.endBusy(); }
};
} // namespace

void TForm2::ResetRESTComponentsToDefaults() {
  RestFrame &f = api::frame(*this);
  f.resetRequest();
  f.resetClient();
  f.resetResponse();
  f.auth.tokenEndpoint = URL_Base + QStringLiteral("oauth/token");
  f.auth.authorizationEndpoint = URL_Base + QStringLiteral("oauth/authorize");
  f.auth.redirectionEndpoint = settings().value(QStringLiteral("oauth"), QStringLiteral("redirect_uri"));
  f.auth.clientId = Client_ID;
  f.auth.clientSecret = Client_Secret;
  SetProbeUrl(settings().value(QStringLiteral("network"), QStringLiteral("probe_url")));
}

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
  const bool applicationRestricted = call.tokenParamName == QLatin1String("server_token");
  if (applicationRestricted) ResetRESTComponentsToDefaults();
  RestFrame &f = api::frame(*this);
  f.resetResponse();
  if (!api::requireSetting(*this, QStringLiteral("base_url"), URL_Base) ||
      (applicationRestricted && !api::requireSetting(*this, QStringLiteral("server_token"), call.token))) {
    f.statusText = QStringLiteral("Not sent");
    return 0;
  }
  static const QRegularExpression vrn(QStringLiteral("\\{vrn\\}"), QRegularExpression::CaseInsensitiveOption);
  QString path = call.path;
  path.replace(vrn, PathSegment(Settings_VAT->text()));
  try {
    f.auth.scope = call.scope;
    f.baseUrl = URL_Base + path;
    f.useAuthenticator = true;
    f.auth.accessToken = call.token;
    f.auth.accessTokenParamName = call.tokenParamName;
    f.accept = QStringLiteral("application/vnd.hmrc.1.0+json");
    f.method = call.method;
    f.clearParams();
    if (call.fraudHeaders) Get_Headers();
    if (development && call.scenario)
      f.addHeader(QStringLiteral("Gov-Test-Scenario"), call.scenario->currentText(), false);
    for (const auto &q : call.query) f.addParameter(q.first, q.second);
    if (!call.jsonBody.isEmpty()) f.addBody(call.jsonBody);
    BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
    // Every call but the filing may be abandoned; a filing once sent must get its answer.
    f.stoppable = !(call.method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0 &&
                    call.path.endsWith(QLatin1String("/returns")));
    f.execute();
  } catch (const std::exception &) {
    if (f.stopped) addLine(QStringLiteral("Stopped by the user"));
    diag(call.diagPrefix, QStringLiteral("00 - failed RESTRequest1"));
  }
  return f.status;
}

int TForm2::responseStatus() const { return rest ? rest->status : 0; }
QString TForm2::responseStatusText() const { return rest ? rest->statusText : QString(); }
QByteArray TForm2::responseBody() const { return rest ? rest->body : QByteArray(); }
QString TForm2::responseHeader(const QString &name) const { return rest ? rest->header(name) : QString(); }
QStringList TForm2::responseHeaderLines() const { return rest ? rest->headerLines() : QStringList(); }
