#include "velmorant/shell/reader/key_cap.hpp"

#include <cmath>
#include <unordered_map>

#include <QFontMetricsF>
#include <QPainterPath>

#include "main_thread.hpp"
#include "velmorant/shell/theme.hpp"

namespace velmorant::shell::reader {
namespace {

struct KeyCapCache {
  double scale = 0;
  std::unordered_map<QString, KeyCapText> entries;
};

KeyCapCache& cache() {
  static auto* instance = new KeyCapCache;  // main thread only, for the whole process
  return *instance;
}

}  // namespace

const KeyCapText& keyCapText(const QString& key) {
  requireMainThread("keyCapText");
  KeyCapCache& caps = cache();
  const double scale = Theme::pointSize(Theme::textSize()) / 13.0;
  if (scale != caps.scale) {
    caps.entries.clear();
    caps.scale = scale;
  }
  const auto found = caps.entries.find(key);
  if (found != caps.entries.end()) return found->second;
  KeyCapText text;
  text.text = key;
  text.font = Theme::font(11, QFont::DemiBold);
  const QFontMetricsF metrics(text.font);
  text.size = QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(key))),
                    static_cast<int>(std::ceil(metrics.height())));
  return caps.entries.emplace(key, std::move(text)).first->second;
}

int keyCapWidth(const QString& key) { return keyCapText(key).size.width() + 10; }

void drawKeyCap(QPainter& painter, const QString& key, QPointF at) {
  const KeyCapText& text = keyCapText(key);
  const QRectF box(at.x(), at.y(), text.size.width() + 10, kKeyCapHeight);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.fillPath(path, Theme::keyCapFill().resolve());
  painter.setPen(QPen(Theme::keyCapStroke().resolve(), 1));
  painter.drawPath(path);
  painter.setFont(text.font);
  painter.setPen(Theme::textSecondary().resolve());
  const double y = at.y() + std::round((kKeyCapHeight - text.size.height()) / 2.0);
  painter.drawText(QRectF(at.x() + 5, y, text.size.width() + 1, text.size.height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, key);
  painter.restore();
}

}  // namespace velmorant::shell::reader
