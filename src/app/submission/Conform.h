// The declaration the user must accept before a return is filed.
#pragma once
#include <QDialog>
#include <array>

#include "engine/Filing.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TForm2;

class TForm1 : public QDialog {
  Q_OBJECT
public:
  // Shows the filing being declared: whose return it is, for which period, from where, and its
  // figures; nothing in the dialog can change them.
  TForm1(TForm2 *owner, const Filing &filing);

  void FormShow();
  void ConfirmCBClick();
  void SubmitPBClick();
  void BitBtn2Click();

  QLabel *Whose = nullptr;              // business, period, mode and source, above the figures
  std::array<QLineEdit *, 9> Figure{}; // object names "Figure1".."Figure9"
  QPlainTextEdit *Declaration = nullptr;
  QCheckBox *ConfirmCB = nullptr;
  QPushButton *SubmitPB = nullptr;
  QPushButton *BitBtn2 = nullptr;

protected:
  void showEvent(QShowEvent *event) override;

private:
  void fitScreen();
  TForm2 *owner_;
  Filing filing_;
};
