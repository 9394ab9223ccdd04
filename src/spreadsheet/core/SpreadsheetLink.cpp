#include "spreadsheet/core/SpreadsheetLink.h"

#include "utils/InputGate.h"
#include "spreadsheet/core/SheetLayout.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/ustring.hxx>

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <sys/types.h>
#include <signal.h>

namespace css = ::com::sun::star;
using rtl::OUString;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

#ifndef NELD_LO_PROGRAM_DIR
#define NELD_LO_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

namespace {

OUString ou(const QString &s) { return OUString(reinterpret_cast<const sal_Unicode *>(s.utf16()), s.size()); }
QString qs(const OUString &s) { return QString(reinterpret_cast<const QChar *>(s.getStr()), s.getLength()); }

using Kind = SpreadsheetError::Kind;

[[noreturn]] void fail(Kind kind, const QString &text) { throw SpreadsheetError(kind, text); }

// Runs a UNO call and turns UNO exceptions into SpreadsheetError.
template <typename F> auto guarded(const QString &what, F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const SpreadsheetError &) {
    throw;
  } catch (const css::uno::Exception &e) {
    fail(Kind::Access, what + ": " + qs(e.Message));
  }
}

// The process's own UNO context, bootstrapped once.
Reference<css::uno::XComponentContext> localContext() {
  static Reference<css::uno::XComponentContext> ctx = [] {
    // Without this the bootstrap cannot find the URE and the desktop service cannot be created.
    if (qEnvironmentVariableIsEmpty("URE_BOOTSTRAP"))
      qputenv("URE_BOOTSTRAP", "vnd.sun.star.pathname:" NELD_LO_PROGRAM_DIR "/fundamentalrc");
    try {
      return cppu::defaultBootstrap_InitialComponentContext();
    } catch (const css::uno::Exception &e) {
      fail(Kind::NotInstalled, "LibreOffice is not installed: " + qs(e.Message));
    }
  }();
  return ctx;
}

} // namespace

SpreadsheetError::SpreadsheetError(Kind kind, const QString &text)
    : std::runtime_error(text.toStdString()), kind_(kind) {}

// ------------------------------------------------------------------------------------ handles

namespace sheet {
struct DocImpl {
  Reference<css::lang::XComponent> component;
  Reference<css::sheet::XSpreadsheetDocument> doc;
};
struct SheetImpl {
  Reference<css::sheet::XSpreadsheetDocument> doc;
  Reference<css::sheet::XSpreadsheet> sheet;
  Reference<css::table::XCell> cell(int row, int col) const {
    if (row < 1 || col < 1) fail(Kind::Access, "cell outside the sheet");
    return sheet->getCellByPosition(col - 1, row - 1); // Calc: column first, 0-based
  }
  sal_Int32 formatKey(const QString &code) const {
    Reference<css::util::XNumberFormatsSupplier> sup(doc, UNO_QUERY_THROW);
    Reference<css::util::XNumberFormats> formats = sup->getNumberFormats();
    const css::lang::Locale locale; // the document's default language
    sal_Int32 key = formats->queryKey(ou(code), locale, false);
    if (key == -1) key = formats->addNew(ou(code), locale);
    return key;
  }
  double serial(const QDateTime &t) const {
    Reference<css::util::XNumberFormatsSupplier> sup(doc, UNO_QUERY_THROW);
    css::util::Date nd;
    sup->getNumberFormatSettings()->getPropertyValue("NullDate") >>= nd;
    const QDate nullDate(nd.Year, nd.Month, nd.Day);
    return double(nullDate.daysTo(t.date())) + t.time().msecsSinceStartOfDay() / 86400000.0;
  }
};

QString Document::url() const {
  if (!d_) return {};
  return guarded("document address", [&] {
    Reference<css::frame::XModel> m(d_->component, UNO_QUERY);
    return m.is() ? qs(m->getURL()) : QString();
  });
}

static SheetImpl &live(const std::shared_ptr<SheetImpl> &s) {
  if (!s || !s->sheet.is()) fail(Kind::NoSheet, "no sheet");
  return *s;
}

QString Sheet::text(int row, int col) const {
  auto &s = live(s_);
  return guarded("read " + CellName(row, col), [&] {
    Reference<css::text::XText> t(s.cell(row, col), UNO_QUERY_THROW);
    return qs(t->getString());
  });
}

void Sheet::setText(int row, int col, const QString &value) {
  auto &s = live(s_);
  guarded("write " + CellName(row, col), [&] {
    Reference<css::text::XText> t(s.cell(row, col), UNO_QUERY_THROW);
    t->setString(ou(value));
  });
}

void Sheet::setNumber(int row, int col, double value) {
  auto &s = live(s_);
  guarded("write " + CellName(row, col), [&] { s.cell(row, col)->setValue(value); });
}

void Sheet::setFormula(int row, int col, const QString &formula) {
  auto &s = live(s_);
  guarded("write " + CellName(row, col), [&] { s.cell(row, col)->setFormula(ou(formula)); });
}

void Sheet::setFormat(int row, int col, const QString &format) {
  auto &s = live(s_);
  guarded("format " + CellName(row, col), [&] {
    Reference<css::beans::XPropertySet> p(s.cell(row, col), UNO_QUERY_THROW);
    p->setPropertyValue("NumberFormat", css::uno::Any(s.formatKey(format)));
  });
}

void Sheet::setDateTime(int row, int col, const QDateTime &value, const QString &format) {
  auto &s = live(s_);
  guarded("write " + CellName(row, col), [&] {
    const auto cell = s.cell(row, col);
    Reference<css::beans::XPropertySet> p(cell, UNO_QUERY_THROW);
    p->setPropertyValue("NumberFormat", css::uno::Any(s.formatKey(format)));
    cell->setValue(s.serial(value));
  });
}

void Sheet::setDate(int row, int col, const QDate &value, const QString &format) {
  setDateTime(row, col, QDateTime(value, QTime(0, 0)), format);
}

void Sheet::setBold(int row, int col, bool bold) {
  auto &s = live(s_);
  guarded("format " + CellName(row, col), [&] {
    Reference<css::beans::XPropertySet> p(s.cell(row, col), UNO_QUERY_THROW);
    p->setPropertyValue("CharWeight", css::uno::Any(float(bold ? 150.0 : 100.0)));
  });
}

void Sheet::setColumnWidth(int col, int hundredthsMm) {
  auto &s = live(s_);
  guarded("column width", [&] {
    Reference<css::table::XColumnRowRange> cr(s.sheet, UNO_QUERY_THROW);
    Reference<css::beans::XPropertySet> p(cr->getColumns()->getByIndex(col - 1), UNO_QUERY_THROW);
    p->setPropertyValue("Width", css::uno::Any(sal_Int32(hundredthsMm)));
  });
}

double Sheet::number(int row, int col) const {
  auto &s = live(s_);
  return guarded("read " + CellName(row, col), [&] { return s.cell(row, col)->getValue(); });
}

bool Sheet::isTextCell(int row, int col) const {
  auto &s = live(s_);
  return guarded("read " + CellName(row, col),
                 [&] { return s.cell(row, col)->getType() == css::table::CellContentType_TEXT; });
}

QString Sheet::formatCode(int row, int col) const {
  auto &s = live(s_);
  return guarded("read " + CellName(row, col), [&] {
    Reference<css::beans::XPropertySet> p(s.cell(row, col), UNO_QUERY_THROW);
    sal_Int32 key = 0;
    p->getPropertyValue("NumberFormat") >>= key;
    Reference<css::util::XNumberFormatsSupplier> sup(s.doc, UNO_QUERY_THROW);
    OUString code;
    sup->getNumberFormats()->getByKey(key)->getPropertyValue("FormatString") >>= code;
    return qs(code);
  });
}
} // namespace sheet

// ------------------------------------------------------------------------------------ the link

struct SpreadsheetLink::Impl {
  Reference<css::frame::XDesktop2> desktop;
};

SpreadsheetLink::SpreadsheetLink(SpreadsheetOptions options) : options_(std::move(options)), d_(std::make_unique<Impl>()) {
  // The UNO bridge writes to a pipe that LibreOffice may close at any moment: that must be an
  // error the caller reports (the write fails with EPIPE), not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
}
SpreadsheetLink::~SpreadsheetLink() = default;

QString SpreadsheetLink::pipeName() const {
  if (!options_.pipeName.isEmpty()) return options_.pipeName;
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) user = qEnvironmentVariable("LOGNAME", "user");
  user.replace(QRegularExpression("[^A-Za-z0-9_]"), "_");
  return "neld-" + user;
}

QString SpreadsheetLink::fileUrl(const QString &path) {
  return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

// Connects to the instance on the pipe, reusing a live connection. False when nothing listens.
bool SpreadsheetLink::connect() {
  if (d_->desktop.is()) {
    try {
      d_->desktop->getComponents(); // fails once the application has gone
      return true;
    } catch (const css::uno::Exception &) {
      d_->desktop.clear();
    }
  }
  const auto ctx = localContext();
  try {
    Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(ctx);
    Reference<css::uno::XComponentContext> remote(
        resolver->resolve(ou("uno:pipe,name=" + pipeName() + ";urp;StarOffice.ComponentContext")), UNO_QUERY_THROW);
    d_->desktop = css::frame::Desktop::create(remote);
    return true;
  } catch (const css::connection::NoConnectException &) {
    return false;
  } catch (const css::uno::Exception &e) {
    fail(Kind::Access, "cannot reach LibreOffice: " + qs(e.Message));
  }
}

static QString sofficeProgram(const SpreadsheetOptions &o) {
  if (!o.sofficePath.isEmpty()) return QFileInfo(o.sofficePath).isExecutable() ? o.sofficePath : QString();
  QString p = QStandardPaths::findExecutable("soffice");
  if (p.isEmpty() && QFileInfo(NELD_LO_PROGRAM_DIR "/soffice").isExecutable()) p = NELD_LO_PROGRAM_DIR "/soffice";
  return p;
}

static bool haveDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void SpreadsheetLink::start() {
  const QString program = sofficeProgram(options_);
  if (program.isEmpty()) fail(Kind::NotInstalled, "LibreOffice is not installed (no soffice program found)");
  QStringList args;
  if (options_.headless || !haveDisplay()) args << "--headless" << "--invisible";
  else args << "--minimized";
  args << "--norestore" << "--nologo" << "--nodefault";
  if (!options_.profileDir.isEmpty()) {
    QDir().mkpath(options_.profileDir);
    args << "--nolockcheck" << "-env:UserInstallation=" + fileUrl(options_.profileDir);
  }
  args << "--accept=pipe,name=" + pipeName() + ";urp;StarOffice.ComponentContext";

  // soffice keeps the standard streams it inherits; give it a file so nothing hangs on a pipe.
  QProcess proc;
  proc.setProgram(program);
  proc.setArguments(args);
  const QString logDir = options_.profileDir.isEmpty() ? QDir::tempPath() : options_.profileDir;
  proc.setStandardOutputFile(logDir + "/soffice-" + pipeName() + ".log", QIODevice::Append);
  proc.setStandardErrorFile(logDir + "/soffice-" + pipeName() + ".log", QIODevice::Append);
  qint64 pid = 0;
  {
    std::unique_lock<std::mutex> guard;
    if (started) {
      guard = std::unique_lock<std::mutex>(started->mutex_);
      if (started->ended_) fail(Kind::StartFailed, "LibreOffice is not started: the program is ending");
    }
    if (!proc.startDetached(&pid)) fail(Kind::NotInstalled, "LibreOffice could not be started: " + program);
    startedPid_ = pid;
    startedGroup_ = ::getpgid(pid_t(pid));
    if (startedGroup_ <= 0) startedGroup_ = pid;
    if (started) started->groups_.push_back(startedGroup_);
  }
  startedHidden_ = options_.headless || !haveDisplay();

  if (onBusy) onBusy(QStringLiteral("Starting LibreOffice ..."));
  struct Idle {
    SpreadsheetLink *l;
    ~Idle() { if (l->onIdle) l->onIdle(); }
  } idle{this};
  QDeadlineTimer deadline(options_.startTimeoutSec * 1000);
  while (!connect()) {
    if (deadline.hasExpired())
      fail(Kind::StartFailed, QString("LibreOffice did not answer within %1 s").arg(options_.startTimeoutSec));
    if (stopRequested && stopRequested()) fail(Kind::StartFailed, "stopped while LibreOffice was starting");
    // Keep the window painted while the application starts; the user's input meanwhile is dropped,
    // not replayed once it has started.
    if (QCoreApplication::instance()) {
      InputGate gate;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QThread::msleep(100);
  }
}

void SpreadsheetLink::obtainDesktop() {
  if (!connect()) start();
}

bool SpreadsheetLink::available() {
  if (attach()) return true;
  try {
    localContext();
  } catch (const SpreadsheetError &) {
    return false;
  }
  return !sofficeProgram(options_).isEmpty();
}

bool SpreadsheetLink::attachWorkbook() {
  if (!attach()) return false;
  try {
    firstWorkbook();
    return true;
  } catch (const SpreadsheetError &) {
    return false;
  }
}

bool SpreadsheetLink::attach() {
  try {
    return connect();
  } catch (const SpreadsheetError &) {
    return false;
  }
}

sheet::Document SpreadsheetLink::findOpen(const QString &url) {
  const QString wanted = QFileInfo(QUrl(url).toLocalFile()).absoluteFilePath();
  return guarded("list documents", [&]() -> sheet::Document {
    Reference<css::container::XEnumeration> e = d_->desktop->getComponents()->createEnumeration();
    while (e->hasMoreElements()) {
      Reference<css::frame::XModel> m(e->nextElement(), UNO_QUERY);
      if (!m.is() || m->getURL().isEmpty()) continue;
      const QString path = QFileInfo(QUrl(qs(m->getURL())).toLocalFile()).absoluteFilePath();
      if (path == wanted) {
        auto d = std::make_shared<sheet::DocImpl>();
        d->component.set(m, UNO_QUERY);
        d->doc.set(m, UNO_QUERY);
        return sheet::Document(d);
      }
    }
    return {};
  });
}

namespace {
QString defaultProfileUrl();
}

// A file that another program holds open carries a lock file beside it (LibreOffice's
// ".~lock.<name>#", Microsoft Office's "~$<name>"). Loading it would give a read-only copy whose
// changes the user could never save, so it is refused instead. A LibreOffice lock left by an
// instance that no longer runs on this host is reported as stale, for the caller to offer removal.
void SpreadsheetLink::checkLock(const QString &path) {
  const QFileInfo fi(path);
  // load() looks for the document among the connected instance's own first: when it is not there,
  // a lock of that instance's profile was left by an earlier run of it.
  const QString ours = options_.profileDir.isEmpty() ? defaultProfileUrl() : fileUrl(options_.profileDir);
  if (auto lock = lockOf(path, ours)) {
    const QString by = lock->owner.isEmpty() ? lock->user : lock->owner;
    if (lock->stale)
      fail(Kind::StaleLock, QString("%1 carries a lock left by %2 on %3 (%4), whose LibreOffice is no longer running")
                                .arg(fi.fileName(), by, lock->host, lock->time));
    fail(Kind::Locked, QString("%1 is locked by another program%2").arg(fi.fileName(), by.isEmpty() ? QString() : " (" + by + ")"));
  }
  const QString ms = fi.absolutePath() + "/~$" + fi.fileName();
  if (QFileInfo::exists(ms)) {
    QFile f(ms);
    QString owner;
    if (f.open(QIODevice::ReadOnly)) owner = QString::fromUtf8(f.readLine()).section(',', 0, 0).trimmed();
    fail(Kind::Locked, QString("%1 is locked by another program%2").arg(fi.fileName(),
                                                                        owner.isEmpty() ? QString() : " (" + owner + ")"));
  }
}

namespace {
// Profiles of the LibreOffice processes running on this host ("" for the user's default profile).
QStringList runningOfficeProfiles() {
  QStringList profiles;
  const QDir proc("/proc");
  for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    pid.toLongLong(&isPid);
    if (!isPid) continue;
    QFile f("/proc/" + pid + "/cmdline");
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> args = f.readAll().split('\0');
    if (args.isEmpty() || !QFileInfo(QString::fromLocal8Bit(args.first())).fileName().startsWith("soffice")) continue;
    QString profile;
    for (const QByteArray &a : args)
      if (a.startsWith("-env:UserInstallation=")) profile = QString::fromLocal8Bit(a.mid(22));
    profiles << profile;
  }
  return profiles;
}

QString defaultProfileUrl() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + "/.config";
  return QUrl::fromLocalFile(config + "/libreoffice/4").toString(QUrl::FullyEncoded);
}

QString normalUrl(const QString &u) {
  QString s = QUrl(u).toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash);
  return s;
}
} // namespace

std::optional<SpreadsheetLink::LockInfo> SpreadsheetLink::lockOf(const QString &path, const QString &freeProfileUrl) {
  const QFileInfo fi(path);
  LockInfo info;
  info.file = fi.absolutePath() + "/.~lock." + fi.fileName() + "#";
  QFile f(info.file);
  if (!f.exists()) return std::nullopt;
  if (f.open(QIODevice::ReadOnly)) {
    // name,user,host,dd.mm.yyyy hh:mm,profile-url;
    QString line = QString::fromUtf8(f.readAll()).trimmed();
    if (line.endsWith(';')) line.chop(1);
    const QStringList parts = line.split(',');
    auto part = [&](int i) { return i < parts.size() ? parts[i].trimmed() : QString(); };
    info.owner = part(0);
    info.user = part(1);
    info.host = part(2);
    info.time = part(3);
    info.profileUrl = parts.size() > 4 ? QStringList(parts.mid(4)).join(',').trimmed() : QString();
  }
  const QString here = QSysInfo::machineHostName();
  if (!info.host.isEmpty() && info.host.compare(here, Qt::CaseInsensitive) == 0) {
    bool running = false;
    const QString wanted = normalUrl(info.profileUrl.isEmpty() ? defaultProfileUrl() : info.profileUrl);
    for (const QString &p : runningOfficeProfiles()) {
      if (info.profileUrl.isEmpty() || normalUrl(p.isEmpty() ? defaultProfileUrl() : p) == wanted) running = true;
    }
    info.stale = !running || (!freeProfileUrl.isEmpty() && normalUrl(freeProfileUrl) == wanted);
  }
  return info;
}

// A windowless instance cannot show a document (LibreOffice 7.4 aborts building the view), so
// there the document is loaded hidden; with a display it is loaded and shown with no properties.
// The empty property list of a plain load.
static css::uno::Sequence<css::beans::PropertyValue> dummyArray() { return {}; }

static css::uno::Sequence<css::beans::PropertyValue> loadProps(bool hidden) {
  if (!hidden) return dummyArray();
  css::uno::Sequence<css::beans::PropertyValue> props(1);
  props.getArray()[0].Name = "Hidden";
  props.getArray()[0].Value <<= true;
  return props;
}

sheet::Document SpreadsheetLink::load(const QString &path) {
  if (path.isEmpty()) fail(Kind::NoDocument, "no workbook chosen");
  obtainDesktop();
  const QString url = fileUrl(path);
  if (auto open = findOpen(url); !open.isNull()) return open;
  if (!QFileInfo(path).isFile()) fail(Kind::LoadFailed, "file not found: " + path);
  checkLock(path);
  return guarded("load " + path, [&] {
    Reference<css::frame::XComponentLoader> loader(d_->desktop, UNO_QUERY_THROW);
    Reference<css::lang::XComponent> c =
        loader->loadComponentFromURL(ou(url), "_default", 0, loadProps(options_.headless || !haveDisplay()));
    if (!c.is()) fail(Kind::LoadFailed, "LibreOffice could not open " + path);
    auto d = std::make_shared<sheet::DocImpl>();
    d->component = c;
    d->doc.set(c, UNO_QUERY);
    return sheet::Document(d);
  });
}

sheet::Document SpreadsheetLink::startAndOpen(const QString &path) {
  return load(path);
}

std::vector<sheet::Document> SpreadsheetLink::documents() {
  if (!connect()) fail(Kind::NotRunning, "LibreOffice is not running");
  return guarded("list documents", [&] {
    std::vector<sheet::Document> all;
    Reference<css::container::XEnumeration> e = d_->desktop->getComponents()->createEnumeration();
    while (e->hasMoreElements()) {
      auto d = std::make_shared<sheet::DocImpl>();
      d->component.set(e->nextElement(), UNO_QUERY);
      d->doc.set(d->component, UNO_QUERY);
      if (d->component.is()) all.emplace_back(d);
    }
    return all;
  });
}

// Workbooks in the order the application opened them: its frames keep that order (the component
// enumeration lists the newest first).
sheet::Document SpreadsheetLink::firstWorkbook() {
  if (!connect()) fail(Kind::NotRunning, "LibreOffice is not running");
  return guarded("first workbook", [&]() -> sheet::Document {
    Reference<css::container::XIndexAccess> frames(d_->desktop->getFrames(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < frames->getCount(); ++i) {
      Reference<css::frame::XFrame> f(frames->getByIndex(i), UNO_QUERY);
      if (!f.is() || !f->getController().is()) continue;
      Reference<css::sheet::XSpreadsheetDocument> s(f->getController()->getModel(), UNO_QUERY);
      if (!s.is()) continue;
      auto d = std::make_shared<sheet::DocImpl>();
      d->component.set(s, UNO_QUERY);
      d->doc = s;
      return sheet::Document(d);
    }
    fail(Kind::NoDocument, "no workbook is open in LibreOffice");
  });
}

// What UNO lets us see: a document whose controllers or actions are locked (another client or a
// macro in the middle of a change) or that was opened read-only. What it cannot see: a user typing
// in a cell - LibreOffice does not publish its input line's state, and writes over the API succeed
// while a cell is being edited (the typed text then lands on top when the user confirms it).
bool SpreadsheetLink::isEditing(const sheet::Document &doc) {
  if (doc.isNull()) fail(Kind::NoDocument, "no workbook");
  return guarded("edit-mode probe", [&] {
    Reference<css::frame::XModel> m(doc.impl()->component, UNO_QUERY);
    if (m.is() && m->hasControllersLocked()) return true;
    Reference<css::document::XActionLockable> a(doc.impl()->component, UNO_QUERY);
    if (a.is() && a->isActionLocked()) return true;
    Reference<css::frame::XStorable> st(doc.impl()->component, UNO_QUERY);
    return st.is() && st->isReadonly();
  });
}

sheet::Sheet SpreadsheetLink::sheet(const sheet::Document &doc, const QString &name) {
  if (doc.isNull() || !doc.impl()->doc.is()) fail(Kind::NoDocument, "no spreadsheet document");
  return guarded("sheet " + name, [&] {
    Reference<css::container::XNameAccess> sheets(doc.impl()->doc->getSheets(), UNO_QUERY_THROW);
    if (!sheets->hasByName(ou(name))) fail(Kind::NoSheet, "the workbook has no sheet \"" + name + "\"");
    auto s = std::make_shared<sheet::SheetImpl>();
    s->doc = doc.impl()->doc;
    sheets->getByName(ou(name)) >>= s->sheet;
    if (!s->sheet.is()) fail(Kind::NoSheet, "the workbook has no sheet \"" + name + "\"");
    return sheet::Sheet(s);
  });
}

// ------------------------------------------------------------------------------------ own workbooks

sheet::Document SpreadsheetLink::createWorkbook() {
  obtainDesktop();
  return guarded("new workbook", [&] {
    Reference<css::frame::XComponentLoader> loader(d_->desktop, UNO_QUERY_THROW);
    css::uno::Sequence<css::beans::PropertyValue> props(1);
    props.getArray()[0].Name = "Hidden";
    props.getArray()[0].Value <<= true;
    Reference<css::lang::XComponent> c = loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, props);
    if (!c.is()) fail(Kind::LoadFailed, "LibreOffice could not create a workbook");
    auto d = std::make_shared<sheet::DocImpl>();
    d->component = c;
    d->doc.set(c, UNO_QUERY_THROW);
    return sheet::Document(d);
  });
}

sheet::Sheet SpreadsheetLink::renameFirstSheet(const sheet::Document &doc, const QString &name) {
  guarded("rename sheet", [&] {
    Reference<css::container::XIndexAccess> sheets(doc.impl()->doc->getSheets(), UNO_QUERY_THROW);
    Reference<css::container::XNamed> first(sheets->getByIndex(0), UNO_QUERY_THROW);
    first->setName(ou(name));
  });
  return sheet(doc, name);
}

sheet::Sheet SpreadsheetLink::addSheet(const sheet::Document &doc, const QString &name) {
  guarded("add sheet", [&] {
    Reference<css::sheet::XSpreadsheets> sheets = doc.impl()->doc->getSheets();
    Reference<css::container::XIndexAccess> idx(sheets, UNO_QUERY_THROW);
    sheets->insertNewByName(ou(name), sal_Int16(idx->getCount()));
  });
  return sheet(doc, name);
}

void SpreadsheetLink::addNamedCell(const sheet::Document &doc, const QString &name, const QString &sheetName, int row,
                                   int col) {
  guarded("add a named cell", [&] {
    Reference<css::beans::XPropertySet> props(doc.impl()->doc, UNO_QUERY_THROW);
    Reference<css::sheet::XNamedRanges> ranges(props->getPropertyValue("NamedRanges"), UNO_QUERY_THROW);
    const QString content = QStringLiteral("$'%1'.$%2").arg(QString(sheetName).replace("'", "''"),
                                                           sheet::CellName(row, col).replace(QRegularExpression("(\\d+)$"), "$\\1"));
    ranges->addNewByName(ou(name), ou(content), css::table::CellAddress(0, 0, 0), 0);
  });
}

void SpreadsheetLink::storeAs(const sheet::Document &doc, const QString &path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  QString filter;
  if (ext == "ods") filter = "calc8";
  else if (ext == "xlsx") filter = "Calc Office Open XML";
  else if (ext == "xls") filter = "MS Excel 97";
  else fail(Kind::Access, "no export filter for ." + ext);
  guarded("store " + path, [&] {
    Reference<css::frame::XStorable> st(doc.impl()->component, UNO_QUERY_THROW);
    css::uno::Sequence<css::beans::PropertyValue> props(2);
    props.getArray()[0].Name = "FilterName";
    props.getArray()[0].Value <<= ou(filter);
    props.getArray()[1].Name = "Overwrite";
    props.getArray()[1].Value <<= true;
    st->storeToURL(ou(fileUrl(path)), props);
  });
}

void SpreadsheetLink::close(const sheet::Document &doc) {
  if (doc.isNull()) return;
  guarded("close workbook", [&] {
    Reference<css::util::XCloseable> c(doc.impl()->component, UNO_QUERY);
    if (c.is()) c->close(true);
    else doc.impl()->component->dispose();
  });
}

void SpreadsheetLink::terminate() {
  if (!d_->desktop.is()) return;
  try {
    d_->desktop->terminate();
  } catch (const css::uno::Exception &) {
    // the bridge goes down with the application
  }
  d_->desktop.clear();
}

// ------------------------------------------------------------------------------------ storing, ending

sheet::Document SpreadsheetLink::openDocument(const QString &path) {
  if (path.isEmpty() || !attach()) return {};
  return findOpen(fileUrl(path));
}

void SpreadsheetLink::store(const sheet::Document &doc) {
  if (doc.isNull()) fail(Kind::NoDocument, "no workbook");
  guarded("save " + pathOf(doc), [&] {
    Reference<css::frame::XStorable> st(doc.impl()->component, UNO_QUERY_THROW);
    if (!st->hasLocation()) fail(Kind::Access, "the workbook has no file to save to");
    if (st->isReadonly()) fail(Kind::Access, "the workbook is open read-only");
    st->store();
  });
}

bool SpreadsheetLink::isModified(const sheet::Document &doc) {
  if (doc.isNull()) return false;
  return guarded("modified state", [&] {
    Reference<css::util::XModifiable> m(doc.impl()->component, UNO_QUERY);
    return m.is() && m->isModified();
  });
}

QString SpreadsheetLink::pathOf(const sheet::Document &doc) {
  const QString url = doc.url();
  return url.isEmpty() ? QString() : QUrl(url).toLocalFile();
}

bool SpreadsheetLink::loadsHidden() const { return options_.headless || !haveDisplay(); }

namespace {
bool groupGone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// SIGTERM to the group, at most waitMs for it to go, then SIGKILL (and a moment for that).
void endGroup(pid_t group, int waitMs) {
  if (group <= 1 || groupGone(group)) return;
  ::kill(-group, SIGTERM);
  QDeadlineTimer grace(waitMs);
  while (!groupGone(group) && !grace.hasExpired()) QThread::msleep(20);
  if (groupGone(group)) return;
  ::kill(-group, SIGKILL);
  QDeadlineTimer killed(2000);
  while (!groupGone(group) && !killed.hasExpired()) QThread::msleep(20);
}
} // namespace

int StartedOffices::endAll(int waitMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  ended_ = true;
  int ended = 0;
  for (const qint64 g : groups_) {
    if (groupGone(pid_t(g))) continue;
    endGroup(pid_t(g), waitMs);
    ++ended;
  }
  groups_.clear();
  return ended;
}

QStringList StartedOffices::removeOwnLocks(const QStringList &paths, const QString &profileDir) {
  QStringList removed;
  const QString ours = normalUrl(SpreadsheetLink::fileUrl(profileDir));
  for (const QString &path : paths) {
    const auto lock = SpreadsheetLink::lockOf(path);
    if (!lock || lock->host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) continue;
    if (normalUrl(lock->profileUrl) != ours) continue;
    if (QFile::remove(lock->file)) removed << lock->file;
  }
  return removed;
}

bool SpreadsheetLink::endStarted(bool keepIfModified, int waitMs) {
  if (startedPid_ <= 0) return true;
  if (keepIfModified && d_->desktop.is()) {
    try {
      for (const auto &doc : documents())
        if (isModified(doc)) return false;
    } catch (const SpreadsheetError &) {
      // gone already, or not answering: end it below
    }
  }
  // Closing the documents first removes their lock files (they were stored by the writers).
  try {
    for (const auto &doc : documents()) close(doc);
  } catch (const SpreadsheetError &) {
    // not answering: ended below all the same
  }
  terminate();
  // The launcher starts a session of its own; the application runs in that process group after
  // the launcher itself has gone.
  const pid_t group = pid_t(startedGroup_);
  QDeadlineTimer deadline(waitMs);
  while (!groupGone(group) && !deadline.hasExpired()) QThread::msleep(20);
  endGroup(group, 2000);
  if (started) {
    // Gone: its number may belong to another group one day, which must never be signalled.
    std::lock_guard<std::mutex> guard(started->mutex_);
    std::erase(started->groups_, startedGroup_);
  }
  startedPid_ = 0;
  startedGroup_ = 0;
  return true;
}
