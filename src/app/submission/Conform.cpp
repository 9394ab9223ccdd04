#include "app/submission/Conform.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/Desktop.h"
#include "app/MTD.h"
#include "app/submission/SourceBreakdown.h"
#include "submission/core/ReturnCore.h"


TForm1::TForm1(TForm2 *owner, const Filing &filing) : QDialog(owner), owner_(owner), filing_(filing) {
  setObjectName("TForm1");
  setWindowTitle("Submission Acceptance Declaration");
  // Fixed border, a title but no title-bar buttons: the dialog ends through its own buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(1014, 687);

  Whose = new QLabel(this);
  Whose->setObjectName("Whose");
  Whose->setTextFormat(Qt::PlainText);
  Whose->setWordWrap(true);
  Whose->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Whose->setText(filing.whose().join('\n'));
  Whose->setAccessibleName(QStringLiteral("Whose return"));
  if (filing.sandbox) Whose->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
  QFont bold = Whose->font();
  bold.setBold(true);
  Whose->setFont(bold);

  auto *grid = new QGridLayout;
  grid->setColumnStretch(0, 1);
  for (int i = 0; i < 9; ++i) {
    auto *field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("Figure%1").arg(i + 1));
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(200);
    QPalette p = field->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    field->setPalette(p);
    field->setReadOnly(true); // the declaration shows the figures; it is not a place to change them
    auto *label = new QLabel(QString::fromUtf8(kBoxLabels[i]), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(field);
    field->setAccessibleName(label->text());
    grid->addWidget(label, i, 0);
    grid->addWidget(field, i, 1);
    Figure[i] = field;
  }

  Declaration = new QPlainTextEdit(this);
  Declaration->setObjectName("Declaration");
  Declaration->setPlainText(submission::DeclarationText(filing.agent));
  Declaration->setReadOnly(true);
  Declaration->setEnabled(false);
  // The box takes no input, but the legal text must be read in full and clearly: lines wrap at
  // the box's width (a disabled box cannot be scrolled) and keep the normal text colour.
  Declaration->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QPalette pal = Declaration->palette();
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
    pal.setColor(QPalette::Disabled, role, pal.color(QPalette::Active, role));
  pal.setColor(QPalette::Disabled, QPalette::Base, pal.color(QPalette::Active, QPalette::Base));
  Declaration->setPalette(pal);
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(20);
  Declaration->setFont(f);
  Declaration->setAccessibleName("Declaration");

  ConfirmCB = new QCheckBox("Confirm", this);
  ConfirmCB->setObjectName("ConfirmCB");
  SubmitPB = new QPushButton("Submit", this);
  SubmitPB->setObjectName("SubmitPB");
  SubmitPB->setToolTip("Submit Return");
  SubmitPB->setEnabled(false);
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setToolTip("Cancel Submission");
  // Enter presses Submit (once the box is ticked; a disabled default button takes no Enter), and
  // Cancel when Cancel has the keyboard focus.
  SubmitPB->setAutoDefault(true);
  SubmitPB->setDefault(true);
  BitBtn2->setAutoDefault(true);

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(ConfirmCB);
  buttons->addStretch(1);
  buttons->addWidget(SubmitPB);
  buttons->addWidget(BitBtn2);

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(Whose);
  if (QPushButton *breakdown = BreakdownButton(this, filing.source, owner_->prompter())) layout->addWidget(breakdown, 0, Qt::AlignLeft);
  layout->addLayout(grid);
  layout->addWidget(Declaration, 1);
  layout->addLayout(buttons);

  // Toggled, not clicked: Space, a shortcut or an assistive tool tick the box as well as the mouse.
  connect(ConfirmCB, &QCheckBox::toggled, this, &TForm1::ConfirmCBClick);
  connect(SubmitPB, &QPushButton::clicked, this, &TForm1::SubmitPBClick);
  connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);

  // Shown over the main window it belongs to (Qt centres a dialog on its parent).
  FormShow(); // the figures are in place before the dialog is shown, and refreshed when it is
  desktop::keepReadOnlyReadable(this);
  fitScreen();
}

// On a screen too small for the declaration (1024 x 600, or scaled), its whole content keeps its
// size and scrolls inside a dialog that fits: no figure and no line of the text is cut.
void TForm1::fitScreen() {
  const QScreen *screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Room for the window frame and title bar the desktop adds.
  const QSize room = screen->availableGeometry().size() - QSize(16, 48);
  const QSize want = size();
  if (room.width() >= want.width() && room.height() >= want.height()) return;
  auto *content = new QWidget;
  content->setObjectName("DeclarationContent");
  content->setLayout(layout()); // the layout and its controls move into the scrolled page
  content->setFixedSize(want);
  auto *area = new QScrollArea(this);
  area->setObjectName("DeclarationScroll");
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(area);
  setFixedSize(std::min(want.width(), room.width()), std::min(want.height(), room.height()));
  // The control with the keyboard focus is scrolled into view as Tab moves it.
  connect(qApp, &QApplication::focusChanged, area, [area, content](QWidget *, QWidget *now) {
    if (now && content->isAncestorOf(now)) area->ensureWidgetVisible(now);
  });
}

void TForm1::showEvent(QShowEvent *event) {
  FormShow();
  QDialog::showEvent(event);
}

void TForm1::FormShow() {
  for (int i = 0; i < 9; ++i) Figure[i]->setText(filing_.figures.display(i));
}

void TForm1::ConfirmCBClick() { SubmitPB->setEnabled(ConfirmCB->isChecked()); }

void TForm1::SubmitPBClick() {
  owner_->Accept = true;
  accept();
}

void TForm1::BitBtn2Click() {
  owner_->Accept = false;
  owner_->reportStatus(" Submission Cancelled ");
  reject();
}
