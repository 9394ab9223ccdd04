// In-process figures, each beside its baseline in the same run:
//   one API call through the request frame (fraud headers included)  vs  a bare QNetworkAccessManager GET
//   a whole retrieval run (three calls, trees filled)                  vs  the three bare GETs
//   the obligations tree and table for 100, 1,000 and 10,000 obligations (how the cost grows)
// Everything talks to hmrc-sim on the loopback; every loop is bounded by Google Benchmark.
#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>

#include "app/api/Obligations.h"
#include "api/core/ObligationsModel.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"

namespace {

constexpr char kRedirect[] = "http://localhost:8095";

struct World {
  std::unique_ptr<SimServer> sim;
  nlohmann::ordered_json user;
  QString vrn, access;
  std::unique_ptr<WindowFixture> window;
  QNetworkAccessManager nam;
  QString from, to;
};
World *world = nullptr;

bool setUp() {
  qputenv("HMRC_SIM", HMRC_SIM_PATH);
  world = new World;
  World &w = *world;
  w.sim = std::make_unique<SimServer>(QStringList{"--redirect-uri", kRedirect});
  if (!w.sim->start()) return false;
  w.user = w.sim->createTestUser();
  w.vrn = QString::fromStdString(w.user.value("vrn", ""));
  w.access = w.sim->signIn(w.user, "read:vat", kRedirect).access;
  if (w.vrn.isEmpty() || w.access.isEmpty()) return false;
  const QString base = w.sim->baseUrl();
  w.window = std::make_unique<WindowFixture>(QStringList{}, [base](Settings &s) {
    for (const char *mode : {"live", "sandbox"}) {
      s.setValue(mode, "base_url", base);
      s.setValue(mode, "client_id", SimServer::clientId());
      s.setValue(mode, "client_secret", SimServer::clientSecret());
      s.setValue(mode, "server_token", SimServer::serverToken());
    }
    s.setValue("oauth", "redirect_uri", kRedirect);
    s.setValue("network", "probe_url", base);
  });
  w.window->start();
  TForm2 &f = *w.window->window;
  f.Settings_VAT->setText(w.vrn);
  f.From_Date1->setDate(QDate::currentDate().addDays(-365));
  f.To_Date1->setDate(QDate::currentDate());
  w.from = f.From_Date1->date().toString(Qt::ISODate);
  w.to = f.To_Date1->date().toString(Qt::ISODate);
  return true;
}

// A GET as a bare Qt program makes it: the same URL, Accept and bearer token, no frame.
int bareGet(const QString &resource) {
  World &w = *world;
  QNetworkRequest req(QUrl(w.sim->baseUrl() + "organisations/vat/" + w.vrn + "/" + resource + "?from=" + w.from +
                           "&to=" + w.to));
  req.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
  req.setRawHeader("Authorization", "Bearer " + w.access.toLatin1());
  QNetworkReply *r = w.nam.get(req);
  QEventLoop loop;
  QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(15000, &loop, &QEventLoop::quit);
  if (!r->isFinished()) loop.exec();
  const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  benchmark::DoNotOptimize(r->readAll());
  delete r;
  return status;
}

void BM_BareGet(benchmark::State &state) {
  for (auto _ : state)
    if (bareGet("obligations") != 200) state.SkipWithError("bare GET failed");
}

void BM_FrameCall(benchmark::State &state) {
  TForm2 &f = *world->window->window;
  TForm2::ApiCall call;
  call.path = "organisations/vat/{vrn}/obligations";
  call.scope = "read:vat";
  call.token = world->access;
  call.query = {{"from", world->from}, {"to", world->to}};
  call.diagPrefix = "Step3_VAT_Obligations - $404";
  for (auto _ : state)
    if (f.callApi(call) != 200) state.SkipWithError("call through the frame failed");
}

void BM_ThreeBareGets(benchmark::State &state) {
  for (auto _ : state)
    for (const char *r : {"obligations", "liabilities", "payments"})
      if (bareGet(r) != 200) state.SkipWithError("bare GET failed");
}

void BM_RetrievalRun(benchmark::State &state) {
  TForm2 &f = *world->window->window;
  for (auto _ : state) {
    f.Token_Array[0] = {"2", QString(), world->access, QString()};
    f.retrieve_all();
    if (f.FObligation->topLevelItemCount() == 0) state.SkipWithError("the retrieval run filled no tree");
  }
}

// An obligations answer of n obligations, as the authority writes it.
QByteArray obligationsAnswer(int n) {
  QByteArray out = "{\"obligations\":[";
  QDate start(2000, 1, 1);
  for (int i = 0; i < n; ++i) {
    const QDate end = start.addMonths(3).addDays(-1);
    if (i) out += ',';
    out += "{\"periodKey\":\"" + QByteArray::number(i) + "\",\"start\":\"" + start.toString(Qt::ISODate).toLatin1() +
           "\",\"end\":\"" + end.toString(Qt::ISODate).toLatin1() + "\",\"due\":\"" +
           end.addMonths(1).toString(Qt::ISODate).toLatin1() + "\",\"status\":\"F\",\"received\":\"" +
           end.addDays(20).toString(Qt::ISODate).toLatin1() + "\"}";
    start = end.addDays(1);
  }
  return out + "]}";
}

// Reading the answer, building the nodes and rows, and filling a tree as the window does; no
// row limit here, so the figure shows how the cost grows with the answer.
void BM_FillObligations(benchmark::State &state) {
  const QByteArray body = obligationsAnswer(int(state.range(0)));
  QTreeWidget tree;
  std::vector<ObligationRow> table;
  for (auto _ : state) {
    tree.clear();
    const ObligationsView view = BuildObligations(ParseApiJson(body), 1 << 30);
    FillTree(&tree, view.nodes);
    table = view.rows;
    benchmark::DoNotOptimize(table.data());
  }
  state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_BareGet)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FrameCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ThreeBareGets)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RetrievalRun)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FillObligations)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (!setUp()) {
    std::fprintf(stderr, "bench_api: the simulator or its test user could not be set up\n%s\n",
                 world->sim->stderrLog().constData());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete world;
  return 0;
}
