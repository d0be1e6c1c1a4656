// The page of one mail view: only the current body address loads in the main frame; link clicks
// in the main frame and new-window requests go to the owner and are cancelled (a frame's own link
// clicks are dropped); every request passes the page's filter.
#pragma once

#include <memory>
#include <mutex>

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include "velmorant/render/content_rules.hpp"

namespace velmorant::render {

class MailWebView;

// Lets a request through only when it is the current render's page or image address, a data:
// address, or a load the installed rule list does not block; any other scheme is blocked.
class MailRequestFilter final : public QWebEngineUrlRequestInterceptor {
 public:
  MailRequestFilter(std::shared_ptr<const ContentRuleList> rules, QObject* parent);
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

  void setRules(std::shared_ptr<const ContentRuleList> rules);
  void setToken(const QString& token);

  // The content-rule name of an engine resource type.
  [[nodiscard]] static QString resourceTypeName(int type);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ContentRuleList> rules_;
  QString token_;
};

class MailPage final : public QWebEnginePage {
 public:
  MailPage(QWebEngineProfile* profile, MailWebView& owner);
  void allow(const QUrl& url) { allowed_ = url; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  MailWebView& owner_;
  QUrl allowed_;
};

}  // namespace velmorant::render
