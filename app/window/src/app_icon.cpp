#include "velmorant/window/app_icon.hpp"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace velmorant::window {

std::vector<QImage> applicationIconImages() {
  // Drawn here rather than through an image plugin, which a desktop may lack.
  QSvgRenderer renderer(QStringLiteral(":/velmorant/app/co.tevrin.velmorant.svg"));
  if (!renderer.isValid()) return {};
  std::vector<QImage> images;
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    images.push_back(std::move(image));
  }
  return images;
}

QIcon applicationIcon(std::vector<QImage> images) {
  QIcon icon;
  for (auto& image : images) icon.addPixmap(QPixmap::fromImage(std::move(image)));
  return icon;
}

QIcon applicationIcon() { return applicationIcon(applicationIconImages()); }

}  // namespace velmorant::window
