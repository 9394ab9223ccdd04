#include "app/QtPrompter.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

QWidget *QtPrompter::owner() const {
  // A dialog of the program that is open (the update manager, the receipt, a preview) is the
  // window a message speaks for: the box goes above it, never behind it where it cannot be seen
  // while the dialog holds the keyboard and mouse.
  QWidget *modal = QApplication::activeModalWidget();
  if (modal && modal->isVisible()) return modal;
  return parent_;
}

void QtPrompter::message(const QString &text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("NELD"), text, QMessageBox::Ok, owner());
  box.setObjectName(QStringLiteral("NeldMessage"));
  box.setTextFormat(Qt::PlainText); // texts can quote outside words (HMRC's, a page's): never markup
  box.exec();
}

Prompter::Answer QtPrompter::ask(const QString &text, Buttons buttons) {
  QMessageBox::StandardButtons b = QMessageBox::Ok;
  if (buttons == Buttons::YesCancel) b = QMessageBox::Yes | QMessageBox::Cancel;
  if (buttons == Buttons::YesNo) b = QMessageBox::Yes | QMessageBox::No;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, b, owner());
  box.setObjectName(QStringLiteral("NeldQuestion"));
  box.setTextFormat(Qt::PlainText);
  switch (box.exec()) {
  case QMessageBox::Yes: return Answer::Yes;
  case QMessageBox::No: return Answer::No;
  case QMessageBox::Ok: return Answer::Ok;
  default: return Answer::Cancel;
  }
}

QString QtPrompter::openFile(const QString &title, const QString &filter) {
  QFileDialog d(owner(), title, QString(), filter);
  d.setFileMode(QFileDialog::ExistingFile);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().first();
}

QString QtPrompter::saveFile(const QString &title, const QString &filter, const QString &defaultSuffix,
                             const QString &suggested) {
  // `suggested` is a full path (folder and name) or a bare name.
  QFileDialog d(owner(), title, suggested, filter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setDefaultSuffix(defaultSuffix);
  if (!suggested.isEmpty()) d.selectFile(suggested);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().first();
}

int QtPrompter::exec(QDialog &dialog) { return dialog.exec(); }
