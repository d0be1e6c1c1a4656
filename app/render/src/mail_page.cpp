#include "mail_page.hpp"

#include <QWebEngineNewWindowRequest>
#include <QWebEngineUrlRequestInfo>

#include "velmorant/render/mail_schemes.hpp"
#include "velmorant/render/mail_web_view.hpp"

namespace velmorant::render {

MailRequestFilter::MailRequestFilter(std::shared_ptr<const ContentRuleList> rules, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), rules_(std::move(rules)) {}

void MailRequestFilter::setRules(std::shared_ptr<const ContentRuleList> rules) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
}

void MailRequestFilter::setToken(const QString& token) {
  std::lock_guard lock(mutex_);
  token_ = token;
}

QString MailRequestFilter::resourceTypeName(int type) {
  switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
      return QStringLiteral("document");
    case QWebEngineUrlRequestInfo::ResourceTypeStylesheet: return QStringLiteral("style-sheet");
    case QWebEngineUrlRequestInfo::ResourceTypeScript: return QStringLiteral("script");
    case QWebEngineUrlRequestInfo::ResourceTypeImage:
    case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
      return QStringLiteral("image");
    case QWebEngineUrlRequestInfo::ResourceTypeFontResource: return QStringLiteral("font");
    case QWebEngineUrlRequestInfo::ResourceTypeMedia: return QStringLiteral("media");
    case QWebEngineUrlRequestInfo::ResourceTypeXhr: return QStringLiteral("fetch");
    case QWebEngineUrlRequestInfo::ResourceTypePing: return QStringLiteral("ping");
    case QWebEngineUrlRequestInfo::ResourceTypeCspReport: return QStringLiteral("csp-report");
    case QWebEngineUrlRequestInfo::ResourceTypeWebSocket: return QStringLiteral("websocket");
    default: return QStringLiteral("other");
  }
}

void MailRequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  const QString scheme = url.scheme().toLower();
  std::lock_guard lock(mutex_);
  if (scheme == QLatin1String(kMailScheme)) {
    info.block(url.path() != token_);
    return;
  }
  if (scheme == QLatin1String(kCidScheme)) {
    info.block(token_.isEmpty() || url.path().section(QLatin1Char('/'), 0, 0) != token_);
    return;
  }
  if (scheme == QLatin1String("data")) return;
  static const QStringList network = {"http", "https", "ws", "wss", "ftp", "file", "blob"};
  if (!network.contains(scheme) || !rules_) {
    // Nothing else a mail page may reach (the engine's own schemes, other handlers).
    info.block(true);
    return;
  }
  info.block(rules_->blocks(url, resourceTypeName(info.resourceType())));
}

MailPage::MailPage(QWebEngineProfile* profile, MailWebView& owner)
    : QWebEnginePage(profile, &owner), owner_(owner) {
  // target=_blank and middle clicks: the address goes to the owner, no window opens.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { owner_.linkActivated(request.requestedUrl()); });
}

bool MailPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isMainFrame && url == allowed_ &&
      (type == NavigationTypeTyped || type == NavigationTypeOther)) {
    return true;
  }
  // Links clicked inside a frame of the page are dropped: only the message's own links count.
  if (type == NavigationTypeLinkClicked && isMainFrame && url.isValid()) owner_.linkActivated(url);
  return false;
}

}  // namespace velmorant::render
