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

RedirectReading ReadRedirect(const QUrl &url, const QUrl &redirectUri, const QString &expectedState) {
  RedirectReading r;
  if (!url.isValid() || url.scheme().compare(redirectUri.scheme(), Qt::CaseInsensitive) != 0 ||
      url.host().compare(redirectUri.host(), Qt::CaseInsensitive) != 0 || RedirectPort(url) != RedirectPort(redirectUri))
    return r;
  const QUrlQuery q(url);
  const bool hasCode = q.hasQueryItem(QStringLiteral("code")), hasError = q.hasQueryItem(QStringLiteral("error"));
  if (!hasCode && !hasError) return r; // a page of the return address without a sign-in's answer
  r.error = q.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
  r.description = q.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
  if (!IsOurRedirect(url, redirectUri, expectedState)) {
    r.kind = RedirectReading::Kind::WrongState;
    return r;
  }
  r.code = q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  r.kind = hasError || r.code.isEmpty() ? RedirectReading::Kind::Refused : RedirectReading::Kind::Code;
  return r;
}

QString DisplaySafe(const QString &text, int maxChars) {
  QString out;
  const QString cut = text.size() > maxChars ? text.left(maxChars) : text;
  out.reserve(cut.size());
  for (const QChar c : cut) {
    const char16_t u = c.unicode();
    // C0 and C1 controls (escape sequences among them), DEL, the line and paragraph separators and
    // the marks that turn the direction of the text around
    if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029 || u == 0x200e || u == 0x200f ||
        (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
      out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  if (text.size() > maxChars) out += QStringLiteral("\u2026");
  return out;
}
