// Fraud-prevention headers: composing the set, the terminal listing and the validation call.
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QScreen>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "api/ApiSupport.h"
#include "api/core/FraudHeaderSet.h"
#include "api/core/RestFrame.h"
#include "app/MTD.h"
#include "utils/Network.h"
#include "utils/utils.h"

namespace {

// A UUID made once per device and kept in the settings.
QString deviceId(Settings &s) {
  QString id = s.value(QStringLiteral("device"), QStringLiteral("id")).trimmed();
  if (QUuid::fromString(id).isNull()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.setValue(QStringLiteral("device"), QStringLiteral("id"), id);
  }
  return id;
}

// The licence identifier of this installation; one is made (32 hex digits) when none is set.
QString licenceId(Settings &s) {
  QString id = s.value(QStringLiteral("vendor"), QStringLiteral("licence_id")).trimmed();
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::Id128);
    s.setValue(QStringLiteral("vendor"), QStringLiteral("licence_id"), id);
  }
  return id;
}

QString joinedHeaders(const nlohmann::ordered_json &item) {
  QStringList names;
  if (item.contains("headers") && item["headers"].is_array())
    for (const auto &h : item["headers"])
      if (h.is_string()) names << QString::fromStdString(h.get<std::string>());
  return names.join(QStringLiteral(", "));
}

QString text(const nlohmann::ordered_json &j, const char *key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>())
                                                                 : QString();
}

} // namespace

void TForm2::Get_Headers() {
  DeviceFacts f;
  f.deviceId = deviceId(settings());
  f.version = Version.isEmpty() ? GetAppVersion() : Version;
  f.licenceId = licenceId(settings());
  // Read anew for every call: an address can come or go between two calls.
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  f.localIps = LocalIpAddresses(interfaces);
  f.ipsCollected = QDateTime::currentDateTimeUtc();
  f.macAddresses = MacAddresses(interfaces);
  f.utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
  for (QScreen *s : QGuiApplication::screens()) {
    const qreal ratio = s->devicePixelRatio();
    f.screens.append({qRound(s->geometry().width() * ratio), qRound(s->geometry().height() * ratio), ratio,
                      s->depth()});
  }
  f.windowWidth = frameGeometry().width();
  f.windowHeight = frameGeometry().height();
  f.osFamily = OsFamily();
  f.osVersion = OsVersion();
  f.manufacturer = DeviceManufacturer();
  f.model = DeviceModel();
  f.userName = LoginUserName();
  RestFrame &frame = api::frame(*this);
  for (const auto &h : ComposeFraudHeaders(f)) frame.addHeader(h.first, h.second, true);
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
  SetProbeUrl(settings().value(QStringLiteral("network"), QStringLiteral("probe_url")));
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

int TForm2::Step3_Fraud(const QString &scope) {
  const QString prefix = QStringLiteral("Step3_Fraud - $410");
  ResetRESTComponentsToDefaults();
  ApiCall call;
  call.path = QStringLiteral("test/fraud-prevention-headers/validate");
  call.scope = scope;
  call.token = Server_Token;
  call.tokenParamName = QStringLiteral("server_token");
  call.diagPrefix = prefix;
  const int status = callApi(call);
  addLine(responseStatusText() + QStringLiteral(" ") + QString::number(status));

  // The validator answers 200 for every verdict; the verdict is the body's code.
  QString verdict;
  bool passed = false;
  if (status == 200) {
    const QByteArray body = responseBody();
    const auto j = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    verdict = text(j, "code");
    const bool hasErrors = j.is_object() && j.contains("errors") && j["errors"].is_array() && !j["errors"].empty();
    passed = verdict == QLatin1String("VALID_HEADERS") || verdict == QLatin1String("POTENTIALLY_INVALID_HEADERS") ||
             (!verdict.isEmpty() && verdict != QLatin1String("INVALID_HEADERS") && !hasErrors);
    const char *listKey = passed ? "warnings" : "errors";
    if (j.is_object() && j.contains(listKey) && j[listKey].is_array())
      for (const auto &item : j[listKey])
        addLine(QStringLiteral("%1: %2 - %3 (%4)")
                    .arg(passed ? QStringLiteral("Warning") : QStringLiteral("Error"), text(item, "code"),
                         text(item, "message"), joinedHeaders(item)));
  }
  if (passed) {
    reportStatus(QStringLiteral(" Fraud Header Test Success "));
    diag(prefix, QStringLiteral("01 - Fraud Header Success"));
    return 0;
  }
  const QString reason = verdict.isEmpty() ? QString::number(status) : verdict;
  reportStatus(QStringLiteral(" Fraud Header Failed ") + reason);
  diag(prefix, QStringLiteral("02 - Fraud Header Failed") + reason);
  return 1;
}
