// Start-up sequence, command line, caption, close sequence.
#include <QApplication>
#include <QTimer>
#include <exception>

#include "app/api/ApiSupport.h"
#include "app/Desktop.h"
#include "app/MTD.h"
#include "app/TabRules.h"
#include "engine/StateFiles.h"
#include "utils/utils.h"

namespace {
}

void TForm2::applyCredentials(bool sandbox) {
  VatSession &s = session();
  SessionConfig c = SessionConfig::FromSettings(settings(), s.tokens(), sandbox,
                                                [this](const QString &line) { api::keyringNote(*this, line); });
  // The addresses and credentials are read afresh; whom the sign-ins held were made for stays,
  // so that session() signs out only when the mode, the user type or the business really changed.
  c.sandbox = s.config().sandbox;
  c.agent = s.config().agent;
  c.vrn = s.config().vrn;
  s.config() = c;
  session(); // the mode, user type, VAT number and version of the window
}

void TForm2::FormCreate() {
  starting_ = true;
  api::holdKeyringNotes(*this, true); // until the banner: the resets below clear the terminal
  try {
    // 1-2: live mode with its credentials
    development = false;
    PageControl1->setTabVisible(5, false);
    applyCredentials(false);
    // 3-4
    clear_all();
    From_Date1->setDate(clock().now().addDays(-90).date());
    To_Date1->setDate(clock().now().date());
    // 5-8
    ResetRESTComponentsToDefaults();
    selectTab(0);
    setAcceptDrops(true);
    // 9
    for (QAction *a : {Print_sb, Save_sb, create_sb, Header_pb, Export_sb, Refresh_sb, Import_sb, Submit_sb, Clear_sb})
      a->setEnabled(false);
    Submit_pb->setEnabled(false);
    Retrieve_sb->setEnabled(true);
    // 10-11
    Update_Manager();
    VAT_Check();
    // 12: command line
    SpreadSheet_Type = 1;
    for (const QString &arg : env_.arguments) {
      const QString a = arg.toLower();
      if (a == "-openoffice" || a == "-oo") {
        SpreadSheet_Type = 2;
      } else if (a == "-diag") {
        Debug = true;
        diag(QString(), ">>>>>>>>>> NELD V" + GetAppVersion() + " Started");
      }
    }
    // 13: the fraud-prevention header values as the first requests will send them
    if (Debug) {
      Version = GetAppVersion();
      for (const QString &line : headerLogLines()) diag(QString(), line);
    }
    // 14
    if (Debug)
      diag(QString(), SpreadSheet_Type == 2 ? QStringLiteral("On Create - $00000 - Open Office Mode Selected")
                                            : QStringLiteral("On Create - $00001 - Excel Mode Selected"));
    // 15
    closingReset();
    // 16
    if (Debug) addLine("******************* Diagnositic Logging Enabled ***************************");
    addLine(QString());
    addLine(SpreadSheet_Type == 2 ? QStringLiteral("******************* Open Office Mode Selected ***************************")
                                  : QStringLiteral("******************* Excel Mode Selected ***************************"));
    addLine(QString());
    // what the update check had to say (the resets above empty the terminal)
    for (const QString &note : startupNotes_) addLine(note);
    startupNotes_.clear();
    // The journal and the secrets file: private to the user, and plain files.
    for (const QString &note : PrepareStateFiles(settings())) addLine(note);
    // A workbook given on the command line ("Open With") is read as if dropped on the User
    // Settings tab, once the window is up.
    if (const QStringList files = desktop::givenFiles(env_.arguments); !files.isEmpty())
      QTimer::singleShot(0, this, [this, files] {
        try {
          desktop::openGivenFiles(*this, files);
        } catch (const std::exception &e) {
          ApplicationEvents1Exception(this, QString::fromUtf8(e.what()));
        }
      });
  } catch (const std::exception &e) {
    ApplicationEvents1Exception(this, QString::fromUtf8(e.what()));
  }
  api::holdKeyringNotes(*this, false);
  starting_ = false;
  if (diagFailed_) ApplicationEvents1Exception(this, diagFailure_);
}

// The state after a switch to live mode: no sandbox, live credentials, everything cleared.
void TForm2::closingReset() {
  programTabChange_ = true;
  PageControl1->setTabVisible(5, false);
  programTabChange_ = false;
  development = false;
  ShowModeMarks(*this);
  applyCredentials(false);
  Clear_User_Settings();
  clear_all();
  clear_return();
  SpreadSheet_Used = false;
  ooFileName.clear();
  for (QAction *a : {Refresh_sb, create_sb, Header_pb, Export_sb}) a->setEnabled(false);
  selectTab(0);
  ResetRESTComponentsToDefaults();
}

void TForm2::FormActivate() {
  Version = GetAppVersion();
  // Sandbox mode keeps its marks for as long as it is on.
  ShowModeMarks(*this);
}

void TForm2::ExitPBClick() {
  diag("Button Press - $005", "11 - exit button");
  close();
}

bool TForm2::FormCloseQuery() { return (SpreadSheet_Type == 2 ? oo_Close() : Excel_Close()) == 1; }

void TForm2::FormClose() {
  desktop::saveWindowPlace(this, desktop::windowStateFile(settings().filePath()));
  diag(QString(), "<<<<<<<<<< NELD V" + GetAppVersion() + " Stopped");
}

void TForm2::FormDestroy() { setAcceptDrops(false); }
