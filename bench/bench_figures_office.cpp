// The baseline of "neld-cli figures" on the program's template: the same period's nine figures
// read through LibreOffice, as every neld-cli run that read a workbook used to (a headless
// LibreOffice of its own started, the workbook loaded, the block read, LibreOffice ended).
//   bench_figures_office FILE START END    (dates yyyy-mm-dd)
// Prints the nine figures and "office_peak_kb N": the peak resident memory of the LibreOffice it
// started (its own process is measured from outside).
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "spreadsheet/core/SpreadsheetLink.h"
#include "spreadsheet/core/WorkbookReturn.h"

namespace {
long peakKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments();
  if (a.size() != 4) {
    std::fprintf(stderr, "usage: bench_figures_office FILE START END\n");
    return 2;
  }
  const QString from = QDate::fromString(a[2], Qt::ISODate).toString("dd-MM-yyyy");
  const QString to = QDate::fromString(a[3], Qt::ISODate).toString("dd-MM-yyyy");
  QTemporaryDir profile;
  SpreadsheetOptions o;
  o.headless = true;
  o.profileDir = profile.filePath("profile");
  o.pipeName = QStringLiteral("neld-bench-%1").arg(QCoreApplication::applicationPid());
  SpreadsheetLink link(o);
  int rc = 0;
  long officeKb = 0;
  try {
    link.obtainDesktop();
    const sheet::Document doc = link.load(a[1]);
    sheet::Sheet s = link.sheet(doc, sheet::kSheetName);
    const sheet::CellReader read = [&s](int r, int c) { return s.text(r, c); };
    const sheet::PeriodBlock block = sheet::FindPeriodBlock(read, from, to);
    QStringList problems;
    const auto figures = sheet::ReadBlockFigures(block, &problems);
    if (!figures) throw SpreadsheetError(SpreadsheetError::Kind::Access, problems.join("; "));
    for (int i = 0; i < 9; ++i) std::printf("%s\n", qPrintable(figures->canonical(i)));
    officeKb = peakKb(link.startedPid());
    link.close(doc);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_figures_office: %s\n", e.what());
    rc = 1;
  }
  link.endStarted(false);
  std::printf("office_peak_kb %ld\n", officeKb);
  return rc;
}
