// The real sign-in window, loaded on first use from the module beside the program (or in the
// installed library folder), so that a run that never signs in does not load the web engine.
#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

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

void WebLoginWindow::run(TForm2 &form, const QUrl &authorizeUrl) {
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
