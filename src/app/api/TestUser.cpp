// Sandbox test user: the "Crerate Test User" button and its call.

#include "app/api/Obligations.h"
#include "app/api/ApiSupport.h"
#include "app/MTD.h"
#include "utils/utils.h"

namespace {
const QString kCreateDiag = QStringLiteral("Step3_CreateUser - $403");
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

int TForm2::Step3_CreateUser(const QString &) {
  TestUserResult r;
  {
    api::BusyScope busy(*this, QStringLiteral("Contacting HMRC…"));
    r = session().createTestUser();
  }
  if (r.created()) {
    Test_User->setText(r.userId);
    Test_Pass->setText(r.password);
    Settings_Email->setText(r.email);
    Settings_VAT->setText(r.vrn);
    Settings_Name->setText(r.name);
    Settings_Address1->setText(r.line1);
    Settings_Address2->setText(r.line2);
    Settings_PostCode->setText(r.postcode);
    setMessagePanel(QStringLiteral(" Create User Success "));
    diag(kCreateDiag, QStringLiteral("01 - Create User Success"));
    saveStatus();
    return 0;
  }
  if (!r.unreadable.isEmpty()) {
    ReportUnreadableAnswer(*this, QStringLiteral("test user"), r.unreadable);
    diag(kCreateDiag, QStringLiteral("02 - Create User Failed unreadable answer"));
    return 1;
  }
  addLine(r.statusText + QLatin1Char(' ') + QString::number(r.status));
  setMessagePanel(QStringLiteral(" Create User Failed ") + QString::number(r.status));
  diag(kCreateDiag, QStringLiteral("02 - Create User Failed") + QString::number(r.status));
  saveStatus();
  return 1;
}
