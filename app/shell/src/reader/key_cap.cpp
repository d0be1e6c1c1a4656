#include "velmorant/shell/reader/key_cap.hpp"

#include <cmath>
#include <unordered_map>

#include <QFontMetricsF>

#include "main_thread.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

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
  // The measured width from the cache; the look is the one every cap has.
  KeyCap::draw(painter, QRectF(at.x(), at.y(), keyCapWidth(key), kKeyCapHeight), key);
}

}  // namespace velmorant::shell::reader
