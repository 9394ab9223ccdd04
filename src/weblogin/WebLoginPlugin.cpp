// "OAuth Web-Login": the authority's sign-in page in Qt WebEngine, modal, with its own
// off-the-record profile so no sign-in cookie outlives the window. Built as a module of its own
// and loaded on the first sign-in (api/WebLoginWindow.cpp).
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "api/WebLoginModule.h"

namespace {

// Catches the redirect to the loopback address before it is loaded.
class LoginPage : public QWebEnginePage {
public:
  LoginPage(QWebEngineProfile *profile, QObject *parent, const WebLoginModule::Request &request, QDialog &dialog)
      : QWebEnginePage(profile, parent), request_(request), dialog_(dialog) {}

  bool isRedirect(const QUrl &url) const { return request_.isRedirect(url); }

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
    if (!isMainFrame || !isRedirect(url)) return true;
    if (!request_.report(url.toString(QUrl::FullyEncoded)))
      return true; // the loopback server's page tells the user what went wrong
    QTimer::singleShot(0, &dialog_, &QDialog::accept);
    return false;
  }

private:
  const WebLoginModule::Request &request_;
  QDialog &dialog_;
};

class WebLoginPlugin : public QObject, public WebLoginModule {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID NELD_WEBLOGIN_IID)
  Q_INTERFACES(WebLoginModule)

public:
  void run(const Request &request) override {
    QDialog dialog(request.parent);
    dialog.setObjectName(QStringLiteral("OAuthWebLogin"));
    dialog.setWindowTitle(QStringLiteral("OAuth Web-Login"));
    dialog.setModal(true);
    dialog.resize(900, 720);
    auto *layout = new QVBoxLayout(&dialog);
    // Why HMRC is asked, in one sentence, above the page.
    auto *purpose = new QLabel(request.purpose, &dialog);
    purpose->setObjectName(QStringLiteral("LoginPurpose"));
    purpose->setWordWrap(true);
    purpose->setTextFormat(Qt::PlainText);
    layout->addWidget(purpose);
    // Which site asks for the password, and whether the connection to it is secure: read-only.
    auto *address = new QLineEdit(&dialog);
    address->setObjectName(QStringLiteral("LoginAddress"));
    address->setReadOnly(true);
    address->setAccessibleName(QStringLiteral("Address"));
    address->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(address);
    auto *profile = new QWebEngineProfile(&dialog); // no storage name: off the record
    auto *view = new QWebEngineView(&dialog);
    view->setObjectName(QStringLiteral("LoginView"));
    view->setAccessibleName(QStringLiteral("HMRC sign-in page"));
    auto *page = new LoginPage(profile, view, request, dialog);
    view->setPage(page);
    layout->addWidget(view, 1);
    auto showAddress = [address](const QUrl &url) {
      if (url.isEmpty()) return;
      const bool secure = url.scheme() == QLatin1String("https");
      const bool loopback = url.host() == QLatin1String("localhost") || url.host() == QLatin1String("127.0.0.1");
      const QString how = secure ? QStringLiteral("secure connection (https)")
                                 : loopback ? QStringLiteral("this computer, not encrypted")
                                            : QStringLiteral("NOT SECURE: the connection is not encrypted");
      address->setText(QStringLiteral("%1  -  %2").arg(url.host(QUrl::FullyDecoded), how));
      address->setToolTip(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
    };
    QObject::connect(view, &QWebEngineView::urlChanged, address, showAddress);
    showAddress(request.authorizeUrl);

    auto *row = new QHBoxLayout;
    auto *note = new QLabel(&dialog);
    note->setObjectName(QStringLiteral("LoginNote"));
    auto *browser = new QPushButton(QStringLiteral("Open in my browser instead"), &dialog);
    browser->setObjectName(QStringLiteral("OpenInBrowser"));
    browser->setAccessibleName(browser->text());
    browser->setEnabled(request.serverUp);
    if (!request.serverUp)
      browser->setToolTip(QStringLiteral("The return address %1 is in use by another program.")
                              .arg(request.redirectUri.toString()));
    const QUrl authorizeUrl = request.authorizeUrl;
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
    QObject::connect(view, &QWebEngineView::loadFinished, &dialog, [&request, &dialog, view, page](bool ok) {
      const QUrl url = view->url();
      if (url.isEmpty() || page->isRedirect(url)) return; // reported when it was requested
      if (request.report(url.toString(QUrl::FullyEncoded))) {
        dialog.accept();
        return;
      }
      if (!ok) return;
      // The keyboard goes to the page's first field, so typing starts with the user ID.
      view->setFocus(Qt::OtherFocusReason);
      page->runJavaScript(QStringLiteral(
          "(function(){var f=document.querySelector('input:not([type=hidden]):not([disabled]),select,textarea');"
          "if(f){f.focus();return true;}return false;})()"));
    });

    view->setFocus(Qt::OtherFocusReason);
    view->setUrl(authorizeUrl);
    dialog_ = &dialog;
    dialog.exec();
    dialog_ = nullptr;
    // The view and page must go before the profile they use.
    delete view;
  }

  void closeWindow() override {
    if (dialog_) QTimer::singleShot(0, dialog_.data(), &QDialog::accept);
  }

private:
  QPointer<QDialog> dialog_;
};

} // namespace

#include "WebLoginPlugin.moc"
