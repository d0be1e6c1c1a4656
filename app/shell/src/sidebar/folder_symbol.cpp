#include "velmorant/shell/sidebar/folder_symbol.hpp"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <velmorant/models/theme_tokens.hpp>

namespace velmorant::shell::sidebar {
namespace {

constexpr int kSide = 16;

// The artwork at `ratio` as an SVG icon of Qt's draws it at this size: its own aspect kept within
// the square, on a clear image, with the pixel ratio Qt gives such an icon. Drawn here rather than
// through the icon engine's plugin, which the first paint would load (and whose icon reads each
// file twice), and which a desktop may lack.
QPixmap drawn(const QString& path, qreal ratio) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  const bool dense = ratio > 1.0;
  const QSize wanted = dense ? QSize(kSide, kSide) * ratio : QSize(kSide, kSide);
  QSize actual = renderer.defaultSize();
  if (!actual.isNull()) actual.scale(wanted, Qt::KeepAspectRatio);
  if (actual.isEmpty()) return {};
  QImage image(actual, QImage::Format_ARGB32_Premultiplied);
  image.fill(0);
  {
    QPainter painter(&image);
    renderer.render(&painter);
  }
  QPixmap pixmap = QPixmap::fromImage(std::move(image));
  qreal shown = 1.0;
  if (dense) {
    // Fewer pixels than the ratio asks for (a narrow artwork) make a lower ratio, in hundredths.
    const QSize target = QSize(kSide, kSide) * ratio;
    const bool fits = (actual.width() == target.width() && actual.height() <= target.height()) ||
                      (actual.width() <= target.width() && actual.height() == target.height());
    if (fits) {
      shown = ratio;
    } else {
      const qreal scale = 0.5 * (qreal(actual.width()) / target.width() + qreal(actual.height()) / target.height());
      shown = std::round(std::max(1.0, ratio * scale) * 100) / 100.0;
    }
  }
  pixmap.setDevicePixelRatio(shown);
  return pixmap;
}

}  // namespace

// Rows repaint on every hover and drag step, so each icon, tint and pixel ratio is drawn once (a
// handful of roles and tints: the cache stays small).
QPixmap folderSymbol(std::optional<bindings::ContainerRole> role, const QColor& tint, qreal ratio) {
  static std::unordered_map<QString, QPixmap> kept;
  const QString path = QString::fromStdString(models::ContainerSymbol::iconPath(role));
  const QString key =
      path + u'|' + QString::number(tint.rgba64().toArgb32(), 16) + u'|' + QString::number(ratio, 'f', 3);
  if (auto hit = kept.find(key); hit != kept.end()) return hit->second;
  QPixmap image = drawn(path, ratio);
  if (!image.isNull()) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), image.size()), tint);
  }
  kept.emplace(key, image);
  return image;
}

}  // namespace velmorant::shell::sidebar
