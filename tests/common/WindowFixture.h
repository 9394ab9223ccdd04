// A main window for tests: scripted dialogs, a settings file of its own, optionally a fixed clock.
#pragma once
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "ScriptedPrompter.h"
#include "app/api/LoginWindow.h"
#include "app/MTD.h"
#include "app/Splash.h"

// A splash screen that records what it was asked to show.
struct RecordingSplash : Splash {
  QStringList events; // "show", each list item, "close"
  void show() override { events << "show"; }
  void addItems(const QStringList &html) override { events << html; }
  void close() override { events << "close"; }
};

// The window's clock in tests: the fixed or system clock, or for a moment another time.
struct FixtureClock : Clock {
  std::shared_ptr<Clock> inner;
  std::optional<QDateTime> moment;
  QDateTime now() const override { return moment ? *moment : inner->now(); }
};

struct WindowFixture {
  QTemporaryDir dir;
  std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
  std::shared_ptr<FixedClock> clock;
  std::shared_ptr<Settings> settings;
  std::unique_ptr<TForm2> window;
  std::shared_ptr<RecordingSplash> splash = std::make_shared<RecordingSplash>();
  QList<QUrl> openedUrls;  // links handed to the desktop (browser, mail program); none is opened
  bool openUrlSucceeds = true;
  std::shared_ptr<FixtureClock> fixtureClock;

  // A moment before the soft-landing cut-off: tests that type figures into the nine boxes start
  // the window then, since from the cut-off on the boxes take no typing.
  static QDateTime beforeSoftLanding() { return QDateTime(QDate(2020, 3, 31), QTime(12, 0)); }

  // settingsSetup runs before the window is created, to put values into the settings file.
  explicit WindowFixture(QStringList args = {}, std::function<void(Settings &)> settingsSetup = {},
                         QDateTime now = QDateTime(), std::shared_ptr<LoginWindow> loginWindow = {}) {
    settings = std::make_shared<Settings>(dir.filePath("NELD.ini"));
    // Each window's sign-in return address on a port of its own, so windows of tests running side
    // by side do not find the port taken.
    {
      QTcpServer probe;
      probe.listen(QHostAddress::LocalHost, 0);
      settings->setValue("oauth", "redirect_uri", QStringLiteral("http://localhost:%1").arg(probe.serverPort()));
    }
    // Each window keeps its filing journal in its own folder, never in the user's.
    settings->setValue("journal", "file", dir.filePath("filing-journal.jsonl"));
    // Tokens and secrets go to a file of this window's own, never to the user's keyring.
    settings->setValue("keyring", "backend", "file");
    settings->setValue("keyring", "file", dir.filePath("secrets"));
    if (settingsSetup) settingsSetup(*settings);
    auto c = std::make_shared<FixtureClock>();
    if (now.isValid()) {
      clock = std::make_shared<FixedClock>(now);
      c->inner = clock;
    } else {
      c->inner = std::make_shared<Clock>();
    }
    fixtureClock = c;
    FormEnvironment env;
    env.arguments = args;
    env.prompter = prompter;
    env.clock = c;
    env.settings = settings;
    env.loginWindow = std::move(loginWindow);
    env.splash = splash;
    env.openUrl = [this](const QUrl &u) {
      openedUrls << u;
      return openUrlSucceeds;
    };
    window = std::make_unique<TForm2>(std::move(env));
  }
  // Builds the window, runs the start-up sequence and shows it (offscreen in tests).
  TForm2 &start() {
    window->FormCreate();
    window->show();
    window->FormActivate();
    return *window;
  }
  // The start-up sequence run before the soft-landing cut-off, so that the nine boxes take typed
  // figures; afterwards the clock reads as before (fixed or the system's).
  TForm2 &startForTyping() {
    fixtureClock->moment = beforeSoftLanding();
    TForm2 &w = start();
    fixtureClock->moment.reset();
    return w;
  }
  TForm2 *operator->() { return window.get(); }
  // Selects a tab as the user does (runs the tab rules).
  void userSelectsTab(int index) {
    window->PageControl1->setCurrentIndex(index);
  }
};
