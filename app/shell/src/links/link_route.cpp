#include "velmorant/shell/links/link_route.hpp"

namespace velmorant::shell {

LinkRoute linkRoute(const QUrl& url) {
  if (!url.isValid()) return LinkRoute::ignored;
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
    return LinkRoute::browser;
  if (scheme == QLatin1String("mailto")) return LinkRoute::composer;
  return LinkRoute::ignored;
}

std::optional<QUrl> webAddress(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (linkRoute(url) != LinkRoute::browser) return std::nullopt;
  return url;
}

}  // namespace velmorant::shell
