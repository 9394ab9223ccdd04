// Start-up and idle memory of the program's window against a bare Qt window.
//   bench_window neld|bare [idle-ms]
// Builds the window, shows it offscreen and quits as soon as it is exposed, or idle-ms later
// (the resident memory of the idle program). The settings file is NELD_SETTINGS; scripts/bench
// points every address in it at the loopback.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "app/MTD.h"
#include "app/NeldApplication.h"
#include "app/QtPrompter.h"

namespace {

// Six tabs with the trees, the nine boxes, the settings fields, the terminal, a toolbar and a
// three-panel status bar: the kinds and numbers of widgets the program's window holds.
std::unique_ptr<QMainWindow> bareWindow() {
  auto w = std::make_unique<QMainWindow>();
  auto *bar = w->addToolBar(QStringLiteral("Tools"));
  for (int i = 0; i < 12; ++i) bar->addAction(QStringLiteral("Action %1").arg(i));
  auto *tabs = new QTabWidget;
  const char *names[] = {"Retrieval ", "Submit VAT Return", "View VAT Return", "User Settings", "Terminal",
                         "Gov-Test-Scenario "};
  for (const char *name : names) {
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    tabs->addTab(page, QString::fromLatin1(name));
    if (tabs->count() == 1) {
      form->addRow(QStringLiteral("From"), new QDateEdit);
      form->addRow(QStringLiteral("To"), new QDateEdit);
      for (int t = 0; t < 3; ++t) form->addRow(new QTreeWidget);
    } else if (tabs->count() <= 3) {
      for (int b = 1; b <= 9; ++b) form->addRow(QStringLiteral("Box %1").arg(b), new QLineEdit);
      form->addRow(new QPushButton(QStringLiteral("Submit Return")));
    } else if (tabs->count() == 4) {
      for (int f = 0; f < 12; ++f) form->addRow(QStringLiteral("Field %1").arg(f), new QLineEdit);
    } else if (tabs->count() == 5) {
      form->addRow(new QPlainTextEdit);
    } else {
      form->addRow(QStringLiteral("Scenario"), new QComboBox);
    }
  }
  w->setCentralWidget(tabs);
  for (int p = 0; p < 3; ++p) w->statusBar()->addWidget(new QLabel(QStringLiteral("panel")));
  w->resize(1000, 700);
  return w;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_window neld|bare [idle-ms]\n");
    return 2;
  }
  const bool neld = QByteArray(argv[1]) == "neld";
  const int idleMs = argc > 2 ? QByteArray(argv[2]).toInt() : 0;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  NeldApplication app(argc, argv);
  app.setApplicationName("NELD");
  app.setOrganizationName("NELD");

  std::unique_ptr<TForm2> form;
  std::unique_ptr<QMainWindow> bare;
  QWidget *shown = nullptr;
  if (neld) {
    auto prompter = std::make_shared<QtPrompter>();
    FormEnvironment env;
    env.prompter = prompter;
    env.clock = std::make_shared<Clock>();
    env.settings = std::make_shared<Settings>();
    form = std::make_unique<TForm2>(env);
    form->FormCreate();
    form->show();
    form->FormActivate();
    shown = form.get();
  } else {
    bare = bareWindow();
    bare->show();
    shown = bare.get();
  }
  // Quits on the first expose of the window (or idle-ms after it).
  struct ExposeWatch : QObject {
    QWindow *target;
    int idleMs;
    bool seen = false;
    ExposeWatch(QWindow *t, int idle) : target(t), idleMs(idle) {}
    bool eventFilter(QObject *o, QEvent *e) override {
      if (!seen && o == target && e->type() == QEvent::Expose && target->isExposed()) {
        seen = true;
        QTimer::singleShot(idleMs, qApp, &QCoreApplication::quit);
      }
      return false;
    }
  } watch(shown->windowHandle(), idleMs);
  if (shown->windowHandle()->isExposed())
    QTimer::singleShot(idleMs, &app, &QCoreApplication::quit);
  else
    shown->windowHandle()->installEventFilter(&watch);
  // Bounded: a window that is never exposed ends the run with an error.
  QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
  return app.exec();
}
