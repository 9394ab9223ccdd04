// A main window for tests: scripted dialogs, a settings file of its own, optionally a fixed clock.
#pragma once
#include <QTemporaryDir>
#include <memory>

#include "ScriptedPrompter.h"
#include "api/LoginWindow.h"
#include "app/MTD.h"

struct WindowFixture {
  QTemporaryDir dir;
  std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
  std::shared_ptr<FixedClock> clock;
  std::shared_ptr<Settings> settings;
  std::unique_ptr<TForm2> window;

  // settingsSetup runs before the window is created, to put values into the settings file.
  explicit WindowFixture(QStringList args = {}, std::function<void(Settings &)> settingsSetup = {},
                         QDateTime now = QDateTime(), std::shared_ptr<LoginWindow> loginWindow = {}) {
    settings = std::make_shared<Settings>(dir.filePath("NELD.ini"));
    // Tokens and secrets go to a file of this window's own, never to the user's keyring.
    settings->setValue("keyring", "backend", "file");
    settings->setValue("keyring", "file", dir.filePath("secrets"));
    if (settingsSetup) settingsSetup(*settings);
    std::shared_ptr<Clock> c;
    if (now.isValid()) {
      clock = std::make_shared<FixedClock>(now);
      c = clock;
    } else {
      c = std::make_shared<Clock>();
    }
    window = std::make_unique<TForm2>(FormEnvironment{args, prompter, c, settings, std::move(loginWindow)});
  }
  // Builds the window, runs the start-up sequence and shows it (offscreen in tests).
  TForm2 &start() {
    window->FormCreate();
    window->show();
    window->FormActivate();
    return *window;
  }
  TForm2 *operator->() { return window.get(); }
  // Selects a tab as the user does (runs the tab rules).
  void userSelectsTab(int index) {
    window->PageControl1->setCurrentIndex(index);
  }
};
