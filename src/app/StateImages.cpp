#include "app/StateImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTreeWidgetItem>

namespace {
QIcon draw(int index) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (index == 2) { // fulfilled: green disc with a white tick
    p.setBrush(QColor(46, 139, 87));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 14, 14);
    QPen pen(Qt::white, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    QPainterPath tick;
    tick.moveTo(4.5, 8.5);
    tick.lineTo(7, 11);
    tick.lineTo(11.5, 5);
    p.drawPath(tick);
  } else if (index == 4) { // open: amber disc with a white clock hand
    p.setBrush(QColor(230, 145, 20));
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 14, 14);
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
  }
  return QIcon(pm);
}
} // namespace

QIcon StateImage(int index) {
  static const QIcon fulfilled = draw(2);
  static const QIcon open = draw(4);
  if (index == 2) return fulfilled;
  if (index == 4) return open;
  return QIcon();
}

void SetStateImage(QTreeWidgetItem *item, int index) {
  if (!item) return;
  item->setData(0, kStateImageRole, index);
  item->setIcon(0, StateImage(index));
}

int StateImageOf(const QTreeWidgetItem *item) {
  const QVariant v = item ? item->data(0, kStateImageRole) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}
