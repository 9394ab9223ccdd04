#include "app/NeldApplication.h"

#include <exception>

NeldApplication::NeldApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool NeldApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception &e) {
    if (hook_) hook_(receiver, QString::fromUtf8(e.what()));
  } catch (...) {
    if (hook_) hook_(receiver, QStringLiteral("Unknown error"));
  }
  return false;
}
