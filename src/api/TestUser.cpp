// Sandbox test user: the "Crerate Test User" button and its call.
#include <stdexcept>

#include "api/Obligations.h"
#include "api/ApiSupport.h"
#include "app/MTD.h"
#include "utils/utils.h"

namespace {
const QString kCreateDiag = QStringLiteral("Step3_CreateUser - $403");

// A string member of the object; a missing one is an error of the response.
QString member(const ApiJson &object, const char *name) {
  if (!object.is_object() || !object.contains(name))
    throw std::runtime_error(std::string("The test user response lacks \"") + name + "\"");
  return JsonText(object[name]);
}
} // namespace

void TForm2::create_sbClick() {
  if (BusyRun::running(*this)) return;
  diag(QStringLiteral("Button Press - $005"), QStringLiteral("09 - create user button"));
  BusyRun busy(*this, QStringLiteral("Checking the connection…"));
  if (const QString offline = api::connectionProblem(*this); !offline.isEmpty()) {
    prompter().message(offline);
    return;
  }
  Clear_User_Settings();
  clear_all();
  for (int r = 0; r <= 3; ++r) Token_Array[r][0] = QStringLiteral("0");
  AToken->clear();
  RToken->clear();
  busy.step(QStringLiteral("Creating a test user…"));
  if (Step3_CreateUser(QString()) == 1) {
    addLine(QStringLiteral("Step3 Create User Failed"));
    addLine(QStringLiteral("Operation Aborted"));
  }
}

int TForm2::Step3_CreateUser(const QString &scope) {
  ResetRESTComponentsToDefaults();
  ApiCall call;
  call.path = QStringLiteral("create-test-user/organisations");
  call.method = QStringLiteral("POST");
  call.scope = scope;
  call.token = Server_Token;
  call.tokenParamName = QStringLiteral("server_token");
  call.fraudHeaders = false;
  call.jsonBody = QByteArrayLiteral(R"({"serviceNames":["mtd-vat"]})");
  call.diagPrefix = kCreateDiag;
  const int status = callApi(call);

  if (status == 201) {
    const ApiJson body = ParseApiJson(responseBody());
    Test_User->setText(member(body, "userId"));
    Test_Pass->setText(member(body, "password"));
    Settings_Email->setText(member(body, "emailAddress"));
    Settings_VAT->setText(member(body, "vrn"));
    const ApiJson details = body.is_object() && body.contains("organisationDetails") ? body["organisationDetails"] : ApiJson();
    Settings_Name->setText(member(details, "name"));
    const ApiJson address = details.is_object() && details.contains("address") ? details["address"] : ApiJson();
    Settings_Address1->setText(member(address, "line1"));
    Settings_Address2->setText(member(address, "line2"));
    Settings_PostCode->setText(member(address, "postcode"));
    setMessagePanel(QStringLiteral(" Create User Success "));
    diag(kCreateDiag, QStringLiteral("01 - Create User Success"));
    saveStatus();
    return 0;
  }
  addLine(responseStatusText() + QLatin1Char(' ') + QString::number(status));
  setMessagePanel(QStringLiteral(" Create User Failed ") + QString::number(status));
  diag(kCreateDiag, QStringLiteral("02 - Create User Failed") + QString::number(status));
  saveStatus();
  return 1;
}
