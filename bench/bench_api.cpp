// In-process figures, each beside its baseline in the same run:
//   one API call through the request frame (fraud headers included)  vs  a bare QNetworkAccessManager GET
//   one call through the session without a window (VatSession: pacer, retries, fraud headers,
//   answer checked against HMRC's definition)                        vs  the same bare GET
//   a whole retrieval run (probe, every call, trees filled)            vs  as many bare requests, to the
//                                                                         same addresses
//   the obligations tree and table for 100, 1,000 and 10,000 obligations (how the cost grows)
//   a filing (figures read, body, journal records, POST, receipt)      vs  a bare POST of the same body
//                                                                         plus two synced appends of it
//   at HMRC's pace (80 ms a round trip, 3 requests a second): Retrieve to an obligations tree that
//   takes input                                                        vs  one bare GET at that latency
//   and the whole run                                                  vs  the pacing minimum of its calls
// Everything talks to hmrc-sim on the loopback; every loop is bounded by Google Benchmark.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QRegularExpression>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

#include "app/api/Obligations.h"
#include "api/core/ObligationsModel.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/VatSession.h"
#include "submission/core/ReturnCore.h"

namespace {

constexpr char kRedirect[] = "http://localhost:8095";
constexpr int kLatencyMs = 80;    // a round trip to HMRC's service
constexpr double kHmrcRate = 3;   // HMRC's rate limit for an application, requests a second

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
  // The addresses one retrieval run calls, in order (its probe first), as its terminal shows them.
  QStringList runUrls;
  // At HMRC's pace: a simulator answering after kLatencyMs and a window paced at kHmrcRate.
  std::unique_ptr<SimServer> paced;
  nlohmann::ordered_json pacedUser;
  QString pacedAccess;
  std::unique_ptr<WindowFixture> pacedWindow;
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

  // One run, to learn which addresses it calls.
  f.Token_Array[0] = {"2", QString(), w.access, QString()};
  f.Memo1->clear();
  f.retrieve_all();
  static const QRegularExpression uri(" URI: (\\S+) Execution time");
  for (const QString &line : f.Memo1->toPlainText().split('\n'))
    if (const auto m = uri.match(line); m.hasMatch()) w.runUrls << m.captured(1);
  if (w.runUrls.size() < 3) return false;

  w.paced = std::make_unique<SimServer>(QStringList{"--redirect-uri", kRedirect, "--latency", QString::number(kLatencyMs)});
  if (!w.paced->start()) return false;
  w.pacedUser = w.paced->createTestUser();
  w.pacedAccess = w.paced->signIn(w.pacedUser, "read:vat", kRedirect).access;
  if (w.pacedAccess.isEmpty()) return false;
  const QString pacedBase = w.paced->baseUrl();
  w.pacedWindow = std::make_unique<WindowFixture>(QStringList{}, [pacedBase](Settings &s) {
    for (const char *mode : {"live", "sandbox"}) {
      s.setValue(mode, "base_url", pacedBase);
      s.setValue(mode, "client_id", SimServer::clientId());
      s.setValue(mode, "client_secret", SimServer::clientSecret());
      s.setValue(mode, "server_token", SimServer::serverToken());
    }
    s.setValue("oauth", "redirect_uri", kRedirect);
    s.setValue("network", "probe_url", pacedBase);
    s.setValue("network", "rate", QString::number(kHmrcRate));
  });
  w.pacedWindow->start();
  TForm2 &p = *w.pacedWindow->window;
  p.Settings_VAT->setText(QString::fromStdString(w.pacedUser.value("vrn", "")));
  p.From_Date1->setDate(QDate::currentDate().addDays(-365));
  p.To_Date1->setDate(QDate::currentDate());
  RequestPacer::shared().setRate(0); // lifted against the local simulator, but in BM_PacedRun
  return true;
}

// Lets the event loop run for ms (the pacer's last turn passes, answers still on their way arrive).
void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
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

// A bare request of a retrieval run's address: HEAD for the probe (the simulator's root), GET with
// the bearer token for the calls. The status, so that a baseline that does less work is seen.
int bareRequest(QNetworkAccessManager &nam, const QString &url, const QString &token, bool head) {
  QNetworkRequest req{QUrl(url)};
  req.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
  req.setRawHeader("Authorization", "Bearer " + token.toLatin1());
  QNetworkReply *r = head ? nam.head(req) : nam.get(req);
  QEventLoop loop;
  QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(15000, &loop, &QEventLoop::quit);
  if (!r->isFinished()) loop.exec();
  const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  benchmark::DoNotOptimize(r->readAll());
  delete r;
  return status;
}

// As many bare requests as the retrieval run makes, to the same addresses: the probe, then each call.
void BM_RunBareGets(benchmark::State &state) {
  World &w = *world;
  for (auto _ : state) {
    if (bareRequest(w.nam, w.sim->baseUrl(), w.access, true) == 0) state.SkipWithError("bare probe failed");
    for (const QString &url : w.runUrls)
      if (bareRequest(w.nam, url, w.access, false) != 200) state.SkipWithError(qPrintable("bare GET failed: " + url));
  }
  state.counters["requests"] = double(w.runUrls.size() + 1);
}

void BM_RetrievalRun(benchmark::State &state) {
  TForm2 &f = *world->window->window;
  for (auto _ : state) {
    f.Token_Array[0] = {"2", QString(), world->access, QString()};
    f.retrieve_all();
    if (f.FObligation->topLevelItemCount() == 0) state.SkipWithError("the retrieval run filled no tree");
  }
}

// One bare GET of the obligations at HMRC's round trip.
void BM_PacedBareGet(benchmark::State &state) {
  World &w = *world;
  const QString url = w.paced->baseUrl() + "organisations/vat/" + QString::fromStdString(w.pacedUser.value("vrn", "")) +
                      "/obligations?from=" + w.from + "&to=" + w.to;
  for (auto _ : state)
    if (bareRequest(w.nam, url, w.pacedAccess, false) != 200) state.SkipWithError("bare GET failed");
}

// The window's retrieval run at HMRC's round trip and pace. The time is the whole run's; beside it
// to_input_ms: from Retrieve to the first turn of the event loop in which the filled obligations
// tree takes input, and min_ms: what the pace allows at best for the run's calls (the probe's round
// trip, then one turn per paced call, the last one's round trip).
void BM_PacedRun(benchmark::State &state) {
  World &w = *world;
  TForm2 &f = *w.pacedWindow->window;
  RequestPacer::shared().setRate(kHmrcRate);
  QElapsedTimer clock;
  double toInput = 0, calls = 0;
  qint64 inputAt = -1;
  const auto watch = QObject::connect(f.FObligation->model(), &QAbstractItemModel::rowsInserted, &f, [&] {
    if (inputAt >= 0) return;
    inputAt = 0;
    QTimer::singleShot(0, &f, [&] {
      if (BusyRun::takesInput(f.FObligation->viewport())) inputAt = clock.elapsed();
    });
  });
  for (auto _ : state) {
    state.PauseTiming();
    settle(int(1000 / kHmrcRate) + 50); // the previous run's last turn is over
    f.Token_Array[0] = {"2", QString(), w.pacedAccess, QString()};
    f.Memo1->clear();
    inputAt = -1;
    state.ResumeTiming();
    clock.start();
    f.retrieve_all();
    state.PauseTiming();
    if (inputAt <= 0) state.SkipWithError("the obligations tree never took input during the run");
    toInput += double(inputAt);
    calls += double(f.Memo1->toPlainText().count(QStringLiteral(" URI: ")));
    state.ResumeTiming();
  }
  QObject::disconnect(watch);
  RequestPacer::shared().setRate(0);
  const double n = double(state.iterations());
  state.counters["to_input_ms"] = toInput / n;
  state.counters["calls"] = calls / n;
  state.counters["min_ms"] = kLatencyMs + (calls / n - 1) * (1000 / kHmrcRate) + kLatencyMs;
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

// The same body POSTed as a bare Qt program would: bearer token, Accept and JSON, nothing else;
// with argument 1 also appended twice to a file, each time synced, as the journal's two records are.
void BM_BarePost(benchmark::State &state) {
  World &w = *world;
  money::ReturnFigures figures;
  for (int i = 0; i < 9; ++i) figures.pence[size_t(i)] = money::readBox(i + 1, kTyped[i], QLocale::c()).pence;
  const QByteArray body = submission::composeReturnBody("26A1", figures, kBoxMembers);
  QFile journal(w.dir.filePath("bare-journal.jsonl"));
  if (!journal.open(QIODevice::Append)) state.SkipWithError("cannot open the bare journal");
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
    if (state.range(0) == 0) continue;
    // The proof a filing keeps: the body appended to a file and synced, before and after the POST
    // (done here after it; the cost is the same).
    for (int record = 0; record < 2; ++record) {
      if (!journal.write(body) || !journal.flush() || ::fsync(journal.handle()) != 0) state.SkipWithError("append failed");
    }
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
BENCHMARK(BM_RunBareGets)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RetrievalRun)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BarePost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PacedBareGet)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PacedRun)->Unit(benchmark::kMillisecond)->Iterations(3);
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
