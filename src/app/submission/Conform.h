// The declaration the user must accept before a return is filed.
#pragma once
#include <QDialog>
#include <array>

#include "submission/core/Money.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TForm2;

class TForm1 : public QDialog {
  Q_OBJECT
public:
  // Shows `figures`, the figures being declared; nothing in the dialog can change them.
  TForm1(TForm2 *owner, const money::ReturnFigures &figures);

  void FormShow();
  void ConfirmCBClick();
  void SubmitPBClick();
  void BitBtn2Click();

  std::array<QLineEdit *, 9> Figure{}; // object names "Figure1".."Figure9"
  QPlainTextEdit *Declaration = nullptr;
  QCheckBox *ConfirmCB = nullptr;
  QPushButton *SubmitPB = nullptr;
  QPushButton *BitBtn2 = nullptr;

protected:
  void showEvent(QShowEvent *event) override;

private:
  TForm2 *owner_;
  money::ReturnFigures figures_;
};
