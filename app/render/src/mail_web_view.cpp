#include "velmorant/render/mail_web_view.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QThread>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "mail_page.hpp"
#include "mail_web_profile.hpp"
#include "page_height_handler.hpp"
#include "page_scripts.hpp"
#include "window_composition.hpp"
#include "velmorant/render/cid_scheme_handler.hpp"
#include "velmorant/render/mail_schemes.hpp"

namespace velmorant::render {
namespace {

QWebEngineScript appScript(const QString& name, const QString& source,
                           QWebEngineScript::InjectionPoint at) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(at);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

QUrl pageAddress(const QString& token) {
  return QUrl(QLatin1String(kMailScheme) + QLatin1Char(':') + token);
}

// The document with its root element marked for the dark scheme (its first "<html" start tag
// gets data-scheme="dark") and given the backdrop as its background, when there is one; unchanged
// without a root start tag. The root's own background is what the engine paints where the page
// has none: behind a transparent root it would paint the canvas of the root's colour scheme
// (white, as only the body takes the dark scheme) over the view's backdrop.
QString withScheme(const QString& document, bool dark, const QColor& backdrop) {
  if (!dark && !backdrop.isValid()) return document;
  const QLatin1String open("<html");
  const qsizetype at = document.indexOf(open, 0, Qt::CaseInsensitive);
  if (at < 0) return document;
  const qsizetype after = at + open.size();
  if (after >= document.size() || (document[after] != u'>' && !document[after].isSpace())) return document;
  QString marks;
  if (dark) marks += QLatin1String(R"( data-scheme="dark")");
  if (backdrop.isValid()) marks += QStringLiteral(R"( style="background-color:%1")").arg(backdrop.name());
  QString marked = document;
  marked.insert(after, marks);
  return marked;
}

}  // namespace

MailWebView::MailWebView(MailWebProfile& profile, CompiledContentRules rules, MailBodyLayout layout,
                         const MailBodyViewFactory& body)
    : profile_(profile), rules_(std::move(rules)), layout_(std::move(layout)) {
  heights_ = new PageHeightHandler(*this);
  cid_ = new CidSchemeHandler(this);
  page_ = new MailPage(profile.profile(), *this);
  filter_ = new MailRequestFilter(rules_.list, this);
  page_->setUrlRequestInterceptor(filter_);
  auto* channel = new QWebChannel(this);
  channel->registerObject(QStringLiteral("vlPageHeight"), heights_);
  page_->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  installScripts();

  QObject::connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadSucceededStatus:
        loadingChanged(true, true, info.url(), {});
        break;
      case QWebEngineLoadingInfo::LoadFailedStatus:
      case QWebEngineLoadingInfo::LoadStoppedStatus:
        loadingChanged(true, false, info.url(),
                       info.errorString().isEmpty() ? QStringLiteral("The page did not load.")
                                                    : info.errorString());
        break;
      default:
        break;
    }
  });
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                   [this](QWebEnginePage::RenderProcessTerminationStatus, int) { processTerminated(); });

  view_ = body ? body() : new QWebEngineView();
  view_->setPage(page_);
  view_->resize(800, 600);
  view_->installEventFilter(this);
  if (auto* hosted = dynamic_cast<MailBodyView*>(view_.data())) hosted->host(*this);
  applyBackdrop();
}

QWidget* MailWebView::widget() const { return view_.data(); }

bool MailWebView::eventFilter(QObject* watched, QEvent* event) {
  // The type first: the widget is filtered until it is gone, and while it is being destroyed (by a
  // parent of its own) it is no longer a web view, so it is only looked at for the two moves.
  if (event->type() != QEvent::ParentAboutToChange && event->type() != QEvent::ParentChange) return false;
  if (watched != view_.data()) return false;
  if (event->type() == QEvent::ParentAboutToChange) {
    leftWindow_ = view_->parentWidget() != nullptr ? view_->window() : nullptr;
  } else if (event->type() == QEvent::ParentChange) {
    QWidget* now = view_->parentWidget() != nullptr ? view_->window() : nullptr;
    // A window the view has left composes through textures only while another texture widget is
    // in it.
    if (leftWindow_ != nullptr && leftWindow_ != now) returnToRasterLater(leftWindow_);
    leftWindow_ = nullptr;
    // Sent before Qt looks at the window's surface: the first web view in a window drawn by
    // raster has its native window made again, and the window keeps the keyboard through that.
    if (now != nullptr) keepActiveAcrossNewSurface(now);
  }
  return false;
}

MailWebView::~MailWebView() {
  if (!token_.isEmpty()) profile_.withdraw(token_);
  // The widget may already be gone with a parent of its owner's.
  QWidget* window = view_ != nullptr && view_->parentWidget() != nullptr ? view_->window() : nullptr;
  if (view_ != nullptr) view_->removeEventFilter(this);
  delete view_.data();
  returnToRasterLater(window);
  delete page_;
}

void MailWebView::installScripts() {
  QWebEngineScriptCollection& scripts = page_->scripts();
  scripts.clear();
  scripts.insert(appScript("vl-channel", scripts::webChannel(), QWebEngineScript::DocumentCreation));
  scripts.insert(appScript("vl-height-bridge", scripts::heightBridge(), QWebEngineScript::DocumentCreation));
  scripts.insert(appScript("vl-scroll-report", scripts::scrollReport(), QWebEngineScript::DocumentCreation));
  if (layout_.scaling == MailBodyLayout::Scaling::textSize && textSizeScale_ != 1) {
    // Runs when the document element exists, before the height is first measured.
    scripts.insert(appScript("vl-text-size", scripts::textSize(textSizeScale_), QWebEngineScript::DocumentReady));
  }
  scripts.insert(appScript("vl-page-height", scripts::pageHeight(), QWebEngineScript::DocumentReady));
  scripts.insert(appScript("vl-paint-report", scripts::paintReport(), QWebEngineScript::DocumentReady));
  if (scrolledByOwner_) {
    scripts.insert(appScript("vl-own-scroll-bars", scripts::ownScrollBars(false), QWebEngineScript::DocumentReady));
  }
}

void MailWebView::render(const QString& document, bool remoteImages, std::shared_ptr<CidResolver> images,
                         RenderDone done) {
  Q_ASSERT(QThread::currentThread() == thread());
  if (remoteImages != remoteImagesAllowed_) {
    filter_->setRules(remoteImages ? rules_.remoteImagesList : rules_.list);
    remoteImagesAllowed_ = remoteImages;
  }
  if (pending_) endRender(std::unexpected(RenderFailure(RenderCancelled{})), QStringLiteral("superseded"));

  pending_ = std::move(done);
  if (onRenderStarted) onRenderStarted();
  const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
  dark_ = layout_.darkScheme && layout_.darkScheme();
  applyBackdrop();
  QString shown = withScheme(document, dark_, backdrop_);
  shown.replace(QLatin1String(R"(src="vl-cid:)"), QLatin1String(R"(src="vl-cid:)") + token + QLatin1Char('/'));
  cid_->setScope(CidSchemeHandler::Scope{token, std::move(images)});
  shownDocument_ = shown;
  acceptsHeights_ = false;
  contentHeight_.reset();
  pageHeight_.reset();
  applyScale(layout_.textScale ? layout_.textScale() : 1.0);
  showPage(token, shown);
  expected_ = pageUrl_;
}

void MailWebView::showPage(const QString& token, const QString& document) {
  if (!token_.isEmpty()) profile_.withdraw(token_);
  token_ = token;
  pageUrl_ = pageAddress(token);
  profile_.publish(token, document.toUtf8(), cid_);
  filter_->setToken(token);
  page_->allow(pageUrl_);
  page_->load(pageUrl_);
}

void MailWebView::applyScale(double scale) {
  if (layout_.scaling == MailBodyLayout::Scaling::pageZoom) {
    if (page_->zoomFactor() != scale) page_->setZoomFactor(scale);
    return;
  }
  if (scale == textSizeScale_) return;
  textSizeScale_ = scale;
  installScripts();
}

void MailWebView::loadingChanged(bool finished, bool ok, const QUrl& url, const QString& error) {
  if (!finished || expected_.isEmpty() || url != expected_) return;
  if (ok && shownDocument_ && *shownDocument_ != QLatin1String(kBlankDocument)) {
    releaseClips([](int) {});
    // Again once loaded: a script set changed while the page before was loading can reach the
    // page after it without its last change (seen with a view given back to the pool and taken
    // again: its next page kept its own scroll bar).
    page_->runJavaScript(scripts::ownScrollBars(!scrolledByOwner_), QWebEngineScript::ApplicationWorld);
    // A new page has no padding of its own yet.
    if (shownPart_) applyShownPart();
  }
  if (!pending_) return;
  expected_.clear();
  if (ok) {
    endRender({}, QStringLiteral("ok"));
  } else {
    endRender(std::unexpected(RenderFailure(RenderingError{RenderingError::Kind::navigationFailed, error})),
              QStringLiteral("failed"));
  }
}

void MailWebView::processTerminated() {
  if (pending_) {
    expected_.clear();
    endRender(std::unexpected(RenderFailure(RenderingError{RenderingError::Kind::contentProcessTerminated,
                                                           QStringLiteral("The page's process ended.")})),
              QStringLiteral("failed"));
    return;
  }
  // Nothing waits: the shown page comes back without anyone noticing.
  if (shownDocument_ && !pageUrl_.isEmpty()) page_->load(pageUrl_);
}

void MailWebView::endRender(RenderResult result, const QString& how) {
  RenderDone done = std::move(pending_);
  pending_ = nullptr;
  if (onRenderEnded) onRenderEnded(how);
  if (done) done(std::move(result));
}

bool MailWebView::isShownPage(const QString& href) const {
  // The page's address gains a fragment when an anchor of the mail is followed: the page stays.
  return !pageUrl_.isEmpty() && QUrl(href).adjusted(QUrl::RemoveFragment) == pageUrl_;
}

void MailWebView::pageHeightReported(double value, const QString& href) {
  // Heights of an earlier page (another token) or before this render's page exists are dropped.
  if (!isShownPage(href)) return;
  acceptsHeights_ = shownDocument_.has_value();
  if (!acceptsHeights_ || !std::isfinite(value) || value < 0) return;
  const double h = std::ceil(value * page_->zoomFactor());
  pageHeight_ = h;
  const double c = std::min(h, layout_.maxContentHeight);
  if (contentHeight_ == c) return;
  contentHeight_ = c;
  if (onContentHeight) onContentHeight(c);
}

void MailWebView::pageScrollReported(double value, long long asked, const QString& href) {
  // An offset of an earlier page, one reached before the owner's latest scroll (which put the page
  // where the owner wants it since), or one of a page still loading (its owner places it once it
  // has loaded) is not the page's to tell.
  if (!isShownPage(href) || asked != scrollsAsked_ || pending_ || !shownDocument_ || !std::isfinite(value)) return;
  if (onPageScrolled) onPageScrolled(std::max(0.0, value) * page_->zoomFactor());
}

void MailWebView::pagePainted(const QString& href) {
  if (!isShownPage(href)) return;
  if (auto* hosted = dynamic_cast<MailBodyView*>(view_.data())) hosted->pagePainted();
}

void MailWebView::linkActivated(const QUrl& url) {
  if (onLinkActivated) onLinkActivated(url);
}

void MailWebView::retryInlineImages() {
  page_->runJavaScript(scripts::retry(), QWebEngineScript::ApplicationWorld);
}

void MailWebView::scrollTo(double y) {
  // The page scrolls by whole device pixels, dropping any part of one, and reports its offset in
  // page pixels: an offset read back at a zoom such as 1.24 is a whole number of device pixels
  // that, multiplied back, can fall a hair short of it and lose one. The offset asked for is the
  // nearest whole device pixel and a quarter, which lands on that pixel however the page rounds.
  const double scale = page_->zoomFactor() * (view_ != nullptr ? view_->devicePixelRatioF() : 1.0);
  if (std::isfinite(y) && scale > 0) y = (std::round(y * scale) + 0.25) / scale;
  page_->runJavaScript(scripts::scrollTo(y, ++scrollsAsked_), QWebEngineScript::ApplicationWorld);
}

void MailWebView::scrollY(std::function<void(double)> done) {
  page_->runJavaScript(QStringLiteral("window.scrollY"), QWebEngineScript::ApplicationWorld,
                       [done = std::move(done)](const QVariant& result) {
                         bool ok = false;
                         const double y = result.toDouble(&ok);
                         done(ok && std::isfinite(y) ? y : 0.0);
                       });
}

void MailWebView::releaseClips(std::function<void(int)> done) {
  page_->runJavaScript(scripts::release(), QWebEngineScript::ApplicationWorld,
                       [done = std::move(done)](const QVariant& result) {
                         bool ok = false;
                         const double n = result.toDouble(&ok);
                         done(ok && std::isfinite(n) ? static_cast<int>(n) : 0);
                       });
}

void MailWebView::reset() {
  cid_->setScope(std::nullopt);
  shownPart_.reset();
  shownDocument_.reset();
  acceptsHeights_ = false;
  contentHeight_.reset();
  pageHeight_.reset();
  if (pending_) {
    expected_.clear();
    endRender(std::unexpected(RenderFailure(RenderCancelled{})), QStringLiteral("superseded"));
  }
  expected_.clear();
  showPage(QUuid::createUuid().toString(QUuid::WithoutBraces), QString());
}

void MailWebView::applyBackdrop() {
  if (!layout_.backdrop) return;
  QColor backdrop = layout_.backdrop();
  backdrop.setAlpha(255);
  if (page_->backgroundColor() != backdrop) page_->setBackgroundColor(backdrop);
  backdrop_ = backdrop;
}

void MailWebView::setDarkScheme(bool dark) {
  // The surface behind the page follows the appearance, whatever its scheme.
  const QColor before = backdrop_;
  applyBackdrop();
  if (shownDocument_ && backdrop_ != before)
    page_->runJavaScript(scripts::backdrop(backdrop_), QWebEngineScript::ApplicationWorld);
  if (dark == dark_) return;
  dark_ = dark;
  // The page shown now changes in place; the next render writes the scheme into its document.
  if (!shownDocument_) return;
  page_->runJavaScript(scripts::scheme(dark), QWebEngineScript::ApplicationWorld);
}

void MailWebView::setScrolledByOwner(bool on) {
  if (on == scrolledByOwner_) return;
  scrolledByOwner_ = on;
  installScripts();  // for the pages to come
  if (shownDocument_) page_->runJavaScript(scripts::ownScrollBars(!on), QWebEngineScript::ApplicationWorld);
}

void MailWebView::setShownPart(int top, int bottom) {
  const std::pair<int, int> part{top, bottom};
  if (shownPart_ == part) return;
  shownPart_ = part;
  // Once a turn of the event loop at most: the owner tells it at every step of a scroll.
  if (shownPartQueued_) return;
  shownPartQueued_ = true;
  QMetaObject::invokeMethod(this, [this] {
    shownPartQueued_ = false;
    if (shownDocument_) applyShownPart();
  }, Qt::QueuedConnection);
}

void MailWebView::applyShownPart() {
  if (!shownPart_ || view_ == nullptr) return;
  const double zoom = page_->zoomFactor() > 0 ? page_->zoomFactor() : 1.0;
  const double above = shownPart_->first;
  const double below = view_->height() - shownPart_->second;
  page_->runJavaScript(scripts::scrollPadding(above / zoom, below / zoom), QWebEngineScript::ApplicationWorld);
}

double MailWebView::zoomFactor() const { return page_->zoomFactor(); }

void MailWebView::useBlockAllRules() {
  if (!remoteImagesAllowed_) return;
  filter_->setRules(rules_.list);
  remoteImagesAllowed_ = false;
}

}  // namespace velmorant::render
