// The receipt of an accepted return, with the printed copy.
#pragma once
#include <QDialog>
#include <array>

class QLineEdit;
class QPushButton;
class TForm2;

class TSubmission : public QDialog {
  Q_OBJECT
public:
  explicit TSubmission(TForm2 *owner);

  void FormShow();
  void BitBtn1Click();
  void BitBtn2Click();

  QLineEdit *Corr_ID = nullptr, *Rec_ID = nullptr, *Rec_Date = nullptr, *Proc_Date = nullptr, *Pay = nullptr,
            *Num = nullptr;
  QLineEdit *Charge_Ref = nullptr; // shown only when the authority sent a charge reference
  QPushButton *BitBtn1 = nullptr; // Close
  QPushButton *BitBtn2 = nullptr; // Print Return

protected:
  void showEvent(QShowEvent *event) override;

private:
  TForm2 *owner_;
};
