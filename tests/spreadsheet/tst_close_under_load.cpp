// The close box always closes: a workbook dropped on the User Settings tab (in a windowless
// LibreOffice the program starts itself), a retrieval with the sign-in kept in the private file,
// then the window system's close request (every other time while the retrieval is still waiting
// for an answer), twenty times over while other processes keep both cores busy. Each close ends
// the window and its LibreOffice long before the held answer; the times are printed.
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <csignal>

#include "OfficeFixture.h"
#include "common/PlatformInput.h"
#include "common/SimServer.h"
#include "common/WindowFixture.h"
#include "engine/TokenStore.h"

namespace {
bool groupGone(qint64 group) { return ::kill(-pid_t(group), 0) != 0 && errno == ESRCH; }

// Processes that keep every core busy for as long as they live; ended by pid.
struct Load {
  std::vector<std::unique_ptr<QProcess>> burners;
  Load() {
    for (int i = 0; i < std::max(2, QThread::idealThreadCount()) * 2; ++i) {
      auto p = std::make_unique<QProcess>();
      p->start("sh", {"-c", "while :; do :; done"});
      if (p->waitForStarted()) burners.push_back(std::move(p));
    }
  }
  ~Load() {
    for (auto &p : burners) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
};
} // namespace

class CloseUnderLoad : public QObject {
  Q_OBJECT
  OfficeFixture office;

public:
  // Twenty starts of LibreOffice on a busy machine take longer than QtTest's default limit.
  CloseUnderLoad() { qputenv("QTEST_FUNCTION_TIMEOUT", "1500000"); }

private slots:
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

  void dropRetrieveCloseTwentyTimes() {
    const QString redirect = SimServer::freeRedirect();
    SimServer sim({"--redirect-uri", redirect});
    QVERIFY(sim.start());
    const auto user = sim.createTestUser();
    const QString vrn = QString::fromStdString(user.value("vrn", ""));
    const SimServer::Tokens tokens = sim.signIn(user, "read:vat", redirect);
    QVERIFY(!tokens.access.isEmpty());

    // The business's workbook, built in the test's own LibreOffice, which then ends.
    office.start();
    const QString book = office.path("business.xlsx");
    office.build(book, [&](sheet::Sheet &s) {
      s.setText(5, 21, vrn);
      s.setText(6, 21, "Close Test Ltd");
    });
    office.stop();

    Load load;
    QVERIFY(!load.burners.empty());
    QList<qint64> times;
    for (int run = 1; run <= 20; ++run) {
      WindowFixture f({}, [&](Settings &s) {
        s.setValue("live", "base_url", sim.baseUrl());
        s.setValue("live", "client_id", SimServer::clientId());
        s.setValue("live", "client_secret", SimServer::clientSecret());
        s.setValue("oauth", "redirect_uri", redirect);
        s.setValue("network", "probe_url", sim.baseUrl());
        s.setValue("spreadsheet", "profile_dir", office.path("window-profile"));
        s.setValue("spreadsheet", "pipe_name", QString("neld-close-%1").arg(QCoreApplication::applicationPid()));
        s.setValue("spreadsheet", "headless", "1");
        // the sign-in kept in the private file, as an earlier run left it
        TokenStore::Options o;
        o.backend = TokenStore::Backend::File;
        o.file = s.value("keyring", "file");
        TokenStore store(o);
        store.write(TokenStore::Key("live", vrn, "access_token"), tokens.access);
        store.write(TokenStore::Key("live", vrn, "refresh_token"), tokens.refresh);
      });
      TForm2 &w = f.start();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      w.selectTab(3);
      w.WMDropFiles({book});
      QCOMPARE(w.Settings_VAT->text(), vrn);
      QVERIFY(w.sheets && w.sheets->startedGroup() > 0);
      const qint64 group = w.sheets->startedGroup();
      struct EndOffice { // should a check fail before the window ends it
        qint64 g;
        ~EndOffice() { if (!groupGone(g)) ::kill(-pid_t(g), SIGKILL); }
      } guard{group};

      // Every other run the close box is pressed while the retrieval is still on its way (the
      // simulator holds the liabilities answer for longer than the close may take).
      const bool duringRun = run % 2 == 0;
      QElapsedTimer clock;
      QTimer pressWhenHeld;
      if (duringRun) {
        QVERIFY(sim.addFault("/liabilities", 0, 1, {}, 60000));
        const qsizetype logged = sim.stderrLog().size();
        connect(&pressWhenHeld, &QTimer::timeout, &w, [&] {
          if (!sim.stderrLog().mid(logged).contains("/liabilities held")) return;
          pressWhenHeld.stop();
          clock.start();
          QueuePlatformClose(w.windowHandle());
        });
        pressWhenHeld.start(20);
      }
      w.selectTab(0);
      w.Retrieve_sb->trigger();
      if (duringRun) {
        QVERIFY2(clock.isValid(), "the close box was not pressed during the retrieval");
      } else {
        QVERIFY2(w.messagePanel().contains("Success"), qPrintable(w.messagePanel() + " // " + w.Memo1->toPlainText().right(800)));
        clock.start();
        QueuePlatformClose(w.windowHandle());
      }
      QTRY_VERIFY2_WITH_TIMEOUT(!w.isVisible() && groupGone(group),
                                qPrintable(QString("run %1: still open after %2 ms; terminal: %3")
                                               .arg(run).arg(clock.elapsed()).arg(w.Memo1->toPlainText().right(800))),
                                20000);
      times << clock.elapsed();
      qInfo("run %d: closed in %lld ms%s", run, times.last(), duringRun ? " (pressed during the retrieval)" : "");
      // nothing asked or shown: a dialog would keep the close box from being answered
      const QStringList shown = f.prompter->questions + f.prompter->messages + f.prompter->dialogTitles;
      QVERIFY2(shown.isEmpty(), qPrintable(QString("run %1: %2").arg(run).arg(shown.join('|'))));
    }
    std::sort(times.begin(), times.end());
    qInfo("close box to window and LibreOffice gone, 20 runs under load: median %lld ms, slowest %lld ms",
          times[times.size() / 2], times.last());
  }
};

QTEST_MAIN(CloseUnderLoad)
#include "tst_close_under_load.moc"
