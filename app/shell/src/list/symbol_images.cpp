#include "velmorant/shell/list/symbol_images.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "velmorant/render/main_thread.hpp"

namespace velmorant::shell::list {
namespace {

using render::requireMainThread;

constexpr char kFillSuffix[] = ".fill";

std::unordered_map<QString, QPixmap>& cache() {
  static std::unordered_map<QString, QPixmap> entries;
  return entries;
}

// Names are plain: lower-case letters, digits, dots and hyphens, so a name can only ever pick a
// file inside the resource folder.
bool isPlainName(const QString& name) {
  if (name.isEmpty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
  });
}

QString resourcePath(const QString& name) { return QStringLiteral(":/velmorant/symbols/") + name + ".svg"; }

const char* strokeWidth(SymbolWeight weight) {
  switch (weight) {
    case SymbolWeight::light: return "1.5";
    case SymbolWeight::regular: return "2";
    case SymbolWeight::semibold: return "2.5";
  }
  return "2";
}

// The artwork with its colour, fill and stroke width set: every `currentColor` becomes the tint's
// RGB (its alpha is applied as the painter's opacity), ".fill" names fill their shapes too.
QByteArray tintedSource(const QString& name, const QColor& colour, SymbolWeight weight) {
  QFile file(resourcePath(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  if (name.endsWith(QLatin1String(kFillSuffix))) {
    const qsizetype at = svg.indexOf("fill=\"none\"");
    if (at >= 0) svg.replace(at, 11, "fill=\"currentColor\"");
  }
  const qsizetype stroke = svg.indexOf("stroke-width=\"2\"");
  if (stroke >= 0) svg.replace(stroke, 16, QByteArray("stroke-width=\"") + strokeWidth(weight) + "\"");
  svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
  return svg;
}

QPixmap render(const QString& name, double pointSize, const QColor& colour, SymbolWeight weight, double ratio) {
  if (!isPlainName(name) || pointSize <= 0 || !std::isfinite(pointSize)) return {};
  const QByteArray svg = tintedSource(name, colour, weight);
  if (svg.isEmpty()) return {};
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  const int side = std::max(1, static_cast<int>(std::ceil(pointSize * ratio)));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(colour.alphaF());
    renderer.render(&painter, QRectF(0, 0, side, side));
  }
  QPixmap pixmap = QPixmap::fromImage(std::move(image));
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace

QPixmap symbolImage(const QString& name, double pointSize, const QColor& colour, SymbolWeight weight,
                    double devicePixelRatio) {
  requireMainThread("symbolImage");
  double ratio = devicePixelRatio;
  if (ratio <= 0) ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
  const QString key = name + u'|' + QString::number(pointSize, 'f', 3) + u'|' +
                      QString::number(static_cast<int>(weight)) + u'|' +
                      QString::number(colour.rgba64().toArgb32(), 16) + u'|' + QString::number(ratio, 'f', 3);
  auto& entries = cache();
  if (auto hit = entries.find(key); hit != entries.end()) return hit->second;
  QPixmap image = render(name, pointSize, colour, weight, ratio);
  entries.emplace(key, image);
  return image;
}

QPixmap symbolImage(const QString& name, double pointSize, const ThemeColour& colour, SymbolWeight weight,
                    double devicePixelRatio) {
  return symbolImage(name, pointSize, colour.resolve(), weight, devicePixelRatio);
}

bool hasSymbol(const QString& name) { return isPlainName(name) && QFile::exists(resourcePath(name)); }

std::size_t symbolCacheSize() { return cache().size(); }

}  // namespace velmorant::shell::list
