#include "app/QtPrompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

void QtPrompter::message(const QString &text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("NELD"), text, QMessageBox::Ok, parent_);
  box.setTextFormat(Qt::PlainText); // texts can quote outside words (HMRC's, a page's): never markup
  box.exec();
}

Prompter::Answer QtPrompter::ask(const QString &text, Buttons buttons) {
  QMessageBox::StandardButtons b = QMessageBox::Ok;
  if (buttons == Buttons::YesCancel) b = QMessageBox::Yes | QMessageBox::Cancel;
  if (buttons == Buttons::YesNo) b = QMessageBox::Yes | QMessageBox::No;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, b, parent_);
  box.setTextFormat(Qt::PlainText);
  switch (box.exec()) {
  case QMessageBox::Yes: return Answer::Yes;
  case QMessageBox::No: return Answer::No;
  case QMessageBox::Ok: return Answer::Ok;
  default: return Answer::Cancel;
  }
}

QString QtPrompter::openFile(const QString &title, const QString &filter) {
  QFileDialog d(parent_, title, QString(), filter);
  d.setFileMode(QFileDialog::ExistingFile);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().first();
}

QString QtPrompter::saveFile(const QString &title, const QString &filter, const QString &defaultSuffix) {
  QFileDialog d(parent_, title, QString(), filter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setDefaultSuffix(defaultSuffix);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
  return d.selectedFiles().first();
}

int QtPrompter::exec(QDialog &dialog) { return dialog.exec(); }
