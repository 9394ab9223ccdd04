// The spreadsheet application layer: LibreOffice Calc driven over UNO.
//
// One engine serves both modes of the program. Open Office mode obtains the desktop (connecting to
// the instance that listens on the program's pipe, starting one when none does) and loads the
// document named by its path. Excel mode attaches to a running instance, or starts one and opens
// the chosen workbook, and then works on the first spreadsheet document the instance holds.
// Documents of the user are never stored, closed or disposed here: the user saves in LibreOffice.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

class SpreadsheetError : public std::runtime_error {
public:
  enum class Kind {
    NotInstalled, // no soffice to start
    StartFailed,  // soffice started but never answered on the pipe
    NotRunning,   // attach found nothing listening
    Locked,       // the file is locked by another program
    StaleLock,    // a lock file is left by a LibreOffice that no longer runs on this host
    LoadFailed,   // the application could not load the file
    NoDocument,   // nothing loaded / no spreadsheet open
    NoSheet,      // the document has no sheet of that name
    Access        // any other failure of a call into the application
  };
  SpreadsheetError(Kind kind, const QString &text);
  Kind kind() const { return kind_; }
  QString text() const { return QString::fromUtf8(what()); }

private:
  Kind kind_;
};

struct SpreadsheetOptions {
  QString sofficePath;      // empty: "soffice" on PATH, then the LibreOffice program folder
  QString pipeName;         // empty: "neld-" + the user's name
  QString profileDir;       // empty: the user's own LibreOffice profile
  bool headless = false;    // start without any window (tests, no display)
  int startTimeoutSec = 120;
};

namespace sheet {
struct DocImpl;
struct SheetImpl;

// One open document, as the application holds it.
class Document {
public:
  Document() = default;
  explicit Document(std::shared_ptr<DocImpl> d) : d_(std::move(d)) {}
  bool isNull() const { return !d_; }
  QString url() const;
  std::shared_ptr<DocImpl> impl() const { return d_; }

private:
  std::shared_ptr<DocImpl> d_;
};

// One sheet of an open document. Rows and columns are 1-based (row, column).
class Sheet {
public:
  Sheet() = default;
  explicit Sheet(std::shared_ptr<SheetImpl> s) : s_(std::move(s)) {}
  QString text(int row, int col) const;               // displayed text
  void setText(int row, int col, const QString &text); // stored as text
  void setNumber(int row, int col, double value);
  void setFormula(int row, int col, const QString &formula);
  // A date-time value shown with `format` (a LibreOffice number-format code).
  void setDateTime(int row, int col, const QDateTime &value, const QString &format = QStringLiteral("DD-MM-YYYY HH:MM:SS"));
  void setDate(int row, int col, const QDate &value, const QString &format = QStringLiteral("DD-MM-YYYY"));
  void setFormat(int row, int col, const QString &format);
  void setBold(int row, int col, bool bold = true);
  void setColumnWidth(int col, int hundredthsMm);
  double number(int row, int col) const;
  QString formatCode(int row, int col) const;
  bool isTextCell(int row, int col) const;

private:
  std::shared_ptr<SheetImpl> s_;
};
} // namespace sheet

// The LibreOffice instances a program started, for ending them from any thread (a signal
// handler's thread among them). A start and the ending exclude each other, so an instance started
// just as the program is told to end is ended too, and none is started afterwards.
class StartedOffices {
public:
  // Ends every instance recorded: SIGTERM to its process group, at most waitMs for it to go, then
  // SIGKILL. Later starts are refused. Returns the number of instances ended.
  int endAll(int waitMs);
  // The lock files the instances of `profileDir` left beside `paths` are removed (a lock of
  // another profile, another user's, is left alone). Returns the files removed.
  static QStringList removeOwnLocks(const QStringList &paths, const QString &profileDir);

private:
  friend class SpreadsheetLink;
  std::mutex mutex_;
  std::vector<qint64> groups_;
  bool ended_ = false;
};

class SpreadsheetLink {
public:
  explicit SpreadsheetLink(SpreadsheetOptions options);
  ~SpreadsheetLink();
  SpreadsheetLink(const SpreadsheetLink &) = delete;
  SpreadsheetLink &operator=(const SpreadsheetLink &) = delete;

  const SpreadsheetOptions &options() const { return options_; }
  // Told when a long step (starting the application) begins and ends.
  std::function<void(const QString &)> onBusy;
  std::function<void()> onIdle;
  // Asked while a start is waited for: true ends the wait (StartFailed); the instance started
  // stays this object's to end.
  std::function<bool()> stopRequested;
  // Where an instance this object starts is recorded (optional).
  std::shared_ptr<StartedOffices> started;

  // ---- Open Office mode
  // Connects to the application, starting it when nothing listens on the pipe.
  void obtainDesktop();
  // The document at `path` ("/" separators), loaded and shown when it is not open yet.
  sheet::Document load(const QString &path);

  // True when an instance answers or the application could be started; starts nothing.
  bool available();

  // ---- Excel mode
  // True when an application instance answers on the pipe; never starts one.
  bool attach();
  // Attach as Excel mode sees it: a running instance that holds at least one workbook. An office
  // instance may run with no document at all, where Excel would not be running.
  bool attachWorkbook();
  // Starts the application when needed (minimised when there is a display) and opens `path`.
  sheet::Document startAndOpen(const QString &path);
  // The first spreadsheet document the instance holds.
  sheet::Document firstWorkbook();
  // Every document the instance holds, in the application's order.
  std::vector<sheet::Document> documents();
  // True when the document cannot take writes now (see isEditing in the .cpp for what UNO shows).
  bool isEditing(const sheet::Document &doc);

  // ---- both
  sheet::Sheet sheet(const sheet::Document &doc, const QString &name);
  // The document at `path` when the running instance holds it; null otherwise. Starts nothing.
  sheet::Document openDocument(const QString &path);
  // Stores the document to its own file, in its own format.
  void store(const sheet::Document &doc);
  bool isModified(const sheet::Document &doc);
  QString pathOf(const sheet::Document &doc); // local file of the document; empty when it has none
  // Documents are loaded without windows (headless, or no display): nobody can save them but us.
  bool loadsHidden() const;
  // Ends the instance this object started (not one it attached to), waiting at most waitMs for it
  // to go. `keepIfModified`: leave it running when a document it holds has unsaved changes.
  // Returns true when no instance of ours is left.
  bool endStarted(bool keepIfModified, int waitMs = 10000);

  // The lock file LibreOffice keeps beside a document it has open.
  struct LockInfo {
    QString file;        // the lock file itself
    QString owner, user, host, time, profileUrl;
    bool stale = false;  // on this host, and no LibreOffice of that profile runs
  };
  // `freeProfileUrl`: the profile of a running instance known not to hold the document (one
  // profile serves one instance, so a lock of that profile is stale too).
  static std::optional<LockInfo> lockOf(const QString &path, const QString &freeProfileUrl = QString());

  // ---- workbooks the program itself builds (template generator, tests)
  sheet::Document createWorkbook();                  // new hidden spreadsheet document
  sheet::Sheet renameFirstSheet(const sheet::Document &doc, const QString &name);
  sheet::Sheet addSheet(const sheet::Document &doc, const QString &name);
  void storeAs(const sheet::Document &doc, const QString &path); // filter from the extension
  // A workbook-wide name for one cell ("Box1" for $'VAT'.$C$7).
  void addNamedCell(const sheet::Document &doc, const QString &name, const QString &sheet, int row, int col);
  void close(const sheet::Document &doc);

  // Process id of the application this object started (0 when it attached to one).
  qint64 startedPid() const { return startedPid_; }
  // Its process group (the launcher starts a session of its own, which the application shares).
  qint64 startedGroup() const { return startedGroup_; }
  // Asks the application to end (tests and tools that started their own instance).
  void terminate();

  static QString fileUrl(const QString &path);
  QString pipeName() const;

private:
  struct Impl;
  bool connect();
  void start();
  sheet::Document findOpen(const QString &url);
  void checkLock(const QString &path);

  SpreadsheetOptions options_;
  std::unique_ptr<Impl> d_;
  qint64 startedPid_ = 0;
  bool startedHidden_ = false;
  qint64 startedGroup_ = 0;
};
