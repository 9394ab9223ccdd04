// In-process figure, beside its baseline in the same run:
//   reading a period's nine figures from an open workbook through the program's spreadsheet layer
//   (the window's Open Office reader: find the open workbook, its sheet, the period block, the
//   nine cells through the money reader into the boxes)
//   vs  the raw UNO reads of the same cells, over a connection of the benchmark's own.
// The LibreOffice started here is headless, on a profile in a temporary folder, and is always
// ended: on return, on an exception, and on the usual termination signals.
#include <QApplication>
#include <QLineEdit>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <vector>

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/bootstrap.hxx>

#include "common/WindowFixture.h"
#include "spreadsheet/OfficeFixture.h"
#include "spreadsheet/core/SheetLayout.h"

namespace css = ::com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

const QString kFrom = QStringLiteral("01-04-2020"), kTo = QStringLiteral("30-06-2020");
// The figures of the period's block, as the boxes show them after reading.
const QStringList kBoxes{"1234.56", "200.00", "1434.56", "300.10", "1134.46", "5000", "1500", "0", "0"};

// The process group of the LibreOffice started here, for the signal handler.
volatile sig_atomic_t officeGroup = 0;

void endOfficeOnSignal(int sig) {
  if (officeGroup > 0) ::kill(-pid_t(officeGroup), SIGKILL);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

rtl::OUString ou(const QString &s) { return rtl::OUString(reinterpret_cast<const sal_Unicode *>(s.utf16()), s.size()); }
QString qs(const rtl::OUString &s) { return QString(reinterpret_cast<const QChar *>(s.getStr()), s.getLength()); }

struct World {
  OfficeFixture office;
  QString path;
  std::unique_ptr<WindowFixture> window;
  Reference<css::sheet::XSpreadsheet> rawSheet;
  std::vector<std::pair<int, int>> cells; // (row, column), 1-based: what the layer reads
  ~World() {
    window.reset();
    office.stop();
    officeGroup = 0;
  }
};
World *world = nullptr;

// The period sits in the last of the twelve blocks, so the search reads every anchor; the other
// blocks carry the quarters of 2016 to 2018.
void fillWorkbook(sheet::Sheet &s) {
  QDate start(2016, 1, 1);
  for (int r : sheet::PeriodBlockRows)
    for (int c : sheet::PeriodBlockCols) {
      const bool last = r == sheet::PeriodBlockRows.back() && c == sheet::PeriodBlockCols.back();
      const QDate from = last ? QDate(2020, 4, 1) : start;
      s.setDate(r + sheet::kStartRow, c, from);
      s.setDate(r + sheet::kEndRow, c, from.addMonths(3).addDays(-1));
      for (int b = 0; b < 9; ++b) {
        if (last) s.setText(r + sheet::kFirstBoxRow + b, c, kBoxes[b]);
        else s.setNumber(r + sheet::kFirstBoxRow + b, c, 10 * (b + 1));
      }
      start = start.addMonths(3);
    }
  s.setNumber(39 + sheet::kFirstBoxRow, 18, 1234.56); // Box1 as a number shown with a thousands mark
  s.setFormat(39 + sheet::kFirstBoxRow, 18, "#,##0.00");
}

// A connection of the benchmark's own to the same instance, down to the sheet.
Reference<css::sheet::XSpreadsheet> rawSheet(const QString &pipe, const QString &path) {
  const auto ctx = cppu::defaultBootstrap_InitialComponentContext();
  Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(ctx);
  Reference<css::uno::XComponentContext> remote(
      resolver->resolve(ou("uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext")), UNO_QUERY_THROW);
  Reference<css::frame::XDesktop2> desktop = css::frame::Desktop::create(remote);
  const QString url = SpreadsheetLink::fileUrl(path);
  Reference<css::container::XEnumeration> e = desktop->getComponents()->createEnumeration();
  while (e->hasMoreElements()) {
    Reference<css::frame::XModel> m(e->nextElement(), UNO_QUERY);
    if (!m.is() || qs(m->getURL()) != url) continue;
    Reference<css::sheet::XSpreadsheetDocument> doc(m, UNO_QUERY_THROW);
    Reference<css::container::XNameAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    Reference<css::sheet::XSpreadsheet> s;
    sheets->getByName(ou(sheet::kSheetName)) >>= s;
    return s;
  }
  return {};
}

bool setUp() {
  world = new World;
  World &w = *world;
  w.office.start();
  officeGroup = sig_atomic_t(w.office.link->startedGroup());
  w.path = w.office.path("figures.ods");
  w.office.build(w.path, fillWorkbook);
  w.office.link->load(w.path); // open in the application, as the user has it

  const auto o = w.office.options();
  w.window = std::make_unique<WindowFixture>(QStringList{}, [&](Settings &s) {
    s.setValue("spreadsheet", "profile_dir", o.profileDir);
    s.setValue("spreadsheet", "pipe_name", o.pipeName);
    s.setValue("spreadsheet", "headless", "1");
  });
  TForm2 &f = *w.window->window;
  f.SpreadSheet_Type = 2;
  f.ooFileName = w.path;
  f.PeriodKey2->setText("20A1");
  f.Submit_DTF->setText(kFrom);
  f.Submit_DTT->setText(kTo);

  // The cells the layer reads, in its order: the search records them through its reader.
  sheet::Sheet s = w.office.link->sheet(w.office.link->load(w.path), sheet::kSheetName);
  const sheet::PeriodMatch m = sheet::PeriodSearch(
      [&](int r, int c) {
        w.cells.emplace_back(r, c);
        return s.text(r, c);
      },
      kFrom, kTo, [](int, const QString &) {});
  if (!m.found) return false;

  w.rawSheet = rawSheet(o.pipeName, w.path);
  return w.rawSheet.is();
}

void BM_SheetFiguresLayer(benchmark::State &state) {
  TForm2 &f = *world->window->window;
  for (auto _ : state) {
    for (QLineEdit *b : f.Box) b->clear();
    f.OO_Read_Return();
    if (f.Box[0]->text() != kBoxes[0] || f.Box[5]->text() != kBoxes[5])
      state.SkipWithError("the layer did not read the period's figures");
  }
}

void BM_SheetFiguresRawUno(benchmark::State &state) {
  const auto &sheet = world->rawSheet;
  const auto &cells = world->cells;
  for (auto _ : state) {
    QString last;
    for (const auto &[r, c] : cells) {
      Reference<css::text::XText> t(sheet->getCellByPosition(c - 1, r - 1), UNO_QUERY_THROW);
      last = qs(t->getString());
    }
    benchmark::DoNotOptimize(last);
  }
}

} // namespace

BENCHMARK(BM_SheetFiguresLayer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SheetFiguresRawUno)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE})
    std::signal(sig, endOfficeOnSignal);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  int rc = 0;
  try {
    if (setUp()) {
      std::fprintf(stderr, "bench_sheet: %zu cells read per period\n", world->cells.size());
      benchmark::RunSpecifiedBenchmarks();
    } else {
      std::fprintf(stderr, "bench_sheet: the workbook or the connection to LibreOffice could not be set up\n");
      rc = 1;
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_sheet: %s\n", e.what());
    rc = 1;
  } catch (const css::uno::Exception &e) {
    std::fprintf(stderr, "bench_sheet: %s\n", qs(e.Message).toLocal8Bit().constData());
    rc = 1;
  }
  benchmark::Shutdown();
  delete world; // ends LibreOffice
  return rc;
}
