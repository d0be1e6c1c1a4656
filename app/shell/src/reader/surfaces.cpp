#include "velmorant/shell/reader/surfaces.hpp"

#include <algorithm>

#include <QChildEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "main_thread.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

// Drawn above whatever the host holds, as a border of a layer would be; clicks go through it.
class DockBorder final : public QWidget {
 public:
  explicit DockBorder(DockHost& host) : QWidget(&host), host_(host) {
    // The name by which whoever empties the dock knows to keep it.
    setObjectName(QStringLiteral("dockBorder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!host_.isDocked()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = host_.borderWidth();
    QPen pen(DockHost::borderColour(), w);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    const double r = std::max(0.0, host_.cornerRadius() - w / 2);
    painter.drawRoundedRect(box, r, r);
  }

 private:
  DockHost& host_;
};

}  // namespace

FlippedView::FlippedView(QWidget* parent) : QWidget(parent) {}

SurfaceView::SurfaceView(ThemeColour colour, QWidget* parent) : QWidget(parent), colour_(std::move(colour)) {
  requireMainThread("SurfaceView");
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { update(); });
}

void SurfaceView::paintEvent(QPaintEvent* event) {
  requireMainThread("SurfaceView::paintEvent");
  QPainter painter(this);
  painter.fillRect(event->rect(), colour_.resolve());
}

DockHost::DockHost(QWidget* parent) : QWidget(parent) {
  requireMainThread("DockHost");
  border_ = new DockBorder(*this);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, border_, [this] { border_->update(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, border_, [this] { border_->update(); });
}

QColor DockHost::borderColour() { return Theme::accentColour().resolve(); }

void DockHost::setDocked(bool docked) {
  requireMainThread("DockHost::setDocked");
  borderWidth_ = docked ? 1.5 : 0;
  cornerRadius_ = docked ? 12 : 0;
  updateMask();
  border_->setGeometry(rect());
  border_->raise();
  border_->update();
}

void DockHost::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // A docked view comes in below the border.
  if (event->added() && border_ != nullptr && event->child() != border_) border_->raise();
}

void DockHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (border_ != nullptr) border_->setGeometry(rect());
  updateMask();
}

void DockHost::updateMask() {
  if (cornerRadius_ <= 0 || width() <= 0 || height() <= 0) {
    clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace velmorant::shell::reader
