// Closing while work is in flight, closes that nobody attends, and the filing journal's owner.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "app/MTD.h"
#include "engine/FilingJournal.h"

namespace {
// The answers of a close that nobody attends: each question gets its "no", every message goes to
// the terminal, no dialog is shown.
class SilentPrompter : public Prompter {
public:
  explicit SilentPrompter(TForm2 *w) : w_(w) {}
  void message(const QString &text) override { w_->addLine(QStringLiteral("Not shown (closing): ") + text); }
  Answer ask(const QString &text, Buttons buttons) override {
    const Answer a = buttons == Buttons::YesNo ? Answer::No : buttons == Buttons::YesCancel ? Answer::Cancel : Answer::Ok;
    w_->addLine(QStringLiteral("Not asked (closing): ") + text);
    return a;
  }
  QString openFile(const QString &, const QString &) override { return {}; }
  QString saveFile(const QString &, const QString &, const QString &) override { return {}; }
  int exec(QDialog &) override { return QDialog::Rejected; }

private:
  TForm2 *w_;
};
} // namespace

FilingJournal &TForm2::filingJournal() { return session().journal(); }

void TForm2::beginRun() { ++runDepth_; }

void TForm2::endRun() {
  if (runDepth_ > 0) --runDepth_;
  closeWhenIdle();
}

void TForm2::closeWhenIdle() {
  if (!closePending_ || runInProgress()) return;
  QTimer::singleShot(0, this, [this] {
    if (closePending_ && !runInProgress()) close();
  });
}

void TForm2::requestUnattendedClose() {
  if (!silentPrompter_) silentPrompter_ = std::make_shared<SilentPrompter>(this);
  if (!unattended_) addLine(QStringLiteral("Asked to end by the system: closing without questions."));
  unattended_ = true;
  // The dialogs of a run in progress have nobody to answer them: they are dismissed, and the run
  // ends as it would on the user's Cancel.
  for (int i = 0; i < 16; ++i) {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == this || !modal->isVisible()) break;
    if (auto *d = qobject_cast<QDialog *>(modal)) d->reject();
    else modal->close();
  }
  close();
}
