// One web view that shows sanitised mail bodies, one at a time, cut off from the network: every
// request of the page goes through its own filter driven by the content rules, the body comes from
// the "vl-mail" scheme and inline images from "vl-cid". It reports the page's height, hands link
// clicks to its owner, and offers small page scripts. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include "velmorant/render/cid_resolver.hpp"
#include "velmorant/render/content_rules.hpp"
#include "velmorant/render/mail_view.hpp"
#include "velmorant/render/rendering_error.hpp"

namespace velmorant::render {

class CidSchemeHandler;
class MailWebView;
class MailWebProfile;
class MailPage;
class MailRequestFilter;
class PageHeightHandler;

// Implemented by a web-view class that wants to know the mail view that drives it.
class MailBodyView {
 public:
  virtual ~MailBodyView() = default;
  virtual void host(MailWebView& mail) = 0;
  // The page shown has drawn a frame with its content (after it loaded, or came back into view).
  virtual void pagePainted() {}
};

// Makes the widget of a new mail view (a QWebEngineView, optionally also a MailBodyView).
using MailBodyViewFactory = std::function<QWebEngineView*()>;

// The blank page of warm-up.
inline constexpr char kBlankDocument[] = "<!doctype html><html><body></body></html>";

class MailWebView : public QObject, public MailView {
 public:
  MailWebView(MailWebProfile& profile, CompiledContentRules rules, MailBodyLayout layout,
              const MailBodyViewFactory& body);
  ~MailWebView() override;

  void render(const QString& document, bool remoteImages, std::shared_ptr<CidResolver> images,
              RenderDone done) override;
  void retryInlineImages() override;
  void scrollTo(double y) override;
  void scrollY(std::function<void(double)> done) override;
  void releaseClips(std::function<void(int)> done) override;
  void reset() override;
  void setDarkScheme(bool dark) override;
  void setScrolledByOwner(bool on) override;
  [[nodiscard]] bool scrolledByOwner() const override { return scrolledByOwner_; }
  void setShownPart(int top, int bottom) override;
  [[nodiscard]] double zoomFactor() const override;

  [[nodiscard]] QWidget* widget() const override;
  [[nodiscard]] bool darkScheme() const { return dark_; }
  [[nodiscard]] QWebEngineView* webView() const { return view_; }
  [[nodiscard]] std::optional<double> contentHeight() const override { return contentHeight_; }
  [[nodiscard]] std::optional<double> pageHeight() const override { return pageHeight_; }
  [[nodiscard]] bool paintsOnlyVisible() const { return false; }
  [[nodiscard]] bool remoteImagesAllowed() const override { return remoteImagesAllowed_; }
  [[nodiscard]] double maxContentHeight() const { return layout_.maxContentHeight; }
  [[nodiscard]] const MailBodyLayout& layout() const { return layout_; }
  [[nodiscard]] bool isRendering() const override { return static_cast<bool>(pending_); }
  [[nodiscard]] const std::optional<QString>& shownDocument() const override { return shownDocument_; }
  [[nodiscard]] const QUrl& pageUrl() const override { return pageUrl_; }

  // Used by the pool when the view comes back.
  void useBlockAllRules();

  // Follows the widget between windows (see window_composition.hpp).
  bool eventFilter(QObject* watched, QEvent* event) override;

  // From the page (public for the page's helpers).
  void pageHeightReported(double value, const QString& href);
  void pagePainted(const QString& href);
  // An offset the page reached on its own, after the owner's scroll number `asked`.
  void pageScrollReported(double value, long long asked, const QString& href);
  void linkActivated(const QUrl& url);

 private:
  // Whether `href` is the address of the page shown now (its fragment aside).
  [[nodiscard]] bool isShownPage(const QString& href) const;
  // Gives the page the layout's backdrop, when it has one.
  void applyBackdrop();
  void applyScale(double scale);
  void installScripts();
  void loadingChanged(bool finished, bool ok, const QUrl& url, const QString& error);
  void processTerminated();
  void endRender(RenderResult result, const QString& how);
  void showPage(const QString& token, const QString& document);
  // Gives the page the margins of the shown part as its scroll padding.
  void applyShownPart();

  MailWebProfile& profile_;
  CompiledContentRules rules_;
  MailBodyLayout layout_;
  QPointer<QWebEngineView> view_;
  QPointer<QWidget> leftWindow_;  // the window the widget is leaving, while it moves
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
  bool dark_ = false;
  bool scrolledByOwner_ = false;
  long long scrollsAsked_ = 0;  // the number of the owner's last scroll (scrollTo)
  std::optional<std::pair<int, int>> shownPart_;  // none: the whole widget
  bool shownPartQueued_ = false;
  QColor backdrop_;  // the page's background, when the layout gives one
};

}  // namespace velmorant::render
