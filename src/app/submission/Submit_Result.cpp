#include "app/submission/Submit_Result.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Desktop.h"
#include "app/MTD.h"

TSubmission::TSubmission(TForm2 *owner) : QDialog(owner), owner_(owner) {
  setObjectName("TSubmission");
  setWindowTitle("Submission Successful ");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(604, 396);

  auto *form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight);
  auto field = [&](const char *name, const char *label) {
    auto *e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    // Read-only, not disabled: the receipt is the user's proof of filing and must stay copyable.
    e->setReadOnly(true);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    e->setPalette(p);
    e->setAccessibleName(QString::fromLatin1(label).chopped(1));
    form->addRow(QString::fromLatin1(label), e);
    return e;
  };
  Corr_ID = field("Corr_ID", "Correlation ID:");
  Rec_ID = field("Rec_ID", "Receipt ID:");
  Rec_Date = field("Rec_Date", "Receipt Date:");
  Proc_Date = field("Proc_Date", "Processing Date:");
  Pay = field("Pay", "Payment Indicator:");
  Num = field("Num", "Form Bundle Number:");
  Charge_Ref = field("Charge_Ref", "Charge Reference:");

  BitBtn2 = new QPushButton("Print Return", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setToolTip("Print Copy");
  BitBtn1 = new QPushButton("Close", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setToolTip("Close Submission Dialog");
  // Enter closes the receipt (or prints, when "Print Return" has the keyboard focus).
  BitBtn2->setAutoDefault(true);
  BitBtn1->setAutoDefault(true);
  BitBtn1->setDefault(true);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtn2);
  buttons->addWidget(BitBtn1);

  auto *layout = new QVBoxLayout(this);
  if (owner_->development) {
    // A receipt of the sandbox must never pass for proof of a live filing.
    auto *notice = new QLabel(QStringLiteral("SANDBOX - NOT A LIVE RETURN"), this);
    notice->setObjectName("SandboxNotice");
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("QLabel { background: #c62828; color: white; font-weight: bold; padding: 4px; }"));
    layout->addWidget(notice);
  }
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(buttons);

  connect(BitBtn1, &QPushButton::clicked, this, &TSubmission::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TSubmission::BitBtn2Click);

  // Shown over the main window it belongs to (Qt centres a dialog on its parent).
  FormShow();
  desktop::keepReadOnlyReadable(this);
}

void TSubmission::showEvent(QShowEvent *event) {
  FormShow();
  QDialog::showEvent(event);
}

void TSubmission::FormShow() {
  Corr_ID->setText(owner_->Correlation_ID);
  Rec_ID->setText(owner_->Reciept_ID);
  Rec_Date->setText(owner_->Reciept_Date);
  Proc_Date->setText(owner_->Processing_Date);
  Pay->setText(owner_->Payment_Indicator);
  Num->setText(owner_->Form_Bundle_Number);
  Charge_Ref->setText(owner_->Charge_Reference);
  // The row appears only for a return that carries a charge reference.
  if (auto *form = findChild<QFormLayout *>())
    form->setRowVisible(Charge_Ref, !owner_->Charge_Reference.isEmpty());
}

void TSubmission::BitBtn1Click() { accept(); }

void TSubmission::BitBtn2Click() { owner_->Report_Submission(); }
