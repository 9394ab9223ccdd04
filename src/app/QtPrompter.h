#pragma once
#include <QPointer>
#include <QWidget>

#include "utils/Prompter.h"

// Message boxes and file dialogs of the desktop, parented to the main window.
class QtPrompter : public Prompter {
public:
  explicit QtPrompter(QWidget *parent = nullptr) : parent_(parent) {}
  void setParent(QWidget *parent) { parent_ = parent; }
  void message(const QString &text) override;
  Answer ask(const QString &text, Buttons buttons) override;
  QString openFile(const QString &title, const QString &filter) override;
  QString saveFile(const QString &title, const QString &filter, const QString &defaultSuffix,
                   const QString &suggested = QString()) override;
  // The window a box speaks for: the open dialog of the program, else the main window.
  QWidget *owner() const;
  int exec(QDialog &dialog) override;

private:
  QPointer<QWidget> parent_;
};
