#pragma once
#include <QString>

class QDialog;

// Everything that waits on a person: message boxes, questions, file dialogs and modal dialogs.
// The program uses the widget implementation; tests queue answers and read back what was shown.
class Prompter {
public:
  enum class Buttons { Ok, YesCancel, YesNo };
  enum class Answer { Ok, Yes, No, Cancel };
  virtual ~Prompter() = default;
  // A plain message box with an OK button.
  virtual void message(const QString &text) = 0;
  virtual Answer ask(const QString &text, Buttons buttons) = 0;
  // Open dialog for an existing file; empty when cancelled.
  virtual QString openFile(const QString &title, const QString &filter) = 0;
  // Save dialog that asks before overwriting; empty when cancelled. defaultSuffix is added to a bare name.
  // `suggested`: the folder and name the dialog opens on (empty: the toolkit's choice).
  virtual QString saveFile(const QString &title, const QString &filter, const QString &defaultSuffix,
                           const QString &suggested = QString()) = 0;
  // Shows a modal dialog and returns its result code (QDialog::Accepted / Rejected).
  virtual int exec(QDialog &dialog) = 0;
};
