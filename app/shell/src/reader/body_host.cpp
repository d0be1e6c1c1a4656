#include "body_host.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QScrollArea>
#include <QScrollBar>

#include "velmorant/render/mail_view.hpp"

namespace velmorant::shell::reader {
namespace {

// The view is at most this many visible heights tall, and the part in view lies inside it with up
// to half a visible height around it: the view moves once the reader has scrolled that far.
constexpr int kViewScreens = 2;

}  // namespace

BodyHost::BodyHost(QScrollArea& column, QWidget* parent) : QWidget(parent), column_(column) {
  setObjectName(QStringLiteral("bodyHost"));
  setFixedHeight(0);
  QScrollBar* bar = column_.verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this] { place(); });
  // The page may settle after its first height (its fonts, its images): what the column is to show
  // stays in view until the person scrolls.
  connect(bar, &QScrollBar::actionTriggered, this, [this] { personScrolled(); });
}

BodyHost::~BodyHost() {
  if (view_ != nullptr) view_->onPageScrolled = nullptr;
}

void BodyHost::setView(render::MailView* view) {
  if (view_ != nullptr && view_ != view) view_->onPageScrolled = nullptr;
  view_ = view;
  placedTop_ = -1;
  if (view == nullptr) return;
  view->onPageScrolled = [this, view](double y) {
    if (view_ == view) followPage(y);
  };
  QWidget* widget = view->widget();
  if (widget == nullptr) return;
  if (widget->parentWidget() != this) {
    widget->setParent(nullptr);
    widget->setParent(this);
  }
  widget->show();
}

void BodyHost::setBodyHeight(int height) {
  if (height == bodyHeight_) return;
  bodyHeight_ = height;
  setFixedHeight(height);
}

int BodyHost::visibleHeight() const {
  const int clip = column_.viewport()->height();
  return clip > 1 ? clip : 600;
}

int BodyHost::viewHeight() const { return std::min(height(), kViewScreens * visibleHeight()); }

int BodyHost::viewTop() const {
  if (view_ == nullptr || view_->widget() == nullptr) return 0;
  return view_->widget()->y();
}

void BodyHost::place() {
  if (view_ == nullptr || isHidden()) return;
  QWidget* widget = view_->widget();
  if (widget == nullptr || widget->parentWidget() != this || column_.widget() == nullptr) return;
  const int body = height();
  const int shown = viewHeight();
  const int visible = visibleHeight();
  const int offset = column_.verticalScrollBar()->value() - mapTo(column_.widget(), QPoint()).y();
  const int from = std::clamp(offset, 0, body);
  const int to = std::clamp(offset + visible, 0, body);
  const QRect was = widget->geometry();
  int top = was.top();
  const bool covers = placedTop_ >= 0 && was.height() == shown && from >= top && to <= top + shown;
  if (!covers) top = std::clamp(from - (shown - (to - from)) / 2, 0, std::max(0, body - shown));
  const QRect placed(0, top, width(), shown);
  if (placed != was) widget->setGeometry(placed);
  // What the page brings into view on its own goes where the column shows it.
  view_->setShownPart(std::clamp(from - top, 0, shown), std::clamp(to - top, 0, shown));
  if (top == placedTop_) return;
  placedTop_ = top;
  const double zoom = view_->zoomFactor();
  view_->scrollTo(zoom > 0 ? top / zoom : top);
}

void BodyHost::pageLoaded() {
  placedTop_ = -1;
  place();
}

void BodyHost::followPage(double y) {
  if (view_ == nullptr || placedTop_ < 0 || isHidden()) return;
  QWidget* widget = view_->widget();
  if (widget == nullptr || widget->parentWidget() != this) return;
  const int shown = viewHeight();
  const int top = std::clamp(static_cast<int>(std::lround(y)), 0, std::max(0, height() - shown));
  if (top == placedTop_) return;
  // The person's doing (a key, a click, a drag): nothing is held in view against it.
  personScrolled();
  const int by = top - placedTop_;
  placedTop_ = top;
  widget->setGeometry(0, top, width(), shown);
  // The view stays where it is on screen, showing what the page scrolled to; where the column
  // cannot move as far, the view is placed again over what it shows.
  QScrollBar* bar = column_.verticalScrollBar();
  bar->setValue(bar->value() + by);
  place();
}

bool BodyHost::showMessage(std::int64_t message) {
  const bool another = shownFor_ != message;
  if (another) {
    shownFor_ = message;
    reveal_.reset();
    bodyStart_ = true;
    column_.verticalScrollBar()->setValue(0);
  }
  return another;
}

void BodyHost::reveal(std::optional<std::int64_t> message) { reveal_ = message; }

void BodyHost::forget() {
  shownFor_.reset();
  reveal_.reset();
  bodyStart_ = false;
}

void BodyHost::composerOpened() { beforeComposer_ = column_.verticalScrollBar()->value(); }

void BodyHost::composerClosed(std::optional<std::int64_t> left) {
  const std::optional<int> before = std::exchange(beforeComposer_, std::nullopt);
  if (left) {
    reveal_ = left;
    return;
  }
  if (!before) return;  // the person scrolled while writing: the column stays where they left it
  reveal_.reset();
  bodyStart_ = false;
  column_.verticalScrollBar()->setValue(*before);
}

void BodyHost::personScrolled() {
  reveal_.reset();
  bodyStart_ = false;
  beforeComposer_.reset();
}

}  // namespace velmorant::shell::reader
