#pragma once
#include <QDateTime>

// Where "now" comes from. Tests fix it; the program reads the system clock.
class Clock {
public:
  virtual ~Clock() = default;
  virtual QDateTime now() const { return QDateTime::currentDateTime(); }
  QDate today() const { return now().date(); }
};

class FixedClock : public Clock {
public:
  explicit FixedClock(QDateTime t) : t_(std::move(t)) {}
  QDateTime now() const override { return t_; }
  void set(const QDateTime &t) { t_ = t; }

private:
  QDateTime t_;
};
