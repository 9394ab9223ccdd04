// Placeholders until the spreadsheet link lands.
#include "app/MTD.h"

#include <QDragEnterEvent>
#include <QDropEvent>

void TForm2::Excel_Read_Settings() {}
void TForm2::OO_Read_Settings() {}
void TForm2::Excel_Read_Return() {}
void TForm2::OO_Read_Return() {}
void TForm2::Excel_Confirmation() {}
void TForm2::oo_Confirmation() {}
void TForm2::Excel_Export() {}
void TForm2::OO_Export() {}
int TForm2::Excel_Close() { return 1; }
int TForm2::oo_Close() { return 1; }
int TForm2::Excel_Drag(const QString &) { return 0; }
int TForm2::oo_Drag(const QString &) { return 0; }
void TForm2::WMDropFiles(const QStringList &) {}
void TForm2::Import_sbClick() {}
void TForm2::Export_sbClick() {}
void TForm2::dragEnterEvent(QDragEnterEvent *event) { QMainWindow::dragEnterEvent(event); }
void TForm2::dropEvent(QDropEvent *event) { QMainWindow::dropEvent(event); }
