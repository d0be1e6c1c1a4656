#include "velmorant/render/mail_body_web_view.hpp"

#include <cmath>
#include <memory>

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QPointer>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QResizeEvent>
#include <QWheelEvent>

#include "velmorant/render/main_thread.hpp"

namespace velmorant::render {
namespace {

// The longest the view stays covered when its page does not tell that it has drawn (a page whose
// process ended, say): the page is shown then, whatever it shows.
constexpr int kCoverLimitMs = 1000;

}  // namespace

MailBodyWebView::MailBodyWebView(QWidget* parent) : QWebEngineView(parent) {
  requireMainThread("MailBodyWebView");
  setAttribute(Qt::WA_TranslucentBackground);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  coverLimit_ = new QTimer(this);
  coverLimit_->setSingleShot(true);
  coverLimit_->setInterval(kCoverLimitMs);
  connect(coverLimit_, &QTimer::timeout, this, [this] { uncover(); });
}

MailBodyWebView::~MailBodyWebView() = default;

void MailBodyWebView::host(MailWebView& mail) {
  requireMainThread("MailBodyWebView::host");
  mail_ = &mail;
  QWebEnginePage* shown = page();
  if (shown == nullptr) return;
  shown->setBackgroundColor(Qt::transparent);
  // Nothing a page asks of the user is granted: no camera, location, notifications, files or
  // protocol handlers.
  connect(shown, &QWebEnginePage::featurePermissionRequested, shown,
          [shown](const QUrl& origin, QWebEnginePage::Feature feature) {
            shown->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
  connect(shown, &QWebEnginePage::fileSystemAccessRequested, shown,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  connect(shown, &QWebEnginePage::registerProtocolHandlerRequested, shown,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  watchSurface();
}

double MailBodyWebView::magnification() const {
  const double scale = mail_ && mail_->layout().textScale ? mail_->layout().textScale() : 1.0;
  const double zoom = page() != nullptr ? page()->zoomFactor() : 1.0;
  return scale > 0 ? zoom / scale : zoom;
}

QAbstractScrollArea* MailBodyWebView::enclosingScroll() const {
  for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) return area;
  }
  return nullptr;
}

bool MailBodyWebView::routeWheel(QWheelEvent& event) {
  requireMainThread("MailBodyWebView::routeWheel");
  const Qt::ScrollPhase phase = event.phase();
  // A gesture is decided when it starts; a wheel mouse's events belong to no gesture and each
  // is decided again.
  if (phase == Qt::ScrollBegin || phase == Qt::NoScrollPhase) {
    QAbstractScrollArea* outer = enclosingScroll();
    const QPointF delta = event.pixelDelta().isNull() ? QPointF(event.angleDelta()) : event.pixelDelta();
    const double magnified = magnification();
    WheelFacts facts;
    facts.deltaX = delta.x();
    facts.deltaY = delta.y();
    facts.hasEnclosingScroll = outer != nullptr;
    facts.mailExists = !mail_.isNull();
    facts.reportsHeights = mail_ && mail_->hasContentHeightHandler();
    facts.scrolledByOwner = mail_ && mail_->scrolledByOwner();
    // The mail view measures the page as zoomed now; the magnification is taken back out.
    if (mail_ && mail_->pageHeight() && magnified > 0) facts.pageHeight = *mail_->pageHeight() / magnified;
    facts.magnification = magnified;
    facts.boundsHeight = height();
    toOuter_ = wheelGoesOut(facts);
  }
  if (!toOuter_) return false;
  QAbstractScrollArea* outer = enclosingScroll();
  if (outer == nullptr) return false;
  QCoreApplication::sendEvent(outer->viewport(), &event);
  return true;
}

bool MailBodyWebView::routeKey(const QKeyEvent& event, bool scroll) {
  requireMainThread("MailBodyWebView::routeKey");
  if (!mail_ || !mail_->scrolledByOwner()) return false;
  QAbstractScrollArea* outer = enclosingScroll();
  if (outer == nullptr) return false;
  const std::optional<QAbstractSlider::SliderAction> action = scrollKeyAction(event);
  if (!action) return false;
  if (scroll) outer->verticalScrollBar()->triggerAction(*action);
  return true;
}

bool MailBodyWebView::event(QEvent* event) {
  // Shown again, the engine's surface has drawn nothing since (the page tells once it is in view).
  if (event->type() == QEvent::Show) coverUntilDrawn();
  // The engine's drawing surface arrives as a child once a page is shown; its wheel events are
  // the page's.
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
    watchSurface();
    // A child that may become the surface later is watched too (see eventFilter).
    auto* child = static_cast<QChildEvent*>(event)->child();
    if (child != nullptr && child->isWidgetType() && event->type() == QEvent::ChildAdded) child->installEventFilter(this);
  }
  return QWebEngineView::event(event);
}

void MailBodyWebView::watchSurface() {
  QWidget* surface = focusProxy();
  if (surface == nullptr || surface == watched_.data()) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = surface;
  surface->installEventFilter(this);
  // A new surface comes with a new page, which has not drawn on it yet.
  coverUntilDrawn();
}

void MailBodyWebView::coverUntilDrawn() {
  // The colour the page is drawn on; a transparent page shows what lies behind the view anyway.
  QColor colour = page() != nullptr ? page()->backgroundColor() : QColor();
  if (mail_ && mail_->layout().backdrop) colour = mail_->layout().backdrop();
  if (!colour.isValid() || colour.alpha() == 0) return;
  colour.setAlpha(255);
  if (cover_ == nullptr) {
    cover_ = new QWidget(this);
    cover_->setObjectName(QStringLiteral("bodyCover"));
    cover_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover_->setFocusPolicy(Qt::NoFocus);
    cover_->setAutoFillBackground(true);
  }
  QPalette palette = cover_->palette();
  palette.setColor(QPalette::Window, colour);
  cover_->setPalette(palette);
  cover_->setGeometry(rect());
  cover_->show();
  cover_->raise();
  disconnect(drawn_);
  coverLimit_->start();
}

void MailBodyWebView::pagePainted() {
  requireMainThread("MailBodyWebView::pagePainted");
  if (!covered()) return;
  auto* surface = qobject_cast<QQuickWidget*>(watched_.data());
  if (surface == nullptr || surface->quickWindow() == nullptr) {
    uncover();
    return;
  }
  // The page's frame reaches the surface after the page has drawn it: the first frame the surface
  // draws then was asked for before, the second shows the page.
  disconnect(drawn_);
  auto frames = std::make_shared<int>(0);
  drawn_ = connect(
      surface->quickWindow(), &QQuickWindow::afterRendering, this,
      [this, frames] {
        if (++*frames >= 2) uncover();
      },
      Qt::QueuedConnection);
}

void MailBodyWebView::uncover() {
  disconnect(drawn_);
  coverLimit_->stop();
  if (cover_ != nullptr) cover_->hide();
}

bool MailBodyWebView::covered() const { return cover_ != nullptr && !cover_->isHidden(); }

void MailBodyWebView::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  if (cover_ != nullptr) cover_->setGeometry(rect());
}

bool MailBodyWebView::eventFilter(QObject* watched, QEvent* event) {
  // The engine may replace its surface (a page of another process) and make the new one the focus
  // proxy only after it arrived: a surface is watched from its first event as the focus proxy.
  if (watched != watched_.data() && watched == focusProxy() && watched->isWidgetType()) watchSurface();
  if (watched == watched_.data() && event->type() == QEvent::Wheel) {
    if (routeWheel(*static_cast<QWheelEvent*>(event))) return true;
  }
  // A key the column takes is settled here from its shortcut override on: the page never sees it.
  if (watched == watched_.data() && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    if (routeKey(*static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress)) {
      event->accept();
      return true;
    }
  }
  return QWebEngineView::eventFilter(watched, event);
}

void MailBodyWebView::contextMenuEvent(QContextMenuEvent* event) {
  requireMainThread("MailBodyWebView::contextMenuEvent");
  QWebEnginePage* shown = page();
  if (shown == nullptr) return;
  QMenu menu(this);
  QAction* copy = shown->action(QWebEnginePage::Copy);
  QAction* selectAll = shown->action(QWebEnginePage::SelectAll);
  menu.addAction(copy);
  menu.addAction(selectAll);
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (request != nullptr && !request->linkUrl().isEmpty()) {
    menu.addAction(shown->action(QWebEnginePage::CopyLinkToClipboard));
  }
  menu.exec(event->globalPos());
}

QWebEngineView* MailBodyWebView::createWindow(QWebEnginePage::WebWindowType) { return nullptr; }

std::unique_ptr<MailWebViewPool> makeBodyViewPool(CompiledContentRules rules, std::size_t count,
                                                  MailBodyLayout layout) {
  requireMainThread("makeBodyViewPool");
  return std::make_unique<MailWebViewPool>(std::move(rules), count, [] { return new MailBodyWebView(); },
                                           std::move(layout));
}

}  // namespace velmorant::render
