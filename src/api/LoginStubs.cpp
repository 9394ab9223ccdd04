// Placeholders until the request frame, modes, fraud headers and login land.
#include "app/MTD.h"
#include "utils/utils.h"

void TForm2::HMRC_sbClick() {}
void TForm2::ResetRESTComponentsToDefaults() {}
void TForm2::RESTRequest1AfterExecute() {}
void TForm2::RESTRequest1HTTPProtocolError() {}
void TForm2::Get_Headers() {}
void TForm2::FPH1Click() {}
void TForm2::Header_pbClick() {}
int TForm2::Step3_Fraud(const QString &) { return 1; }
int TForm2::Step1_GetCode(const QString &) { return 1; }
void TForm2::Get_AccessCode(const QString &, bool &) {}
int TForm2::Step2_GetToken(const QString &) { return 1; }
int TForm2::Step2_RefreshToken(const QString &) { return 1; }
void TForm2::Refresh_sbClick() {}
void TForm2::ShowTokens1Click() {}
bool TForm2::startRedirectServer() { return false; }
QStringList TForm2::headerLogLines() {
  QStringList lines;
  for (const char *name : {"Gov-Client-Connection-Method", "Gov-Client-Device-ID", "Gov-Client-Local-IPs",
                           "Gov-Vendor-Version", "Gov-Vendor-License-IDs", "Gov-Client-MAC-Addresses",
                           "Gov-Client-Timezone", "Gov-Client-Screens", "Gov-Client-Window-Size",
                           "Gov-Client-Multi-Factor", "Gov-Client-User-Agent", "Gov-Client-User-IDs"})
    lines << QStringLiteral("On Create - $00002 - %1: ").arg(QLatin1String(name));
  return lines;
}
int TForm2::callApi(const ApiCall &) { return 0; }
int TForm2::responseStatus() const { return 0; }
QString TForm2::responseStatusText() const { return QString(); }
QByteArray TForm2::responseBody() const { return QByteArray(); }
QString TForm2::responseHeader(const QString &) const { return QString(); }
QStringList TForm2::responseHeaderLines() const { return {}; }
