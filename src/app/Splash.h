// The start-up splash screen: program name and version, a list of HTML lines and a progress bar.
#pragma once
#include <QStringList>
#include <memory>

class Splash {
public:
  virtual ~Splash() = default;
  virtual void show() = 0;
  // One group of list items (added between a begin and an end of an update), then a refresh.
  virtual void addItems(const QStringList &html) = 0;
  virtual void close() = 0;
};

// The real one, a QSplashScreen that closes by itself after `timeoutMs` if nobody closes it.
std::unique_ptr<Splash> makeQtSplash(const QString &name, const QString &version, int timeoutMs = 30000);
