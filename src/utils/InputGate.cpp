#include "utils/InputGate.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
std::function<bool(QObject *)> &allowedReceiver() {
  static std::function<bool(QObject *)> f;
  return f;
}
std::function<void(QObject *, QEvent *)> &droppedHook() {
  static std::function<void(QObject *, QEvent *)> f;
  return f;
}
} // namespace

InputGate::InputGate() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

InputGate::~InputGate() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void InputGate::setAllowed(std::function<bool(QObject *)> allowed) { allowedReceiver() = std::move(allowed); }
void InputGate::setOnDropped(std::function<void(QObject *, QEvent *)> dropped) { droppedHook() = std::move(dropped); }

bool InputGate::isInput(int type) {
  switch (type) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::Wheel:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::Shortcut:
  case QEvent::ContextMenu:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TouchEnd:
  case QEvent::DragEnter:
  case QEvent::DragMove:
  case QEvent::Drop:
    return true;
  default:
    return false;
  }
}

bool InputGate::eventFilter(QObject *watched, QEvent *event) {
  if (!isInput(event->type())) return false;
  // Window-level events are passed on to the widget under the pointer or with the focus; the
  // decision is taken there. A shortcut goes to its action, so it is dropped wherever it goes.
  if (event->type() != QEvent::Shortcut && !watched->isWidgetType()) return false;
  const auto &allowed = allowedReceiver();
  if (allowed && allowed(watched)) return false;
  if (const auto &dropped = droppedHook()) dropped(watched, event);
  return true;
}
