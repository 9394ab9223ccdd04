#pragma once
#include <QIcon>

class QTreeWidgetItem;

// The window's state images for tree nodes: 2 = fulfilled / settled, 4 = open / outstanding.
constexpr int kStateImageRole = Qt::UserRole + 1;
QIcon StateImage(int index);
void SetStateImage(QTreeWidgetItem *item, int index); // -1 removes the image
int StateImageOf(const QTreeWidgetItem *item);        // -1 when none
