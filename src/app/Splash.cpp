#include "app/Splash.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPointer>
#include <QSplashScreen>
#include <QTextDocument>
#include <QTimer>

namespace {

class SplashScreen : public QSplashScreen {
public:
  SplashScreen(QString name, QString version) : name_(std::move(name)), version_(std::move(version)) {
    QPixmap pm(640, 300);
    pm.fill(QColor(0xf4, 0xf6, 0xf8));
    QPainter frame(&pm);
    frame.setPen(QColor(0x99, 0x99, 0x99));
    frame.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    setPixmap(pm);
    setObjectName("AdvSmoothSplashScreen1");
  }
  QStringList items;
  int progress = 0;

protected:
  void drawContents(QPainter *p) override {
    QFont title(QStringLiteral("Tahoma"));
    title.setPixelSize(19);
    title.setBold(true);
    p->setFont(title);
    p->setPen(Qt::black);
    p->drawText(QRect(20, 16, 600, 30), Qt::AlignLeft | Qt::AlignVCenter, name_);
    QFont plain = title;
    plain.setBold(false);
    p->setFont(plain);
    p->drawText(QRect(80, 46, 540, 30), Qt::AlignLeft | Qt::AlignVCenter, version_);
    // progress bar, "%.0f%%" of 100 in steps of 10
    const QRect bar(20, 80, 600, 12);
    p->setPen(QColor(0x99, 0x99, 0x99));
    p->drawRect(bar);
    p->fillRect(QRect(bar.x() + 1, bar.y() + 1, (bar.width() - 1) * progress / 100, bar.height() - 1), QColor(0x2a, 0x6f, 0xb5));
    QFont small(QStringLiteral("Tahoma"));
    small.setPixelSize(11);
    p->setFont(small);
    p->setPen(Qt::black);
    p->drawText(bar, Qt::AlignCenter, QString::asprintf("%.0f%%", double(progress)));
    QTextDocument doc;
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPixelSize(16);
    doc.setDefaultFont(listFont);
    doc.setTextWidth(600);
    doc.setHtml(items.join(QStringLiteral("<br>")));
    p->save();
    p->translate(20, 100);
    doc.drawContents(p, QRectF(0, 0, 600, 190));
    p->restore();
  }

private:
  QString name_, version_;
};

class QtSplash : public Splash {
public:
  QtSplash(const QString &name, const QString &version, int timeoutMs) : screen_(new SplashScreen(name, version)) {
    QTimer::singleShot(timeoutMs, screen_.data(), [s = screen_] { if (s) s->close(); });
  }
  ~QtSplash() override { delete screen_.data(); }
  void show() override {
    if (!screen_) return;
    screen_->show();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void addItems(const QStringList &html) override {
    if (!screen_) return;
    screen_->items << html;
    screen_->progress = qMin(100, screen_->progress + 10 * int(html.size()));
    screen_->repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void close() override {
    if (screen_) screen_->close();
  }

private:
  QPointer<SplashScreen> screen_;
};

} // namespace

std::unique_ptr<Splash> makeQtSplash(const QString &name, const QString &version, int timeoutMs) {
  return std::make_unique<QtSplash>(name, version, timeoutMs);
}
