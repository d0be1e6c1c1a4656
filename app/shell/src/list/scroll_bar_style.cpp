#include "velmorant/shell/list/scroll_bar_style.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace velmorant::shell::list {
namespace {

QStyle* applicationStyleCopy() {
  if (QStyle* current = QApplication::style()) {
    if (QStyle* copy = QStyleFactory::create(current->name())) return copy;
  }
  return QStyleFactory::create(QStringLiteral("Fusion"));
}

bool whole(double value) { return std::isfinite(value) && value == std::floor(value); }

// The device pixels per logical pixel of a painter that only scales by a whole factor and moves by
// whole device pixels; 0 for any other painter, whose groove the style draws itself.
int wholePixelRatio(const QPainter& painter) {
  if (painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) return 0;
  const QTransform transform = painter.combinedTransform();
  if (transform.type() > QTransform::TxScale) return 0;
  const double ratio = transform.m11();
  if (ratio != transform.m22() || ratio < 1 || ratio > 8 || !whole(ratio)) return 0;
  if (!whole(transform.dx()) || !whole(transform.dy())) return 0;
  return static_cast<int>(ratio);
}

// Whether every pixel of a premultiplied picture is opaque, so that copying it over anything gives
// what drawing it there would.
bool opaque(const QImage& picture) {
  for (int y = 0; y < picture.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    if (!std::all_of(line, line + picture.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; })) return false;
  }
  return true;
}

}  // namespace

ScrollBarStyle::ScrollBarStyle() : QProxyStyle(applicationStyleCopy()) {}

bool ScrollBarStyle::Groove::sameAs(const Groove& other) const {
  return rect == other.rect && orientation == other.orientation && direction == other.direction &&
         state == other.state && palette == other.palette && colourGroup == other.colourGroup &&
         hints == other.hints && ratio == other.ratio;
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  const int ratio = painter != nullptr ? wholePixelRatio(*painter) : 0;
  if (control != CC_ScrollBar || bar == nullptr || !(bar->subControls & SC_ScrollBarGroove) || ratio == 0 ||
      bar->rect.isEmpty() || baseStyle()->styleHint(SH_ScrollBar_Transient, option, widget) != 0) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  Groove key;
  key.rect = bar->rect;
  key.orientation = bar->orientation;
  key.direction = bar->direction;
  key.state = static_cast<int>(bar->state);
  key.palette = bar->palette.cacheKey();
  key.colourGroup = bar->palette.currentColorGroup();
  key.hints = static_cast<int>(painter->renderHints());
  key.ratio = ratio;
  const Groove& kept = groove(key, *bar, widget);
  if (kept.picture.isNull()) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  painter->drawImage(bar->rect.topLeft(), kept.picture);
  QStyleOptionSlider rest(*bar);
  rest.subControls &= ~SC_ScrollBarGroove;
  QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

const ScrollBarStyle::Groove& ScrollBarStyle::groove(Groove key, const QStyleOptionSlider& bar,
                                                     const QWidget* widget) const {
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Groove& g) { return g.sameAs(key); });
  if (found != kept_.end()) {
    std::rotate(kept_.begin(), found, found + 1);
    return kept_.front();
  }
  QImage picture(key.rect.size() * key.ratio, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(key.ratio);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.setRenderHints(static_cast<QPainter::RenderHints>(key.hints));
    painter.setLayoutDirection(bar.direction);
    painter.translate(-key.rect.topLeft());
    QStyleOptionSlider only(bar);
    only.subControls = SC_ScrollBarGroove;
    QProxyStyle::drawComplexControl(CC_ScrollBar, &only, &painter, widget);
  }
  ++groovesDrawn_;
  // Opaque, the picture is kept without alpha: copied line by line, not blended.
  if (opaque(picture)) key.picture = picture.convertToFormat(QImage::Format_RGB32);
  if (kept_.size() >= kKept) kept_.pop_back();
  kept_.insert(kept_.begin(), std::move(key));
  return kept_.front();
}

}  // namespace velmorant::shell::list
