// TForm2: the main window. It owns all run-time state of the program; its methods are defined
// in the subsystem folders (app/, api/, submission/, spreadsheet/), each in its own files.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/VatSession.h"
#include "submission/core/Money.h"

#include "utils/Clock.h"
#include "utils/Prompter.h"
#include "utils/Settings.h"

class QDragEnterEvent;
class QDropEvent;
class ClientList;
struct Client;
class Splash;

// Everything the window needs from outside; tests replace the parts a person or host would answer.
struct FormEnvironment {
  QStringList arguments;                 // command line, without the program name
  std::shared_ptr<Prompter> prompter;    // message boxes, questions, file dialogs
  std::shared_ptr<Clock> clock;          // "now"
  std::shared_ptr<Settings> settings;    // credentials, addresses, device id ...
  std::shared_ptr<class LoginWindow> loginWindow; // sign-in window (api/LoginWindow.h); WebEngine when empty
  std::shared_ptr<class Splash> splash;  // start-up splash screen (app/Splash.h); a QSplashScreen when empty
  std::function<bool(const QUrl &)> openUrl; // hands a link to the desktop (browser, mail); QDesktopServices when empty
};

class TForm2 : public QMainWindow {
  Q_OBJECT
public:
  static constexpr int kObligationRows = 10001;
  static constexpr int kObligationCols = 10;

  explicit TForm2(FormEnvironment env, QWidget *parent = nullptr);
  ~TForm2() override;

  // ---------------------------------------------------------------- state (window fields)
  // The sign-ins live in the session (engine/VatSession.h): Token_Array[0] is the read:vat row of
  // retrieving and viewing, Token_Array[1] the write:vat row of filing; other rows are row 0.
  struct TokenRows {
    TForm2 *form;
    SignInRow &operator[](size_t row);
  };
  TokenRows Token_Array{this};
  std::array<QString, 6> Status_Array;
  std::vector<std::array<QString, kObligationCols>> FObligation_Array; // 10001 rows
  int PeriodCol = 0;
  int PeriodRow = 0;
  bool Accept = false;
  // The figures in the nine boxes as read from a workbook (or a figures file), bound to the mode,
  // VAT number and obligation they were read for, with their source. Empty when the boxes hold no
  // figures read for the chosen obligation; any change of mode, VAT number or obligation, a reset
  // or a failed re-read empties it and the boxes (dropFigures).
  std::optional<Filing> Read_Figures;
  // The filing as the user declared it: fixed when "Submit Return" is pressed, shown in the
  // declaration, sent in the body, journalled, printed on the receipt copy, and the receipt goes
  // back only into its source. Empty outside a filing.
  std::optional<Filing> Declared_Filing;
  // The VAT number is being filled in from the workbook just opened: the workbook stays linked.
  bool Reading_Workbook_Settings = false;
  QString Version;
  bool development = false;
  QString Correlation_ID, Reciept_ID, Reciept_Date, Processing_Date, Payment_Indicator, Form_Bundle_Number;
  QString Charge_Reference; // the authority's charge reference, when the reply carries one
  QString Receipt_Unsaved;  // why the last filing's answer is not in the filing journal; empty when it is
  bool SpreadSheet_Used = false;
  int SpreadSheet_Type = 0;
  QString ooFileName;
  QString workbookPath; // Excel mode: the workbook the user chose, dropped or imported
  bool Debug = false;
  bool Soft_Landing = false; // started after the soft-landing cut-off: the nine boxes are locked for the run

  // ---------------------------------------------------------------- controls
  // toolbar
  QToolBar *ToolBar1 = nullptr;
  QAction *ExitPB = nullptr, *Reset_sb = nullptr, *Retrieve_sb = nullptr, *Submit_sb = nullptr,
          *Import_sb = nullptr, *MapWorkbook_sb = nullptr, *Clear_sb = nullptr, *Print_sb = nullptr, *Save_sb = nullptr,
          *HMRC_sb = nullptr, *Header_pb = nullptr, *create_sb = nullptr, *Export_sb = nullptr,
          *Refresh_sb = nullptr, *About_PB = nullptr;
  QTabWidget *PageControl1 = nullptr;
  // tab 0 "Retrieval "
  QDateEdit *From_Date1 = nullptr, *To_Date1 = nullptr;
  QSplitter *RetrievalSplitter = nullptr;
  QTreeWidget *FObligation = nullptr, *Liabilities = nullptr, *Payments = nullptr;
  QMenu *PopupMenu1 = nullptr, *PopupMenu4 = nullptr, *PopupMenu5 = nullptr;
  QAction *Retrieve1 = nullptr, *ViewVATReturnPB = nullptr, *SubmitVATPB = nullptr, *OutlookPB = nullptr,
          *Expand1 = nullptr, *Retrieve2 = nullptr, *Expand2 = nullptr, *Retrieve3 = nullptr, *Expand3 = nullptr;
  // tab 1 "Submit VAT Return"
  std::array<QLineEdit *, 9> Box{};  // Box1..Box9 (object names "Box1".."Box9")
  QLineEdit *Submit_DTF = nullptr, *Submit_DTT = nullptr, *Submit_DTD = nullptr, *Submit_Period = nullptr,
            *PeriodKey2 = nullptr;
  QPushButton *Submit_pb = nullptr;
  // tab 2 "View VAT Return"
  std::array<QLineEdit *, 9> vBox{}; // vBox1..vBox9
  QLineEdit *Retrieve_DTF = nullptr, *Retrieve_DTT = nullptr, *Period_DT = nullptr, *Retrieve_DTD = nullptr,
            *Retrieve_DTR = nullptr, *PeriodKey3 = nullptr;
  // tab 3 "User Settings"
  QLineEdit *Settings_VAT = nullptr, *Settings_Name = nullptr, *Settings_Address1 = nullptr,
            *Settings_Address2 = nullptr, *Settings_Address3 = nullptr, *Settings_PostCode = nullptr,
            *Settings_Email = nullptr;
  QComboBox *Settings_UserType = nullptr; // "Business" or "Agent": the setting [user] type
  QPushButton *Clients_pb = nullptr;      // opens the client list
  // tab 4 "Terminal"
  QPlainTextEdit *Memo1 = nullptr;
  QMenu *PopupMenu7 = nullptr, *Diag1 = nullptr;
  QAction *Clear1 = nullptr, *CopyAll1 = nullptr, *Copy1 = nullptr, *FPH1 = nullptr, *ShowTokens1 = nullptr;
  // tab 5 "Gov-Test-Scenario "
  QLineEdit *Test_User = nullptr, *Test_Pass = nullptr, *AToken = nullptr, *RToken = nullptr;
  QComboBox *ComboBox1 = nullptr, *ComboBox2 = nullptr, *ComboBox4 = nullptr, *ComboBox5 = nullptr;
  // status bar: panel 0 fixed label, 1 login state, 2 message; plus a note of the step in progress
  std::array<QLabel *, 3> StatusPanel{};
  QLabel *BusyNote = nullptr;

  // ---------------------------------------------------------------- status bar helpers
  QString messagePanel() const;
  void setMessagePanel(const QString &text);
  QString loginPanel() const;
  void setLoginPanel(const QString &text);
  // message panel := text, and saved as the current tab's Status_Array entry
  void reportStatus(const QString &text);
  void saveStatus();  // Status_Array[current tab] := message panel
  int currentTab() const;
  void selectTab(int index); // program-side tab selection (does not run PageControl1Change)
  // A note of the step in progress in a status-bar area of its own, with a busy cursor.
  void beginBusy(const QString &note);
  void endBusy();

  // ---------------------------------------------------------------- terminal and log
  void addLine(const QString &line);       // append one line to the terminal
  void diag(const QString &prefix, const QString &message); // WriteDiagLog(prefix + message) when Debug
  // While a close that nobody attends (a signal, the session ending) runs, every question gets its
  // "no" answer at once and messages go to the terminal.
  Prompter &prompter() const { return unattended_ ? *silentPrompter_ : *env_.prompter; }
  Clock &clock() const { return *env_.clock; }
  Settings &settings() const { return *env_.settings; }

  // ---------------------------------------------------------------- application shell (app/)
  void FormCreate();
  void FormActivate();
  void FormResize();
  void ExitPBClick();
  bool FormCloseQuery();
  void FormClose();
  void FormDestroy();
  // A close asked for by a signal or the session's end: no question is asked; the run in progress
  // is stopped like any close (a filing in flight is waited for). `urgent` (asked again): not even
  // a filing's answer is awaited; its attempt stays in the journal with its outcome unknown.
  void requestUnattendedClose(bool urgent = false);
  bool closingUnattended() const { return unattended_; }
  // A command that talks to the authority or shows its own dialogs runs between these; a close
  // asked for meanwhile stops it before its next call (only a filing in flight is waited for) and
  // closes when the last one ends.
  void beginRun();
  void endRun();
  bool runInProgress() const { return busyDepth_ > 0 || runDepth_ > 0; }
  // A close is waiting for the run in progress to end: the run makes no further call.
  bool closeRequested() const { return closePending_; }
  void Clear_User_Settings();
  // The User Settings fields take typing (no workbook linked) or show a workbook's details.
  void setSettingsFieldsEnabled(bool enabled);
  void clear_return();
  void clear_all();
  // The obligations, liabilities and payments retrieved, the penalties and the return viewed are
  // forgotten (the VAT number changed).
  void forgetRetrieved();
  void Reset_sbClick();
  void PageControl1Change();
  void Set_Buttons(bool enabled);
  void Clear1Click();
  void Copy1Click();
  void CopyAll1Click();
  void Save_sbClick();
  void ApplicationEvents1Exception(QObject *sender, const QString &message);
  void Update_Manager();
  void About_PBClick();
  Splash &splash();
  bool openUrl(const QUrl &url);
  // return form (submission/ReturnForm.cpp)
  void BoxExit(int index); // reads Box1..Box9 (index 0..8) through the money reader on leaving
  // Reads one box: a readable figure is written back in its canonical form; a refused one keeps
  // its text, is marked with the reason and named in the message panel. Returns the reading.
  money::Reading commitBox(int index);
  // Commits all nine boxes; the figures when every box reads, else none (each refusal marked).
  std::optional<money::ReturnFigures> commitBoxes(QStringList *refusals = nullptr);
  void markBox(int index, const QString &reason); // empty reason: clears the mark
  // Forgets the figures read (Read_Figures), resets the nine boxes and disables Submit until the
  // chosen period's figures are read again; `why` goes to the terminal when figures were held.
  void dropFigures(const QString &why);
  // Why Read_Figures cannot be filed for what the window shows now (mode, VAT number, obligation);
  // empty when they are the chosen period's figures for this business.
  QString figuresBindingProblem() const;
  // Takes figures read from a workbook for the chosen obligation into the boxes and the binding.
  void bindFigures(const money::ReturnFigures &figures, const FiguresSource &source);
  // GnuCash books (app/GnuCashBookForm.cpp): the book becomes the source in use and, once an
  // obligation is chosen, its figures are read; chooseMap shows the account map (it is always
  // shown for a book that has none kept).
  QString gnucashBook;
  void readGnuCashBook(const QString &path, bool chooseMap);
  // Submit may be pressed: an obligation is chosen and, once typed figures are no longer taken,
  // its figures have been read.
  bool submitReady() const;
  int VAT_Check();
  void Settings_VATChange();
  void Clear_sbClick();
  // who files (app/ClientList.cpp): the user type, the client list and the clients' due table
  void Settings_UserTypeChange();
  void Clients_pbClick();
  ClientList &clientList(); // created on first use, kept with the window
  // A client of the list into the User Settings fields, as a drop of its workbook there would
  // (the figures and the sign-ins of the business shown before are not kept for it). False when
  // the client's workbook holds another VAT number: the user is told, and it stays unlinked.
  bool chooseClient(const Client &client);
  // An obligation to the Submit tab, as "Submit VAT Return" in the obligations tree takes it.
  void chooseObligation(const Obligation &obligation);
  // modes (api/)
  void HMRC_sbClick();
  void applyCredentials(bool sandbox);

  // ---------------------------------------------------------------- request frame, login, headers (api/)
  void ResetRESTComponentsToDefaults();
  void RESTRequest1AfterExecute();
  void RESTRequest1HTTPProtocolError();
  void Get_Headers();
  void FPH1Click();
  void Header_pbClick();
  int Step3_Fraud(const QString &scope);
  void showHeaderFeedback();
  int Step1_GetCode(const QString &scope);
  void Get_AccessCode(const QString &url, bool &closeWindow);
  int Step2_GetToken(const QString &scope);
  int Step2_RefreshToken(const QString &scope);
  void Refresh_sbClick();
  void ShowTokens1Click();

  // One API call through the shared request frame, following the common recipe: URL = URL_Base +
  // path with every "{vrn}" (any case) replaced by Settings_VAT (encoded as one path segment);
  // scope and bearer token on the authenticator; Accept "application/vnd.hmrc.1.0+json"; method;
  // parameter list cleared; fraud-prevention headers (Get_Headers) unless fraudHeaders is false;
  // in sandbox mode the "Gov-Test-Scenario" header with the scenario selector's text (when a
  // selector is given); the query fields or the JSON body; execute. A raised error is caught and,
  // with logging on, written as diagPrefix + "00 - failed RESTRequest1". Returns the status code
  // (0 when no answer arrived). The answer is then read with the response accessors below.
  struct ApiCall {
    QString path;                              // e.g. "organisations/vat/{vrn}/obligations"
    QString method = QStringLiteral("GET");    // GET or POST
    QString scope;                             // "read:vat", "write:vat" or empty
    QString token;                             // bearer token (access token or server token)
    QString tokenParamName = QStringLiteral("access_token");
    QComboBox *scenario = nullptr;             // sandbox test-scenario selector, or none
    QList<QPair<QString, QString>> query;      // plain parameters (query fields for GET)
    QByteArray jsonBody;                       // sent as application/json when not empty
    bool fraudHeaders = true;
    QString diagPrefix;                        // e.g. "Step3_VAT_Obligations - $404"
  };
  int callApi(const ApiCall &call);
  int responseStatus() const;
  QString responseStatusText() const;
  QByteArray responseBody() const;
  QString responseHeader(const QString &name) const; // case-insensitive; empty when absent
  QStringList responseHeaderLines() const;            // "Name=Value" in the order received
  // Lines for the start-up log: header label + value at positions 0..n
  QStringList headerLogLines();

  // ---------------------------------------------------------------- retrieval (api/)
  int Step3_VAT_Obligations(const QString &scope);
  int Step3_VAT_Liabilitites(const QString &scope);
  int Step3_VAT_Payments(const QString &scope);
  void retrieve_all();
  void Retrieve_sbClick();
  void Retrieve1Click();
  void Retrieve2Click();
  void Retrieve3Click();
  void ExpandTree(QTreeWidget *Tree, int Level, bool dir);
  void Expand1Click();
  void Expand2Click();
  void Expand3Click();
  void FObligationClick();
  void From_Date1Exit();
  void To_Date1Exit();
  void ViewVATReturnPBClick();
  int Step3_VAT_View(const QString &scope);
  void create_sbClick();
  int Step3_CreateUser(const QString &scope);

  // ---------------------------------------------------------------- submission (submission/)
  void SubmitVATPBClick();
  int Step3_VAT_Return(const QString &scope);
  void Submit_sbClick();
  void Print_sbClick();
  void OutlookPBClick();
  void Report_Return();     // printed copy of the viewed return (preview)
  void Report_Submission(); // printed copy of the return just filed (preview)

  // ---------------------------------------------------------------- spreadsheet link (spreadsheet/)
  void Excel_Read_Settings();
  void OO_Read_Settings();
  void Excel_Read_Return();
  void OO_Read_Return();
  void Excel_Confirmation();
  void oo_Confirmation();
  void Excel_Export();
  void OO_Export();
  int Excel_Close();
  int oo_Close();
  int Excel_Drag(const QString &path);
  int oo_Drag(const QString &path);
  void WMDropFiles(const QStringList &files);
  void Import_sbClick();
  // The books people keep (BooksSources.cpp): a CSV of periods, or a workbook with a map saved
  // beside it, read straight from the file for the Submit tab's period.
  void MapWorkbook_sbClick();
  bool isBooksFile(const QString &file) const;
  bool readBooks(const QString &file);
  // Why figures read from such a source must not be filed now (its file changed); empty otherwise.
  QString booksSourceChanged(const Filing &filing) const;
  QString BooksFile; // the CSV or mapped workbook last read (Import reads it again)
  void Export_sbClick();
  class SpreadsheetLink &sheetLink(); // `sheets`, created on first use from the [spreadsheet] settings
  bool Excel_IsEditing(class SpreadsheetLink &app);

  // The conversation with HMRC: credentials of the mode, sign-ins, the request frame
  // (RESTClient1/RESTRequest1/RESTResponse1/OAuth2Authenticator1), the loopback server
  // (IdHTTPServer1), the keyring and the filing journal. Created on first use; its VAT number and
  // mode follow Settings_VAT and the mode toggle.
  VatSession &session();
  // Subsystem-owned objects (complete types live in their own headers).
  std::shared_ptr<class LoginService> login;      // the sign-in window and the keyring's held notes
  std::shared_ptr<class SpreadsheetLink> sheets;  // the spreadsheet application layer
  class FilingJournal &filingJournal();

protected:
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  void buildUi();
  void buildToolbar();
  QWidget *buildRetrievalTab();
  QWidget *buildSubmitTab();
  QWidget *buildViewTab();
  QWidget *buildSettingsTab();
  QWidget *buildTerminalTab();
  QWidget *buildTestScenarioTab();
  void wireHandlers();
  void closingReset();
  void applySoftLanding();
  void checkForUpdates();

  FormEnvironment env_;
  bool programTabChange_ = false;
  bool diagFailed_ = false;
  bool starting_ = false;
  bool memoHasLine_ = false;
  QString diagFailure_;
  QStringList startupNotes_; // terminal lines of the update check, written after the start-up banner
  int busyDepth_ = 0;
  QStringList busyNotes_; // the notes of the steps a busy step runs inside
  int runDepth_ = 0;
  bool closePending_ = false;
  bool unattended_ = false;
  bool urgentClose_ = false;
  std::shared_ptr<Prompter> silentPrompter_;
  std::shared_ptr<VatSession> session_;
  ClientList *clientList_ = nullptr;
  QString shownVrn_; // the VAT number last seen on the settings tab
  void closeWhenIdle();
  void stopForClose();
};

// Box labels, shared by the Submit and View tabs, the declaration dialog and the printed copy.
extern const char *const kBoxLabels[9];

