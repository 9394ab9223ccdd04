// "OAuth Web-Login": the authority's sign-in page in Qt WebEngine, modal, with its own
// off-the-record profile so no sign-in cookie outlives the window.
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "api/LoginService.h"
#include "api/LoginWindow.h"
#include "app/MTD.h"

namespace {

// Catches the redirect to the loopback address before it is loaded.
class LoginPage : public QWebEnginePage {
public:
  LoginPage(QWebEngineProfile *profile, QObject *parent, TForm2 &form, QDialog &dialog, QUrl redirectUri)
      : QWebEnginePage(profile, parent), form_(form), dialog_(dialog), redirect_(std::move(redirectUri)) {}

  bool isRedirect(const QUrl &url) const {
    return url.scheme().compare(redirect_.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(redirect_.host(), Qt::CaseInsensitive) == 0 &&
           RedirectPort(url) == RedirectPort(redirect_);
  }

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame || !isRedirect(url)) return true;
    bool close = false;
    form_.Get_AccessCode(url.toString(QUrl::FullyEncoded), close);
    if (!close) return true; // the loopback server's page tells the user what went wrong
    QTimer::singleShot(0, &dialog_, &QDialog::accept);
    return false;
  }

private:
  TForm2 &form_;
  QDialog &dialog_;
  QUrl redirect_;
};

} // namespace

void WebLoginWindow::run(TForm2 &form, const QUrl &authorizeUrl) {
  QDialog dialog(&form);
  dialog.setObjectName(QStringLiteral("OAuthWebLogin"));
  dialog.setWindowTitle(QStringLiteral("OAuth Web-Login"));
  dialog.setModal(true);
  dialog.resize(900, 720);
  auto *layout = new QVBoxLayout(&dialog);
  auto *profile = new QWebEngineProfile(&dialog); // no storage name: off the record
  auto *view = new QWebEngineView(&dialog);
  view->setObjectName(QStringLiteral("LoginView"));
  const QUrl redirect = form.login ? form.login->redirectUri : QUrl();
  auto *page = new LoginPage(profile, view, form, dialog, redirect);
  view->setPage(page);
  layout->addWidget(view, 1);

  auto *row = new QHBoxLayout;
  auto *note = new QLabel(&dialog);
  note->setObjectName(QStringLiteral("LoginNote"));
  auto *browser = new QPushButton(QStringLiteral("Open in my browser instead"), &dialog);
  browser->setObjectName(QStringLiteral("OpenInBrowser"));
  browser->setAccessibleName(browser->text());
  const bool serverUp = form.login && form.login->server && form.login->server->isListening();
  browser->setEnabled(serverUp);
  if (!serverUp)
    browser->setToolTip(QStringLiteral("The return address %1 is in use by another program.")
                            .arg(redirect.toString()));
  QObject::connect(browser, &QPushButton::clicked, &dialog, [note, authorizeUrl] {
    if (QDesktopServices::openUrl(authorizeUrl))
      note->setText(QStringLiteral("Sign in in your browser; this window closes when HMRC sends you back."));
    else
      note->setText(QStringLiteral("No browser could be started. Sign in here instead."));
  });
  auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  row->addWidget(note, 1);
  row->addWidget(browser);
  row->addWidget(cancel);
  layout->addLayout(row);

  // Escape closes the window even while the page has the keyboard.
  auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), &dialog);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, &dialog, &QDialog::reject);

  // Every page that finishes loading is reported, as the sign-in goes from page to page.
  QObject::connect(view, &QWebEngineView::loadFinished, &dialog, [&form, &dialog, view, page](bool) {
    const QUrl url = view->url();
    if (url.isEmpty() || page->isRedirect(url)) return; // reported when it was requested
    bool close = false;
    form.Get_AccessCode(url.toString(QUrl::FullyEncoded), close);
    if (close) dialog.accept();
  });

  view->setUrl(authorizeUrl);
  dialog_ = &dialog;
  dialog.exec();
  dialog_ = nullptr;
  // The view and page must go before the profile they use.
  delete view;
}

void WebLoginWindow::closeWindow() {
  if (dialog_) QTimer::singleShot(0, dialog_, &QDialog::accept);
}
