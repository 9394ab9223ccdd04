// A Prompter for tests: answers come from queues, and every text shown is recorded.
#pragma once
#include <QDialog>
#include <QQueue>
#include <QStringList>
#include <functional>

#include "utils/Prompter.h"

class ScriptedPrompter : public Prompter {
public:
  QStringList messages;      // texts of the plain message boxes, in order
  QStringList questions;     // texts of the questions, in order
  QStringList dialogTitles;  // titles of file dialogs and modal dialogs, in order
  QQueue<Answer> answers;    // answers to questions; Cancel when empty
  QQueue<QString> files;     // answers to file dialogs; empty (cancel) when empty
  // Handlers for modal dialogs: each gets the dialog (already built, not shown) and returns its result.
  QQueue<std::function<int(QDialog &)>> dialogs;

  void message(const QString &text) override { messages << text; }
  Answer ask(const QString &text, Buttons) override {
    questions << text;
    return answers.isEmpty() ? Answer::Cancel : answers.dequeue();
  }
  QString openFile(const QString &title, const QString &) override {
    dialogTitles << title;
    return files.isEmpty() ? QString() : files.dequeue();
  }
  QStringList suggestedFiles; // where each save dialog opened (folder and name)
  QString saveFile(const QString &title, const QString &, const QString &, const QString &suggested) override {
    dialogTitles << title;
    suggestedFiles << suggested;
    return files.isEmpty() ? QString() : files.dequeue();
  }
  int exec(QDialog &dialog) override {
    dialogTitles << dialog.windowTitle();
    return dialogs.isEmpty() ? QDialog::Rejected : dialogs.dequeue()(dialog);
  }
};
