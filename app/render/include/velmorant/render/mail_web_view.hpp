// One web view that shows sanitised mail bodies, one at a time, cut off from the network: every
// request of the page goes through its own filter driven by the content rules, the body comes from
// the "vl-mail" scheme and inline images from "vl-cid". It reports the page's height, hands link
// clicks to its owner, and offers small page scripts. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include "velmorant/render/cid_resolver.hpp"
#include "velmorant/render/content_rules.hpp"
#include "velmorant/render/rendering_error.hpp"

namespace velmorant::render {

class CidSchemeHandler;
class MailWebView;
class MailWebProfile;
class MailPage;
class MailRequestFilter;
class PageHeightHandler;

// How bodies are scaled and bounded.
struct MailBodyLayout {
  enum class Scaling { pageZoom, textSize };
  std::function<double()> textScale = [] { return 1.0; };  // asked at every render
  Scaling scaling = Scaling::pageZoom;
  double maxContentHeight = 100000;  // the largest content height ever reported
};

// Implemented by a web-view class that wants to know the mail view that drives it.
class MailBodyView {
 public:
  virtual ~MailBodyView() = default;
  virtual void host(MailWebView& mail) = 0;
};

// Makes the widget of a new mail view (a QWebEngineView, optionally also a MailBodyView).
using MailBodyViewFactory = std::function<QWebEngineView*()>;

// The blank page of warm-up.
inline constexpr char kBlankDocument[] = "<!doctype html><html><body></body></html>";

class MailWebView : public QObject {
 public:
  using RenderDone = std::function<void(RenderResult)>;

  MailWebView(MailWebProfile& profile, CompiledContentRules rules, MailBodyLayout layout,
              const MailBodyViewFactory& body);
  ~MailWebView() override;

  // Shows `document` (a sanitised page whose inline images are written src="vl-cid:<cid>") and
  // calls `done` once: when the page has loaded, when it failed, or with RenderCancelled when a
  // later render or a reset took over.
  void render(const QString& document, bool remoteImages, std::shared_ptr<CidResolver> images,
              RenderDone done);
  // Asks again for the inline images that have not arrived.
  void retryInlineImages();
  void scrollTo(double y);
  // The page's vertical scroll offset (0 when the script fails).
  void scrollY(std::function<void(double)> done);
  // Frees boxes that cut off their content; the count freed (0 when the script fails).
  void releaseClips(std::function<void(int)> done);
  // Makes the view blank and forgets the render.
  void reset();

  [[nodiscard]] QWebEngineView* webView() const { return view_; }
  [[nodiscard]] std::optional<double> contentHeight() const { return contentHeight_; }
  [[nodiscard]] std::optional<double> pageHeight() const { return pageHeight_; }
  [[nodiscard]] bool paintsOnlyVisible() const { return false; }
  [[nodiscard]] bool remoteImagesAllowed() const { return remoteImagesAllowed_; }
  [[nodiscard]] bool hasContentHeightHandler() const { return static_cast<bool>(onContentHeight); }
  [[nodiscard]] double maxContentHeight() const { return layout_.maxContentHeight; }
  [[nodiscard]] bool isRendering() const { return static_cast<bool>(pending_); }
  [[nodiscard]] const std::optional<QString>& shownDocument() const { return shownDocument_; }
  // The address of the page shown now (empty before the first render).
  [[nodiscard]] const QUrl& pageUrl() const { return pageUrl_; }

  std::function<void(const QUrl&)> onLinkActivated;
  std::function<void(double)> onContentHeight;
  // Told when each render's "RenderBody" interval begins (after the render it supersedes ended).
  std::function<void()> onRenderStarted;
  // Told how each render's "RenderBody" interval ends: "ok", "failed" or "superseded".
  std::function<void(const QString&)> onRenderEnded;

  // Used by the pool when the view comes back.
  void useBlockAllRules();

  // From the page (public for the page's helpers).
  void pageHeightReported(double value, const QString& href);
  void linkActivated(const QUrl& url);

 private:
  void applyScale(double scale);
  void installScripts();
  void loadingChanged(bool finished, bool ok, const QUrl& url, const QString& error);
  void processTerminated();
  void endRender(RenderResult result, const QString& how);
  void showPage(const QString& token, const QString& document);

  MailWebProfile& profile_;
  CompiledContentRules rules_;
  MailBodyLayout layout_;
  QPointer<QWebEngineView> view_;
  MailPage* page_ = nullptr;
  MailRequestFilter* filter_ = nullptr;
  PageHeightHandler* heights_ = nullptr;
  CidSchemeHandler* cid_ = nullptr;

  RenderDone pending_;
  QUrl expected_;
  bool acceptsHeights_ = false;
  std::optional<double> contentHeight_;
  std::optional<double> pageHeight_;
  bool remoteImagesAllowed_ = false;
  std::optional<QString> shownDocument_;
  QString token_;
  QUrl pageUrl_;
  double textSizeScale_ = 1;
};

}  // namespace velmorant::render
