// In-process figures, each beside its baseline in the same run:
//   one API call through the request frame (fraud headers included)  vs  a bare QNetworkAccessManager GET
//   one call through the session without a window (VatSession: pacer, retries, fraud headers,
//   answer checked against HMRC's definition)                        vs  the same bare GET
//   a whole retrieval run (three calls, trees filled)                  vs  the three bare GETs
//   the obligations tree and table for 100, 1,000 and 10,000 obligations (how the cost grows)
//   a filing (figures read, body, journal records, POST, receipt)      vs  a bare POST of the same body
// Everything talks to hmrc-sim on the loopback; every loop is bounded by Google Benchmark.
#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>

#include "app/api/Obligations.h"
#include "api/core/ObligationsModel.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/VatSession.h"
#include "submission/core/ReturnCore.h"

namespace {

constexpr char kRedirect[] = "http://localhost:8095";

struct World {
  std::unique_ptr<SimServer> sim;
  nlohmann::ordered_json user;
  QString vrn, access;
  std::unique_ptr<WindowFixture> window;
  QNetworkAccessManager nam;
  QString from, to;
  // Filing: a session of its own with the write sign-in; the simulator answers every return with
  // the same receipt, so that each iteration files the same period.
  QTemporaryDir dir;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<VatSession> session;
  QString write;
  QByteArray body;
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
    s.setValue("network", "rate", "0"); // HMRC's pace is lifted against the local simulator
  });
  w.window->start();
  TForm2 &f = *w.window->window;
  f.Settings_VAT->setText(w.vrn);
  f.From_Date1->setDate(QDate::currentDate().addDays(-365));
  f.To_Date1->setDate(QDate::currentDate());
  w.from = f.From_Date1->date().toString(Qt::ISODate);
  w.to = f.To_Date1->date().toString(Qt::ISODate);

  w.write = w.sim->signIn(w.user, "write:vat", kRedirect).access;
  const QString receipt = R"({"processingDate":"2026-12-13T10:00:00.000Z","formBundleNumber":"123456789012",)"
                          R"("paymentIndicator":"BANK","chargeRefNumber":"XM002610011594"})";
  if (w.write.isEmpty() || !w.sim->addFault("/returns", 201, 1 << 30, receipt)) return false;
  {
    QFile ini(w.dir.filePath("NELD.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return false;
    ini.write("[journal]\nfile=" + w.dir.filePath("journal.jsonl").toUtf8() + "\n[keyring]\nbackend=file\nfile=" +
              w.dir.filePath("secrets").toUtf8() + "\n[network]\nrate=0\n");
  }
  w.settings = std::make_unique<Settings>(w.dir.filePath("NELD.ini"));
  SessionConfig c;
  c.sandbox = true;
  c.baseUrl = base;
  c.clientId = SimServer::clientId();
  c.clientSecret = SimServer::clientSecret();
  c.redirectUri = kRedirect;
  c.vrn = w.vrn;
  w.session = std::make_unique<VatSession>(*w.settings, c);
  w.session->row(VatScope::Write) = {"2", QString(), w.write, QString()};
  w.session->row(VatScope::Read) = {"2", QString(), w.access, QString()};
  return true;
}

const QStringList kTyped{"1250.40", "0.00", "1250.40", "310.15", "940.25", "6252", "1550", "0", "0"};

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

// One call as neld-cli makes it: through the session, with no window (the fraud-prevention
// headers composed, the run's pacer asked for a turn, the answer held against HMRC's definition
// and read into typed results).
void BM_SessionCall(benchmark::State &state) {
  World &w = *world;
  const QDate from = QDate::fromString(w.from, Qt::ISODate), to = QDate::fromString(w.to, Qt::ISODate);
  for (auto _ : state) {
    const ObligationsResult r = w.session->obligations(from, to);
    if (!r.ok()) state.SkipWithError("call through the session failed");
    benchmark::DoNotOptimize(r.obligations.data());
  }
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

// A filing as the program makes it: the nine figures read, the body written from them, the
// attempt record written and synced, the POST with the fraud-prevention headers, the outcome
// record, the receipt read.
void BM_Filing(benchmark::State &state) {
  World &w = *world;
  for (auto _ : state) {
    FilingRequest req;
    req.vrn = w.session->config().vrn;
    req.sandbox = w.session->config().sandbox;
    req.periodKey = "26A1";
    req.periodStart = "01-01-2026";
    req.periodEnd = "31-03-2026";
    for (int i = 0; i < 9; ++i) req.figures.pence[size_t(i)] = money::readBox(i + 1, kTyped[i], QLocale::c()).pence;
    const FilingResult r = w.session->fileReturn(req);
    if (r.outcome != FilingResult::Outcome::Accepted) state.SkipWithError("the filing was not accepted");
    benchmark::DoNotOptimize(r.receipt.formBundleNumber);
  }
}

// The same body POSTed as a bare Qt program would: bearer token, Accept and JSON, nothing else.
void BM_BarePost(benchmark::State &state) {
  World &w = *world;
  money::ReturnFigures figures;
  for (int i = 0; i < 9; ++i) figures.pence[size_t(i)] = money::readBox(i + 1, kTyped[i], QLocale::c()).pence;
  const QByteArray body = submission::composeReturnBody("26A1", figures, kBoxMembers);
  for (auto _ : state) {
    QNetworkRequest req(QUrl(w.sim->baseUrl() + "organisations/vat/" + w.vrn + "/returns"));
    req.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
    req.setRawHeader("Authorization", "Bearer " + w.write.toLatin1());
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *r = w.nam.post(req, body);
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (!r->isFinished()) loop.exec();
    if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201) state.SkipWithError("bare POST failed");
    benchmark::DoNotOptimize(r->readAll());
    delete r;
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
BENCHMARK(BM_SessionCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ThreeBareGets)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RetrievalRun)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BarePost)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Filing)->Unit(benchmark::kMillisecond)->MinTime(1.0);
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
