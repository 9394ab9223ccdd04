#include "app/Desktop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "app/MTD.h"

namespace desktop {

namespace {
// Where a menu opened from the keyboard appears, in the coordinates the control's own
// customContextMenuRequested uses (the viewport's for views and text areas).
QPoint keyboardMenuPoint(QWidget *w) {
  if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
    QModelIndex i = view->currentIndex();
    if (!i.isValid() && view->model() && view->model()->rowCount() > 0) i = view->model()->index(0, 0);
    const QRect r = i.isValid() ? view->visualRect(i) : QRect();
    return r.isValid() && view->viewport()->rect().intersects(r) ? r.center() : QPoint(8, 8);
  }
  if (auto *text = qobject_cast<QPlainTextEdit *>(w)) return text->cursorRect().center();
  if (auto *text = qobject_cast<QTextEdit *>(w)) return text->cursorRect().center();
  return w->rect().center();
}

QWidget *eventTarget(QWidget *w) {
  if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) return area->viewport();
  return w;
}

void openMenuOf(QWidget *window) {
  QWidget *focus = QApplication::focusWidget();
  if (!focus || focus->window() != window) return;
  // The control itself, or the nearest one around it that has a menu.
  QWidget *w = focus;
  while (w && w != window && (w->contextMenuPolicy() == Qt::NoContextMenu || w->contextMenuPolicy() == Qt::PreventContextMenu))
    w = w->parentWidget();
  if (!w || w == window) return;
  const QPoint pos = keyboardMenuPoint(w);
  if (w->contextMenuPolicy() == Qt::CustomContextMenu) {
    emit w->customContextMenuRequested(pos);
    return;
  }
  QWidget *target = eventTarget(w);
  QContextMenuEvent e(QContextMenuEvent::Keyboard, pos, target->mapToGlobal(pos));
  QCoreApplication::sendEvent(target, &e);
}

// WCAG relative luminance.
double luminance(const QColor &c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// Once, after the first show: the frame included, the window is made to fit its screen.
class FitOnShow : public QObject {
public:
  explicit FitOnShow(QWidget *w) : QObject(w), w_(w) {}
  bool eventFilter(QObject *o, QEvent *e) override {
    if (o == w_ && e->type() == QEvent::Show) {
      w_->removeEventFilter(this);
      QTimer::singleShot(0, w_, [w = w_] { fit(w); });
      deleteLater();
    }
    return false;
  }
  static void fit(QWidget *w) {
    const QScreen *s = w->screen();
    if (!s || w->isMaximized() || w->isFullScreen()) return;
    const QRect r = s->availableGeometry();
    const QRect frame = w->frameGeometry();
    if (r.contains(frame)) return;
    const QSize extra = frame.size() - w->geometry().size();
    const QSize size(std::min(w->width(), r.width() - extra.width()), std::min(w->height(), r.height() - extra.height()));
    w->resize(size);
    const QSize whole = size + extra;
    w->move(r.x() + (r.width() - whole.width()) / 2, r.y() + (r.height() - whole.height()) / 2);
  }

private:
  QWidget *w_;
};

// The window's own state file (next to the settings, not in them: the program writes it freely).
QString screenKey(const QScreen *s) {
  const QRect g = s->geometry();
  QString name = s->name();
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("%1_%2x%3@%4").arg(name).arg(g.width()).arg(g.height()).arg(s->devicePixelRatio());
}
} // namespace

void installKeyboardMenus(QWidget *window) {
  for (const QKeySequence &key : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
    auto *s = new QShortcut(key, window);
    s->setObjectName(QStringLiteral("KeyboardMenu"));
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, window, [window] { openMenuOf(window); });
  }
}

double contrastRatio(const QColor &a, const QColor &b) {
  double la = luminance(a), lb = luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

namespace {
void readable(QLineEdit *e) {
  const QPalette app = QApplication::palette(e);
  const QColor text = app.color(QPalette::Active, QPalette::Text);
  const QColor base = app.color(QPalette::Active, QPalette::Base);
  // The window colour marks a box as not for typing; where it is too close to the text colour
  // (a theme's choice) the editable boxes' background serves.
  QColor shade = app.color(QPalette::Active, QPalette::Window);
  if (contrastRatio(text, shade) < 4.5) shade = base;
  const bool fixed = e->isReadOnly() || !e->isEnabled();
  QPalette p = app;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::Text, text);
    p.setColor(g, QPalette::Base, fixed ? shade : base);
  }
  e->setPalette(p);
}

// Follows the boxes as they become read-only or disabled, and the theme as it changes.
class ReadableBoxes : public QObject {
public:
  explicit ReadableBoxes(QWidget *window) : QObject(window), window_(window) {}
  void applyAll() {
    for (QLineEdit *e : window_->findChildren<QLineEdit *>()) {
      if (!e->property("neld-readable").toBool()) {
        e->setProperty("neld-readable", true);
        e->installEventFilter(this);
      }
      readable(e);
    }
  }
  bool eventFilter(QObject *o, QEvent *ev) override {
    const auto t = ev->type();
    if (o == window_ && (t == QEvent::ApplicationPaletteChange || t == QEvent::ThemeChange || t == QEvent::StyleChange))
      applyAll();
    else if (t == QEvent::ReadOnlyChange || t == QEvent::EnabledChange)
      if (auto *e = qobject_cast<QLineEdit *>(o)) readable(e);
    return false;
  }

private:
  QWidget *window_;
};
} // namespace

void keepReadOnlyReadable(QWidget *window) {
  auto *keeper = static_cast<ReadableBoxes *>(
      window->findChild<QObject *>(QStringLiteral("ReadableBoxes"), Qt::FindDirectChildrenOnly));
  if (!keeper) {
    keeper = new ReadableBoxes(window);
    keeper->setObjectName(QStringLiteral("ReadableBoxes"));
    window->installEventFilter(keeper);
  }
  keeper->applyAll();
}

QScrollArea *scrollable(QWidget *page) {
  auto *area = new QScrollArea;
  area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(page);
  area->setFocusPolicy(Qt::NoFocus);
  return area;
}

QString windowStateFile(const QString &settingsFile) {
  return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("window-state.ini"));
}

void saveWindowPlace(const QWidget *window, const QString &stateFile) {
  const QScreen *s = window->screen();
  if (!s || window->isMinimized()) return;
  QSettings st(stateFile, QSettings::IniFormat);
  const QString key = screenKey(s);
  // The normal place even when maximized, so that un-maximizing after a restart goes there.
  st.setValue(QStringLiteral("screens/%1/geometry").arg(key), window->isMaximized() ? window->normalGeometry() : window->geometry());
  st.setValue(QStringLiteral("screens/%1/maximized").arg(key), window->isMaximized());
  st.setValue(QStringLiteral("screens/last"), key);
}

void restoreWindowPlace(QWidget *window, const QString &stateFile) {
  QSettings st(stateFile, QSettings::IniFormat);
  const QString last = st.value(QStringLiteral("screens/last")).toString();
  for (QScreen *s : QGuiApplication::screens()) {
    if (last.isEmpty() || screenKey(s) != last) continue;
    const QRect g = st.value(QStringLiteral("screens/%1/geometry").arg(last)).toRect();
    if (g.isValid() && s->availableGeometry().contains(g)) {
      window->setGeometry(g);
      if (st.value(QStringLiteral("screens/%1/maximized").arg(last)).toBool())
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
      return;
    }
    break; // not whole on that screen any more: the default place below
  }
  const QScreen *s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect r = s->availableGeometry();
  // The designed size, or the screen's room when that is smaller (a small or scaled screen).
  const QSize size(std::min(window->width(), r.width()), std::min(window->height(), r.height()));
  window->setGeometry(QRect(QPoint(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2), size));
  // The window frame is known only once the window is shown: then the whole of it, frame
  // included, is fitted into the screen and centred.
  window->installEventFilter(new FitOnShow(window));
}

QStringList givenFiles(const QStringList &arguments) {
  QStringList out;
  for (const QString &a : arguments)
    if (!a.isEmpty() && !a.startsWith(QLatin1Char('-'))) out << a;
  return out;
}

void openGivenFiles(TForm2 &w, const QStringList &files) {
  if (files.isEmpty()) return;
  const QString path = QFileInfo(files.first()).absoluteFilePath();
  if (!QFileInfo(path).isFile()) {
    const QString text = QStringLiteral("NELD was asked to open %1, which is not a file it can read.").arg(files.first());
    w.addLine(text);
    w.prompter().message(text);
    return;
  }
  if (files.size() > 1)
    w.addLine(QStringLiteral("NELD reads one workbook at a time; %1 is read, the others are left alone.").arg(path));
  // As a workbook dropped on the User Settings tab: its business details and sign-in are read.
  w.PageControl1->setCurrentIndex(3);
  w.WMDropFiles({path});
}

} // namespace desktop
