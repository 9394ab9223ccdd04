#pragma once
#include <QApplication>
#include <functional>

// The application object: every exception that escapes an event handler ends in the error hook
// instead of ending the program.
class NeldApplication : public QApplication {
public:
  using Hook = std::function<void(QObject *sender, const QString &message)>;
  NeldApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
  void setErrorHook(Hook hook) { hook_ = std::move(hook); }

private:
  Hook hook_;
};

// The whole program: the window, its single-instance lock, signals and the session's end.
int NeldMain(int argc, char **argv);
