#include "app/AskAuthorisation.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "utils/utils.h"

namespace {
QPushButton *button(QWidget *parent, const char *name, const QString &text, const QString &hint) {
  auto *b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAccessibleName(QString(text).remove(QLatin1Char('&')));
  b->setToolTip(hint);
  b->setAutoDefault(false);
  return b;
}
} // namespace

AskAuthorisation::AskAuthorisation(QWidget *parent, const QString &vrn, Send send)
    : QDialog(parent), send_(std::move(send)) {
  setObjectName("AskAuthorisation");
  setWindowTitle(QStringLiteral("Ask for Authorisation"));

  ClientVrn = new QLineEdit(vrn, this);
  ClientVrn->setObjectName("ClientVrn");
  ClientVrn->setAccessibleName(QStringLiteral("Client's VAT number"));
  RegistrationDate = new QLineEdit(this);
  RegistrationDate->setObjectName("RegistrationDate");
  RegistrationDate->setAccessibleName(QStringLiteral("VAT registration date"));
  RegistrationDate->setPlaceholderText(QStringLiteral("dd-mm-yyyy"));
  RegistrationDate->setToolTip(QStringLiteral("The effective date of registration on the client's VAT registration certificate"));
  ClientType = new QComboBox(this);
  ClientType->setObjectName("ClientType");
  ClientType->setAccessibleName(QStringLiteral("Client type"));
  ClientType->addItem(QStringLiteral("Business (company or partnership)"), QStringLiteral("business"));
  ClientType->addItem(QStringLiteral("Individual or sole trader"), QStringLiteral("personal"));

  auto *form = new QFormLayout;
  form->addRow(QStringLiteral("Client's &VAT number"), ClientVrn);
  form->addRow(QStringLiteral("VAT &registration date"), RegistrationDate);
  form->addRow(QStringLiteral("Client &type"), ClientType);

  SendRequest = button(this, "SendRequest", QStringLiteral("&Send Request"), QStringLiteral("Ask HMRC to make the request and give the link for the client"));
  SendRequest->setDefault(true);
  AskResult = new QLabel(this);
  AskResult->setObjectName("AskResult");
  AskResult->setAccessibleName(QStringLiteral("Result"));
  AskResult->setWordWrap(true);
  AskResult->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  ClientLink = new QLineEdit(this);
  ClientLink->setObjectName("ClientLink");
  ClientLink->setAccessibleName(QStringLiteral("Link for the client"));
  ClientLink->setReadOnly(true);
  CopyLink = button(this, "CopyLink", QStringLiteral("&Copy"), QStringLiteral("Copy the link, to send it to the client"));
  CopyLink->setEnabled(false);
  CloseAsk = button(this, "CloseAsk", QStringLiteral("Close"), QStringLiteral("Close this window"));

  auto *linkRow = new QHBoxLayout;
  auto *linkLabel = new QLabel(QStringLiteral("&Link for the client"), this);
  linkLabel->setBuddy(ClientLink);
  linkRow->addWidget(linkLabel);
  linkRow->addWidget(ClientLink, 1);
  linkRow->addWidget(CopyLink);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(SendRequest);
  buttons->addStretch(1);
  buttons->addWidget(CloseAsk);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(AskResult);
  layout->addLayout(linkRow);
  resize(620, sizeHint().height());

  connect(SendRequest, &QPushButton::clicked, this, &AskAuthorisation::SendRequestClick);
  connect(CopyLink, &QPushButton::clicked, this, &AskAuthorisation::CopyLinkClick);
  connect(CloseAsk, &QPushButton::clicked, this, &QDialog::accept);
  (vrn.isEmpty() ? ClientVrn : RegistrationDate)->setFocus();
}

QDate AskAuthorisation::readDate(const QString &text) {
  const QString t = text.trimmed();
  for (const char *form : {"dd-MM-yyyy", "dd/MM/yyyy", "yyyy-MM-dd", "d-M-yyyy", "d/M/yyyy"}) {
    const QDate d = QDate::fromString(t, QLatin1String(form));
    if (d.isValid()) return d;
  }
  return {};
}

void AskAuthorisation::SendRequestClick() {
  QString vrn = ClientVrn->text();
  vrn.remove(QRegularExpression(QStringLiteral("\\s")));
  if (vrn.startsWith(QLatin1String("GB"), Qt::CaseInsensitive)) vrn = vrn.mid(2);
  static const QRegularExpression nineDigits(QStringLiteral("^[0-9]{9}$"));
  const QDate date = readDate(RegistrationDate->text());
  QString problem;
  if (!nineDigits.match(vrn).hasMatch())
    problem = QStringLiteral("Enter the client's VAT number: nine digits.");
  else if (!date.isValid())
    problem = QStringLiteral("Enter the client's VAT registration date as dd-mm-yyyy (the effective date of registration on "
                             "the client's VAT registration certificate).");
  else if (date > QDate::currentDate())
    problem = QStringLiteral("The VAT registration date cannot be in the future.");
  if (!problem.isEmpty()) {
    AskResult->setText(problem);
    (problem.contains(QLatin1String("number")) ? ClientVrn : RegistrationDate)->setFocus();
    return;
  }
  ClientVrn->setText(vrn);
  ClientLink->clear();
  CopyLink->setEnabled(false);
  SendRequest->setEnabled(false);
  const InvitationResult r = send_(vrn, date, ClientType->currentData().toString());
  SendRequest->setEnabled(true);
  const Invitation &inv = r.invitation;
  const QString expiry = inv.expiresOn.isEmpty() ? QString()
                                                 : QStringLiteral(" The link expires on %1.").arg(IsoDateToDisplay(inv.expiresOn));
  if ((r.ok() || r.duplicate) && !inv.clientActionUrl.isEmpty()) {
    ClientLink->setText(inv.clientActionUrl);
    CopyLink->setEnabled(true);
    AskResult->setText((r.duplicate ? QStringLiteral("A request to %1 is already waiting for the client's answer (request %2); "
                                                     "send the client its link again.")
                                    : QStringLiteral("HMRC made the request to %1 (request %2). Send the client this link."))
                           .arg(vrn, inv.id) +
                       expiry);
    CopyLink->setFocus();
    return;
  }
  AskResult->setText(AgentAuthorisationFailure(r, vrn));
}

void AskAuthorisation::CopyLinkClick() {
  if (ClientLink->text().isEmpty()) return;
  QApplication::clipboard()->setText(ClientLink->text());
  AskResult->setText(AskResult->text().section(QStringLiteral(" (The link is copied.)"), 0, 0) + QStringLiteral(" (The link is copied.)"));
}
