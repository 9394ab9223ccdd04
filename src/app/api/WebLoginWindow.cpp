// The real sign-in window, loaded on first use from the module beside the program (or in the
// installed library folder), so that a run that never signs in does not load the web engine.
#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QUrlQuery>
#include <unistd.h>

#include "app/api/LoginService.h"
#include "app/api/LoginWindow.h"
#include "api/WebLoginModule.h"
#include "app/MTD.h"

namespace {

// Where the module may be: the program's own folder (a build tree) and the library folder of an
// installation, relative to the program so the installed tree can be moved.
QStringList moduleCandidates() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString file = QStringLiteral("libneld_weblogin.so");
  QStringList out{QDir(dir).filePath(file)};
#ifdef NELD_WEBLOGIN_RELDIR
  out << QDir::cleanPath(QDir(dir).filePath(QStringLiteral(NELD_WEBLOGIN_RELDIR "/") + file));
#endif
  return out;
}

} // namespace

WebLoginModule *WebLoginWindow::module(QString &error) {
  if (module_) return module_;
  // The page is read by screen readers: on Linux the web engine exposes it to the accessibility
  // bus only when asked before it starts.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
  QStringList tried;
  for (const QString &path : moduleCandidates()) {
    if (!QFileInfo::exists(path)) {
      tried << path;
      continue;
    }
    // The loader is kept for the rest of the run: the web engine cannot be unloaded and started again.
    auto *loader = new QPluginLoader(path, qApp);
    if (auto *m = qobject_cast<WebLoginModule *>(loader->instance())) return module_ = m;
    error = loader->errorString();
    delete loader;
    return nullptr;
  }
  error = QStringLiteral("not found in %1").arg(tried.join(QStringLiteral(", ")));
  return nullptr;
}

QString RootSignInProblem() {
  if (::geteuid() != 0) return {};
  // Someone who starts the program as root and turned the sandbox off themselves has chosen so;
  // the program itself never turns it off.
  if (qEnvironmentVariable("QTWEBENGINE_DISABLE_SANDBOX") == QLatin1String("1") ||
      qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")))
    return {};
  return QStringLiteral("The sign-in window cannot run as root. It shows HMRC's page in a web browser engine, "
                        "which runs web pages only inside its sandbox, and the system does not give that sandbox "
                        "to root. Start NELD as your ordinary user (not with sudo), or sign in with neld-cli, "
                        "which uses your own browser.");
}

QString SignInPurpose(const QUrl &authorizeUrl) {
  const QString scope = QUrlQuery(authorizeUrl).queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded);
  if (scope.contains(QLatin1String("write:vat")))
    return QStringLiteral("NELD asks HMRC for permission to file this VAT return: filing needs a permission of its "
                          "own, apart from the one for retrieving.");
  return QStringLiteral("NELD asks HMRC for permission to retrieve your VAT obligations, liabilities, payments "
                        "and filed returns.");
}

void WebLoginWindow::run(TForm2 &form, const QUrl &authorizeUrl) {
  if (const QString root = RootSignInProblem(); !root.isEmpty()) {
    form.addLine(root);
    form.prompter().message(root);
    return;
  }
  QString error;
  WebLoginModule *m = module(error);
  if (!m) {
    form.prompter().message(
        QStringLiteral("The sign-in window could not be loaded (%1). Reinstall NELD to sign in.").arg(error));
    return;
  }
  WebLoginModule::Request request;
  request.parent = &form;
  request.authorizeUrl = authorizeUrl;
  request.redirectUri = form.session().redirectUri();
  request.serverUp = form.session().redirectServerProblem().isEmpty();
  request.purpose = SignInPurpose(authorizeUrl);
  const QUrl redirect = request.redirectUri;
  request.isRedirect = [redirect](const QUrl &url) {
    return url.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(redirect.host(), Qt::CaseInsensitive) == 0 &&
           RedirectPort(url) == RedirectPort(redirect);
  };
  request.report = [&form](const QString &url) {
    bool close = false;
    form.Get_AccessCode(url, close);
    return close;
  };
  m->run(request);
}

void WebLoginWindow::closeWindow() {
  if (module_) module_->closeWindow();
}
