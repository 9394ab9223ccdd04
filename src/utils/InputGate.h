// While the program waits on the network it keeps painting, but the user's input is dropped,
// not held back: a click made during a wait must not run a command afterwards. One object may
// be let through (the Stop button of the busy note).
#pragma once
#include <QObject>
#include <functional>

class InputGate : public QObject {
public:
  // Installs itself on the application for its lifetime.
  InputGate();
  ~InputGate() override;
  // Decides which receivers still take input while a gate is up (set once by the window).
  static void setAllowed(std::function<bool(QObject *)> allowed);
  // Told of each input event dropped (set once by the window, which says that it was ignored).
  static void setOnDropped(std::function<void(QObject *, QEvent *)> dropped);
  static bool isInput(int eventType);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};
