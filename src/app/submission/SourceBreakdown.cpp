#include "app/submission/SourceBreakdown.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "utils/Prompter.h"

QPushButton *BreakdownButton(QWidget *parent, const FiguresSource &source, Prompter &prompter) {
  if (source.details.isEmpty()) return nullptr;
  auto *button = new QPushButton(QStringLiteral("Breakdown…"), parent);
  button->setObjectName("BreakdownPB");
  button->setAccessibleName(QStringLiteral("Breakdown of the figures"));
  button->setToolTip(QStringLiteral("Which accounts made each box, with their totals and splits"));
  const QString about = source.describe();
  const QStringList lines = source.details;
  QObject::connect(button, &QPushButton::clicked, parent, [parent, about, lines, &prompter] {
    QDialog dialog(parent);
    dialog.setObjectName("BreakdownDialog");
    dialog.setWindowTitle(QStringLiteral("Breakdown of the Figures"));
    dialog.resize(760, 520);
    auto *label = new QLabel(QStringLiteral("The figures from %1:").arg(about), &dialog);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    auto *text = new QPlainTextEdit(&dialog);
    text->setObjectName("BreakdownText");
    text->setAccessibleName(QStringLiteral("Breakdown"));
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(lines.join('\n'));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->button(QDialogButtonBox::Close)->setObjectName("BreakdownClosePB");
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    prompter.exec(dialog);
  });
  return button;
}
