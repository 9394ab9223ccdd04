// Builds the demo workbooks of the offline walk-through from the template workbooks: the demo test
// business in column U and one period block whose dates are those of an open obligation.
//   neld-demo-workbook <template folder> <output folder> <VAT number> <start yyyy-mm-dd> <end yyyy-mm-dd>
// writes MTD-VAT-demo.ods and MTD-VAT-demo.xlsx into the output folder.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "spreadsheet/core/SheetLayout.h"
#include "spreadsheet/core/SpreadsheetLink.h"

using namespace sheet;

namespace {
[[noreturn]] void die(const QString &text) {
  std::fprintf(stderr, "neld-demo-workbook: %s\n", qPrintable(text));
  std::exit(1);
}

// The demo business: the simulator's demo test user's organisation.
const char *const kDetails[7] = {nullptr, "Demo Joinery Ltd", "1 Mill Lane", "Leeds", "", "TS1 1AA", "dana.demo@example.com"};
// Figures of the demo period; boxes 3 and 5 are the template's formulas.
const double kFigures[9] = {1250.40, 0.00, -1, 310.15, -1, 6252, 1550, 0, 0};

// Processes whose command line mentions `marker` (our own pipe name).
QList<int> processesWith(const QString &marker) {
  QList<int> out;
  const QByteArray m = marker.toUtf8();
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const int p = entry.toInt(&ok);
    if (!ok || p == int(QCoreApplication::applicationPid())) continue;
    QFile f("/proc/" + entry + "/cmdline");
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(m)) out << p;
  }
  return out;
}

void fill(Sheet &s, const QString &vrn, const QDate &start, const QDate &end) {
  s.setText(kVatRow, kSettingsCol, vrn);
  for (int i = 1; i < 7; ++i) s.setText(kVatRow + i, kSettingsCol, QString::fromUtf8(kDetails[i]));
  const int row = PeriodBlockRows[0], col = PeriodBlockCols[0];
  s.setDate(row + kStartRow, col, start);
  s.setDate(row + kEndRow, col, end);
  for (int b = 0; b < 9; ++b)
    if (kFigures[b] >= 0) s.setNumber(row + kFirstBoxRow + b, col, kFigures[b]);
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments();
  if (a.size() != 6)
    die("usage: neld-demo-workbook <template folder> <output folder> <VAT number> <start yyyy-mm-dd> <end yyyy-mm-dd>");
  const QString vrn = a[3];
  if (!QRegularExpression("^\\d{9}$").match(vrn).hasMatch()) die("the VAT number must be nine digits");
  const QDate start = QDate::fromString(a[4], Qt::ISODate), end = QDate::fromString(a[5], Qt::ISODate);
  if (!start.isValid() || !end.isValid() || end < start) die("start and end must be dates yyyy-mm-dd, start first");
  if (!QDir().mkpath(a[2])) die("cannot create " + a[2]);

  QTemporaryDir profile;
  SpreadsheetOptions o;
  o.profileDir = profile.filePath("profile");
  o.pipeName = QString("neld-demo-%1").arg(QCoreApplication::applicationPid());
  o.headless = true;
  SpreadsheetLink link(o);
  int rc = 0;
  try {
    link.obtainDesktop();
    for (const QString ext : {"ods", "xlsx"}) {
      const QString from = QFileInfo(a[1] + "/MTD-VAT." + ext).absoluteFilePath();
      if (!QFileInfo::exists(from)) throw SpreadsheetError(SpreadsheetError::Kind::LoadFailed, "no template " + from);
      auto doc = link.load(from);
      Sheet s = link.sheet(doc, kSheetName);
      fill(s, vrn, start, end);
      const QString out = QFileInfo(a[2] + "/MTD-VAT-demo." + ext).absoluteFilePath();
      link.storeAs(doc, out);
      link.close(doc);
      std::printf("%s\n", qPrintable(out));
    }
  } catch (const SpreadsheetError &e) {
    std::fprintf(stderr, "neld-demo-workbook: %s\n", e.what());
    rc = 1;
  }
  const qint64 pid = link.startedPid();
  link.terminate();
  // The profile folder is removed on return, and the application writes into it while it ends:
  // wait for the processes on our own pipe to go, and end them when they take too long.
  QDeadlineTimer gone(15000);
  for (QList<int> left; !(left = processesWith(o.pipeName)).isEmpty();) {
    if (gone.hasExpired()) {
      for (int p : left) ::kill(p, SIGKILL);
      if (pid > 0) ::kill(-pid, SIGKILL);
      QThread::msleep(200);
      break;
    }
    QThread::msleep(100);
  }
  return rc;
}
