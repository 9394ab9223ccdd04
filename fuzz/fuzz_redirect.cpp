// The loopback server's side of a sign-in, without the socket: the path and query a request
// carries, read for the authorisation code, and the page answered to anything else.
#include <QUrl>

#include "FuzzSupport.h"
#include "api/core/OAuthFlow.h"
#include "api/core/RedirectServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto [target, agent] = fuzz::split(fuzz::bytes(data, size));
  const QUrl redirect(QStringLiteral("http://localhost:8095/"));
  const QString state = QStringLiteral("s7Hk2");
  const QUrl url = redirect.resolved(QUrl(QString::fromUtf8(target)));
  const QString code = AuthorizationCodeFrom(url, redirect, state);
  if (!code.isEmpty())
    fuzz::check(IsOurRedirect(url, redirect, state), "a code is taken only from our own redirect",
                url.toString());
  const QString path = url.path(QUrl::FullyDecoded);
  const QByteArray page = RedirectServer::errorPage(QStringLiteral("GET"), QStringLiteral("localhost"), path,
                                                    QString::fromUtf8(agent));
  // Between the page's own markup, what the request carried holds no markup of its own.
  const qsizetype uri = page.indexOf("URI: "), agentAt = page.indexOf("<br />UserAgent: "),
                  tail = page.lastIndexOf("<br /><br />An error");
  fuzz::check(uri > 0 && agentAt > uri && tail > agentAt, "the page keeps its shape", path);
  const QByteArray carried = page.mid(uri, agentAt - uri) + page.mid(agentAt + 17, tail - agentAt - 17);
  fuzz::check(!carried.contains('<') && !carried.contains('>'), "what the request carried is escaped in the page",
              QString::fromUtf8(carried));
  return 0;
}
