// Start-up's update check with its splash screen and update wizard, and the soft-landing rule.
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "app/MTD.h"
#include "app/Splash.h"
#include "app/core/UpdateCheck.h"
#include "utils/Network.h"
#include "utils/utils.h"

namespace {
// After this moment (local time) figures reach the authority from the records only, not retyped.
const QDateTime kSoftLandingCutOff(QDate(2020, 4, 1), QTime(1, 0, 0));
const QString kRunningVersion = QStringLiteral(NELD_VERSION_STRING);
// How long start-up's update check may take at most, and how long its splash stays to be read.
constexpr int kUpdateCheckLimitMs = 3000;
constexpr int kSplashReadMs = 2500;

// The update wizard: what is new, and a button that opens the release page in the browser.
// The program downloads and installs nothing itself.
void runUpdateWizard(TForm2 &w, const update::ControlFile &file) {
  QDialog box(&w);
  box.setObjectName("WebUpdateWizard1");
  box.setWindowTitle("Talpen Systems Update Manager");
  box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QFont f(QStringLiteral("Verdana"));
  f.setPointSize(12);
  f.setBold(true);
  auto *v = new QVBoxLayout(&box);
  auto *head = new QLabel(QStringLiteral("Version %1 is available. This is version %2.").arg(file.version, kRunningVersion), &box);
  head->setObjectName("UpdateVersion");
  head->setFont(f);
  v->addWidget(head);

  auto *notes = new QTextBrowser(&box);
  notes->setObjectName("UpdateNotes");
  notes->setAccessibleName("What is new");
  notes->setOpenLinks(false);
  QString error;
  const auto text = file.notesUrl.isEmpty() ? std::nullopt : update::FetchText(file.notesUrl, kUpdateCheckLimitMs, &error);
  if (text && !text->trimmed().isEmpty()) {
    // Shown as plain text: a page from the network gets no say over what this dialog loads.
    const QString s = QString::fromUtf8(*text);
    notes->setPlainText(Qt::mightBeRichText(s) ? QTextDocumentFragment::fromHtml(s).toPlainText() : s);
  } else {
    notes->setPlainText(file.notesUrl.isEmpty() ? QStringLiteral("The update server gives no release notes.")
                                                : QStringLiteral("The release notes could not be fetched; they are at %1").arg(file.notesUrl));
  }
  v->addWidget(notes);

  QStringList how{QStringLiteral("Open the release page to download the new version, then install it yourself.")};
  if (!file.downloadUrl.isEmpty()) how << QStringLiteral("Download: %1").arg(file.downloadUrl);
  if (!file.sha256.isEmpty())
    how << QStringLiteral("Before installing, check that the download's SHA-256 checksum is %1").arg(file.sha256);
  auto *help = new QLabel(how.join('\n'), &box);
  help->setObjectName("UpdateHow");
  help->setWordWrap(true);
  help->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(help);

  auto *buttons = new QDialogButtonBox(&box);
  auto *open = buttons->addButton(QStringLiteral("Open Release Page"), QDialogButtonBox::AcceptRole);
  open->setObjectName("OpenReleasePB");
  auto *later = buttons->addButton(QStringLiteral("Not Now"), QDialogButtonBox::RejectRole);
  later->setObjectName("LaterPB");
  const QString page = file.notesUrl.isEmpty() ? file.downloadUrl : file.notesUrl;
  open->setEnabled(!page.isEmpty());
  QObject::connect(open, &QPushButton::clicked, &box, [&w, &box, page] {
    if (!w.openUrl(QUrl(page))) w.prompter().message("The release page could not be opened: " + page);
    box.accept();
  });
  QObject::connect(later, &QPushButton::clicked, &box, &QDialog::reject);
  v->addWidget(buttons);
  box.resize(560, 380);
  w.prompter().exec(box);
}
} // namespace

Splash &TForm2::splash() {
  if (!env_.splash) env_.splash = makeQtSplash(QStringLiteral("NELD"), QStringLiteral("Version ") + GetAppVersion());
  return *env_.splash;
}

bool TForm2::openUrl(const QUrl &url) {
  if (env_.openUrl) return env_.openUrl(url);
  return QDesktopServices::openUrl(url);
}

// Started after the cut-off, the nine boxes take no typing for the whole run; figures come from
// the workbook. Nothing else sets them editable again (clear_return only enables them).
void TForm2::applySoftLanding() {
  if (!(clock().now() > kSoftLandingCutOff)) return;
  Soft_Landing = true;
  for (QLineEdit *b : Box) {
    b->setReadOnly(true);
    QPalette p = b->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button)); // the scroll-bar grey
    b->setPalette(p);
    b->setToolTip(QStringLiteral("Figures come from the workbook: drop it on this tab"));
  }
}

void TForm2::Update_Manager() {
  try {
    applySoftLanding();
    checkForUpdates();
  } catch (...) {
    // Start-up goes on whatever the check met.
  }
}

void TForm2::checkForUpdates() {
  const QString url = settings().value(QStringLiteral("update"), QStringLiteral("url")).trimmed();
  if (url.isEmpty()) return; // no update server configured
  // In the background, a few seconds at most: the window is shown and used meanwhile. Offline
  // (the probe not answered) nothing is shown or said.
  auto *check = new update::BackgroundCheck(url, ProbeUrl(), kRunningVersion, kUpdateCheckLimitMs, this);
  check->onOnline = [this] {
    Splash &s = splash();
    s.show();
    s.addItems({QStringLiteral("<b></b>"), QStringLiteral("<b>Checking For Updates</b>")});
  };
  check->onDone = [this, check, url](const update::Result &r, bool online) {
    check->deleteLater();
    if (!online) return;
    const QString line = update::TerminalLine(r, url, kRunningVersion);
    if (!line.isEmpty()) {
      if (starting_) startupNotes_ << line;
      else addLine(line);
    }
    Splash &s = splash();
    if (r.kind == update::Result::Kind::Same || r.kind == update::Result::Kind::Older)
      s.addItems({QStringLiteral("<b>No Updates Found</b>")});
    else if (r.kind != update::Result::Kind::Newer)
      s.addItems({QStringLiteral("<b>Update Server Not Reached</b>")});
    auto finishSplash = [this] {
      Splash &sp = splash();
      if (Soft_Landing)
        sp.addItems({QStringLiteral("<br>"), QStringLiteral("<b>As From 01/04/2020 The Soft Landing Period Has Expired!</b>"),
                     QStringLiteral("<b>VAT Submissions Will Only Be Possible Using SpreadSheet</b>"), QStringLiteral("<br>")});
      sp.addItems({QStringLiteral("<b>Starting Application </b>")});
      // Left up a moment to be read; nothing waits for it (a click closes it sooner).
      QTimer::singleShot(kSplashReadMs, this, [this] { splash().close(); });
    };
    if (r.kind != update::Result::Kind::Newer) return finishSplash();
    // The wizard waits until no run or other dialog is under way, rather than open in its middle.
    auto *later = new QTimer(this);
    later->setInterval(0);
    connect(later, &QTimer::timeout, this, [this, later, file = r.file, finishSplash] {
      if (runInProgress() || QApplication::activeModalWidget()) {
        later->setInterval(500);
        return;
      }
      later->stop();
      later->deleteLater();
      runUpdateWizard(*this, file);
      finishSplash();
    });
    later->start();
  };
  check->start();
}
