// Input put into the window-system queue, as the platform delivers a real click: it waits its
// turn like any user input, instead of being handed to the widget at once as QTest's helpers do.
// The declaration mirrors the entry point Qt's platform plugins use (exported by QtGui).
#pragma once
#include <QEvent>
#include <QPointF>
#include <QWindow>

class QWindowSystemInterface {
public:
  class AsynchronousDelivery;
  template <typename Delivery>
  static bool handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global, Qt::MouseButtons state,
                               Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods,
                               Qt::MouseEventSource source);
  template <typename Delivery> static bool handleCloseEvent(QWindow *window);
  template <typename Delivery>
  static bool handleKeyEvent(QWindow *window, QEvent::Type t, int k, Qt::KeyboardModifiers mods, const QString &text,
                             bool autorep, ushort count);
};

// Queues a key press and release for the window (the focused control in it takes them, and the
// window's shortcuts see them first, as with a real keyboard).
inline void QueuePlatformKey(QWindow *window, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                             const QString &text = QString()) {
  using Async = QWindowSystemInterface::AsynchronousDelivery;
  QWindowSystemInterface::handleKeyEvent<Async>(window, QEvent::KeyPress, key, mods, text, false, 1);
  QWindowSystemInterface::handleKeyEvent<Async>(window, QEvent::KeyRelease, key, mods, text, false, 1);
}

// Queues a click (left unless told) at `local` (window coordinates) of the window; a right click
// brings the context menu as a real one does.
inline void QueuePlatformClick(QWindow *window, const QPointF &local, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF global = window->mapToGlobal(local.toPoint());
  using Async = QWindowSystemInterface::AsynchronousDelivery;
  QWindowSystemInterface::handleMouseEvent<Async>(window, local, global, button, button,
                                                  QEvent::MouseButtonPress, Qt::NoModifier, Qt::MouseEventNotSynthesized);
  QWindowSystemInterface::handleMouseEvent<Async>(window, local, global, Qt::NoButton, button,
                                                  QEvent::MouseButtonRelease, Qt::NoModifier,
                                                  Qt::MouseEventNotSynthesized);
}

// Queues the window system's close request (the close box) for the window.
inline void QueuePlatformClose(QWindow *window) {
  using Async = QWindowSystemInterface::AsynchronousDelivery;
  QWindowSystemInterface::handleCloseEvent<Async>(window);
}
