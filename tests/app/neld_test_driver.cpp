// A stand-in for the person at the real program's window: a Qt generic plugin that the test loads
// into the real NELD process (QT_QPA_GENERIC_PLUGINS=neldtestdriver, QT_PLUGIN_PATH), so the test
// can end that process with real signals while it works. NELD_TEST_DRIVER holds the steps, each
// done once the main window is shown: "vrn=NNNNNNNNN" types the VAT number on the User Settings
// tab, "retrieve" presses Retrieve. Each step is told on standard error ("neld-test-driver: ...").
#include <QAction>
#include <QApplication>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
QWidget *mainWindow() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("TForm2") && w->isVisible()) return w;
  return nullptr;
}

void tell(const QString &what) {
  std::fprintf(stderr, "neld-test-driver: %s\n", qPrintable(what));
  std::fflush(stderr);
}

class Driver : public QObject {
public:
  Driver() {
    steps_ = qEnvironmentVariable("NELD_TEST_DRIVER").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    connect(&poll_, &QTimer::timeout, this, [this] {
      QWidget *w = mainWindow();
      if (!w) return;
      poll_.stop();
      // Out of the timer's own call, as a click from the event queue would be.
      QTimer::singleShot(0, w, [w, steps = steps_] {
        for (const QString &step : steps) {
          tell(step);
          if (step.startsWith(QLatin1String("vrn="))) {
            if (auto *vrn = w->findChild<QLineEdit *>(QStringLiteral("Settings_VAT"))) vrn->setText(step.mid(4));
          } else if (step == QLatin1String("retrieve")) {
            if (auto *a = w->findChild<QAction *>(QStringLiteral("Retrieve_sb"))) a->trigger();
          }
        }
        tell(QStringLiteral("done"));
      });
    });
    poll_.start(50);
  }

private:
  QStringList steps_;
  QTimer poll_;
};
} // namespace

class NeldTestDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "neld_test_driver.json")
public:
  QObject *create(const QString &name, const QString &) override {
    return name.compare(QLatin1String("neldtestdriver"), Qt::CaseInsensitive) == 0 ? new Driver : nullptr;
  }
};

#include "neld_test_driver.moc"
