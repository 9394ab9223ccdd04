#include "app/AccessibleNames.h"

#include <QAccessible>
#include <QComboBox>
#include <QPointer>

namespace {

// Qt's own interface of the combo box for everything but its name.
class NamedComboBox : public QAccessibleInterface {
public:
  NamedComboBox(QAccessibleInterface *qt, QComboBox *box) : qt_(qt), qtId_(QAccessible::uniqueId(qt)), box_(box) {}
  ~NamedComboBox() override {
    // Qt's interface is in Qt's cache under an id of its own; it goes with this one.
    if (qtId_ && QAccessible::accessibleInterface(qtId_) == qt_) QAccessible::deleteAccessibleInterface(qtId_);
  }
  bool isValid() const override { return box_ && qt_->isValid(); }
  QObject *object() const override { return qt_->object(); }
  QWindow *window() const override { return qt_->window(); }
  QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    return qt_->relations(match);
  }
  QAccessibleInterface *focusChild() const override { return qt_->focusChild(); }
  QAccessibleInterface *childAt(int x, int y) const override { return qt_->childAt(x, y); }
  QAccessibleInterface *parent() const override { return qt_->parent(); }
  QAccessibleInterface *child(int index) const override { return qt_->child(index); }
  int childCount() const override { return qt_->childCount(); }
  int indexOfChild(const QAccessibleInterface *child) const override { return qt_->indexOfChild(child); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && box_ && !box_->accessibleName().isEmpty()) return box_->accessibleName();
    if (t == QAccessible::Value && box_) return box_->currentText();
    return qt_->text(t);
  }
  void setText(QAccessible::Text t, const QString &text) override { qt_->setText(t, text); }
  QRect rect() const override { return qt_->rect(); }
  QAccessible::Role role() const override { return qt_->role(); }
  QAccessible::State state() const override { return qt_->state(); }
  QColor foregroundColor() const override { return qt_->foregroundColor(); }
  QColor backgroundColor() const override { return qt_->backgroundColor(); }
  void *interface_cast(QAccessible::InterfaceType type) override { return qt_->interface_cast(type); }

private:
  QAccessibleInterface *qt_;
  QAccessible::Id qtId_;
  QPointer<QComboBox> box_;
};

bool askingQt = false;

QAccessibleInterface *factory(const QString &className, QObject *object) {
  if (askingQt || className != QLatin1String("QComboBox")) return nullptr;
  auto *box = qobject_cast<QComboBox *>(object);
  if (!box) return nullptr;
  askingQt = true;
  QAccessibleInterface *qt = QAccessible::queryAccessibleInterface(object);
  askingQt = false;
  return qt ? new NamedComboBox(qt, box) : nullptr;
}

} // namespace

void UseAccessibleNamesOfComboBoxes() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(factory);
}
