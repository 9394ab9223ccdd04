// What makes the window a good desktop citizen: context menus from the keyboard, read-only boxes
// that stay readable in every theme, the window's size and place kept per screen, pages that
// scroll on small screens, and workbooks handed to the program by the desktop ("Open With").
#pragma once
#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;
class QScrollArea;
class TForm2;

namespace desktop {
// Shift+F10 and the Menu key open the context menu of the focused control (a tree's at its
// current row, the terminal's at the cursor), as the right mouse button does.
void installKeyboardMenus(QWidget *window);
// Read-only and disabled boxes get the theme's normal text colour on a background apart from
// the editable boxes', so their contents keep the contrast of ordinary text (light and dark).
void keepReadOnlyReadable(QWidget *window);
// The contrast ratio (1..21) of two colours as WCAG defines it.
double contrastRatio(const QColor &a, const QColor &b);
// A page in a scroll area, so a small or scaled screen scrolls it rather than cutting it.
QScrollArea *scrollable(QWidget *page);

// The window's size and place, kept per screen in `stateFile`. restore puts it back only where the
// screen it was on is present and it fits there whole; otherwise the window is sized to fit the
// primary screen and centred on it.
void restoreWindowPlace(QWidget *window, const QString &stateFile);
void saveWindowPlace(const QWidget *window, const QString &stateFile);
QString windowStateFile(const QString &settingsFile);

// The command line's file arguments (anything not a switch), in order.
QStringList givenFiles(const QStringList &arguments);
// Reads the first given workbook as if it were dropped on the User Settings tab.
void openGivenFiles(TForm2 &w, const QStringList &files);
} // namespace desktop
