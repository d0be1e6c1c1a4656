#include "velmorant/window/app_icon.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace velmorant::window {

QIcon applicationIcon() {
  // Drawn here rather than through an image plugin, which a desktop may lack.
  QSvgRenderer renderer(QStringLiteral(":/velmorant/app/co.tevrin.velmorant.svg"));
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    icon.addPixmap(QPixmap::fromImage(std::move(image)));
  }
  return icon;
}

}  // namespace velmorant::window
