#include "api/core/OAuthFlow.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {
QString randomText(int length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  QString out;
  out.reserve(length);
  auto *rng = QRandomGenerator::system();
  for (int i = 0; i < length; ++i) out += QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]);
  return out;
}
} // namespace

Pkce MakePkce() {
  Pkce p;
  p.verifier = randomText(64);
  const QByteArray digest = QCryptographicHash::hash(p.verifier.toLatin1(), QCryptographicHash::Sha256);
  p.challenge = QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  return p;
}

QString RandomState() { return randomText(32); }

QString AuthorizeUrl(const QString &urlBase, const QString &clientId, const QString &scope,
                     const QString &redirectUri, const QString &state, const QString &challenge) {
  auto enc = [](const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
  // The scope keeps its ":" and blanks become %20, as the authority's examples show.
  return urlBase + QStringLiteral("oauth/authorize") + QStringLiteral("?response_type=code") +
         QStringLiteral("&client_id=") + enc(clientId) + QStringLiteral("&scope=") +
         QString::fromLatin1(QUrl::toPercentEncoding(scope, ":")) + QStringLiteral("&redirect_uri=") +
         enc(redirectUri) + QStringLiteral("&state=") + enc(state) + QStringLiteral("&code_challenge=") +
         enc(challenge) + QStringLiteral("&code_challenge_method=S256");
}

int RedirectPort(const QUrl &redirectUri) {
  return redirectUri.port(redirectUri.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool IsOurRedirect(const QUrl &url, const QUrl &redirectUri, const QString &expectedState) {
  if (!url.isValid() || expectedState.isEmpty()) return false;
  if (url.scheme().compare(redirectUri.scheme(), Qt::CaseInsensitive) != 0) return false;
  if (url.host().compare(redirectUri.host(), Qt::CaseInsensitive) != 0) return false;
  if (RedirectPort(url) != RedirectPort(redirectUri)) return false;
  const QUrlQuery q(url);
  return q.hasQueryItem(QStringLiteral("state")) &&
         q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == expectedState;
}

QString AuthorizationCodeFrom(const QUrl &url, const QUrl &redirectUri, const QString &expectedState) {
  if (!IsOurRedirect(url, redirectUri, expectedState)) return QString();
  return QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
}
