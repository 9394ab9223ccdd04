// Closing while work is in flight (stopped, or a filing waited for), closes that nobody attends
// (signals, the session's end), and the filing journal's owner.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "api/core/RestFrame.h"
#include "app/MTD.h"
#include "engine/FilingJournal.h"
#include "spreadsheet/core/SpreadsheetLink.h"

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
  QString saveFile(const QString &, const QString &, const QString &, const QString &) override { return {}; }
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

void TForm2::stopForClose() {
  // Nothing more is sent (the session asks closeRequested() before each call and sign-in); a
  // LibreOffice still starting is not waited for; a call that may be abandoned is.
  if (sheets && !sheets->stopRequested) sheets->stopRequested = [this] { return closePending_; };
  if (!session_) return;
  RestFrame &f = session_->frame();
  const bool filing = f.executing() && f.method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0 &&
                      f.baseUrl.endsWith(QLatin1String("/returns"));
  if (filing && urgentClose_) {
    addLine(QStringLiteral("Not waiting for HMRC's answer to the filing: the attempt stays in the filing journal "
                           "with its outcome unknown until the next retrieval settles it."));
    f.abandon();
  } else if (filing) {
    if (!property("neld-waiting-filing").toBool())
      addLine(QStringLiteral("The program will close when HMRC has answered the filing in flight (at most %1 s).")
                  .arg(f.timeoutMs / 1000));
    setProperty("neld-waiting-filing", true);
  } else {
    if (!property("neld-stopping").toBool()) addLine(QStringLiteral("Closing: the work in progress is stopped."));
    setProperty("neld-stopping", true);
    f.abandon(); // a read, or a sign-in step: nothing is lost that the next run does not redo
  }
}

void TForm2::requestUnattendedClose(bool urgent) {
  if (!silentPrompter_) silentPrompter_ = std::make_shared<SilentPrompter>(this);
  if (!unattended_) addLine(QStringLiteral("Asked to end by the system: closing without questions."));
  unattended_ = true;
  if (urgent && !urgentClose_) {
    urgentClose_ = true;
    addLine(QStringLiteral("Asked again to end: closing at once."));
  }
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
