// The window's session: created on first use with the window's hooks (terminal, diagnostic log,
// messages, the Stop button, the screens and window size for the fraud-prevention headers) and
// the sign-in window as its seam.
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "api/core/RestFrame.h"
#include "app/MTD.h"
#include "app/api/ApiSupport.h"
#include "app/api/LoginService.h"
#include "app/api/Obligations.h"
#include "engine/TokenStore.h"

SignInRow &TForm2::TokenRows::operator[](size_t row) { return form->session().row(row == 1 ? 1 : 0); }

VatSession &TForm2::session() {
  if (!session_) {
    session_ = std::make_shared<VatSession>(settings(), SessionConfig{});
    VatSession &s = *session_;
    s.hooks.line = [this](const QString &line) { api::sessionLine(*this, line); };
    // The keyring's own notices (the keyring locked, no keyring at all) come back at every read
    // of the settings: they are told once.
    s.tokens().onNotice = [this](const QString &line) { api::keyringNote(*this, line); };
    s.hooks.diag = [this](const QString &prefix, const QString &message) { diag(prefix, message); };
    s.hooks.problem = [this](const QString &text) { prompter().message(text); };
    s.hooks.callRunning = [this](bool on) { api::ShowStopButton(*this, on); };
    s.hooks.afterExecute = [this] { RESTRequest1AfterExecute(); };
    s.hooks.protocolError = [this] { RESTRequest1HTTPProtocolError(); };
    s.hooks.stopRequested = [this] { return BusyRun::stopRequested(*this); };
    s.hooks.deviceFacts = [this](DeviceFacts &f) {
      for (QScreen *screen : QGuiApplication::screens()) {
        const qreal ratio = screen->devicePixelRatio();
        f.screens.append({qRound(screen->geometry().width() * ratio), qRound(screen->geometry().height() * ratio),
                          ratio, screen->depth()});
      }
      f.windowWidth = frameGeometry().width();
      f.windowHeight = frameGeometry().height();
    };
    if (!login) login = std::make_shared<LoginService>();
    if (!login->window) login->window = env_.loginWindow ? env_.loginWindow : std::make_shared<WebLoginWindow>();
    s.seam = std::make_shared<WindowSignIn>(*this, login->window);
    if (auto *stop = findChild<QPushButton *>(QStringLiteral("StopButton"))) {
      connect(stop, &QPushButton::clicked, this, [this] {
        // The run in progress makes no further call; the call in flight ends as one without answer.
        BusyRun::requestStop(*this);
        if (session_) session_->frame().stop();
      });
    }
  }
  // While "Retrieve All Clients" goes from client to client, the session is that run's.
  if (property("neldClientRun").toBool()) return *session_;
  // Who files is the setting "[user] type" (User Settings' "User Type"); the VAT number is the one
  // on the settings tab, the mode the one of the toggle. An agent's sign-ins serve every client.
  if (session_->setAgent(AgentFromSettings(settings())))
    addLine(QStringLiteral("Signed out: the sign-ins held were made as another type of user."));
  if (session_->setIdentity(development, Settings_VAT ? Settings_VAT->text() : QString()))
    addLine(QStringLiteral("Signed out: the sign-ins held were for another VAT number or mode."));
  SessionConfig &c = session_->config();
  if (!Version.isEmpty()) c.version = Version;
  return *session_;
}
