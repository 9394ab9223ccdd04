// The terminal pane, its menu, saving it, and the application-wide error hook.
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextBlock>
#include <stdexcept>

#include "app/MTD.h"
#include "utils/utils.h"

void TForm2::Clear1Click() { Memo1->clear(); }

void TForm2::Copy1Click() {
  // Nothing selected: the clipboard keeps what it had.
  if (Memo1->textCursor().hasSelection()) Memo1->copy();
}

void TForm2::CopyAll1Click() {
  Memo1->selectAll();
  Memo1->copy();
}

void TForm2::Save_sbClick() {
  diag("Button Press - $005", "06 - save button");
  QString path = prompter().saveFile("Save Terminal", "Save Terminal (*.txt)", "txt");
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += ".txt";
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error(("Cannot save the terminal to " + path + ": " + f.errorString()).toStdString());
  QByteArray out;
  for (QTextBlock b = Memo1->document()->begin(); b.isValid(); b = b.next()) out += b.text().toLocal8Bit() + "\r\n";
  // The write is buffered: a full disk shows only at the flush and the close.
  if (f.write(out) != out.size() || !f.flush())
    throw std::runtime_error(("Cannot save the terminal to " + path + ": " + f.errorString()).toStdString());
  f.close();
  if (f.error() != QFileDevice::NoError)
    throw std::runtime_error(("Cannot save the terminal to " + path + ": " + f.errorString()).toStdString());
}

void TForm2::ApplicationEvents1Exception(QObject *, const QString &message) {
  addLine(QString());
  addLine("******************* Application Error ***************************");
  addLine(QStringLiteral("%1 : %2").arg(DateTimeText(), message));
  addLine("*****************************************************************");
  addLine(QString());
  if (!Debug) return;
  try {
    WriteDiagLog("ApplicationEvents1Exception - $00400 - " + message);
  } catch (const std::exception &) {
    // The log itself is failing; the terminal already holds the error.
  }
}
