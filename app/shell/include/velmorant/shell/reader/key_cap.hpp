// Key caps drawn inside hand-drawn bars (the thread bar, the reply bar, the attachment hints): a
// key's text in a small rounded box. The styled text and its size are measured once per key text
// and text size and kept for the process. Main thread only.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QSize>
#include <QString>

namespace velmorant::shell::reader {

struct KeyCapText {
  QString text;
  QFont font;   // semibold, base 11, scaled by the text size
  QSize size;   // the text's width rounded up, and its height
};

inline constexpr int kKeyCapHeight = 18;

// The key text as a cap draws it (cached by text; the cache empties when the text size changes).
[[nodiscard]] const KeyCapText& keyCapText(const QString& key);
// A cap's width: the text's width rounded up, plus 10.
[[nodiscard]] int keyCapWidth(const QString& key);
// Draws one cap with its top-left corner at `at`, as wide as `keyCapWidth` and 18 high, through the
// one drawing all caps share (`KeyCap::draw`).
void drawKeyCap(QPainter& painter, const QString& key, QPointF at);

}  // namespace velmorant::shell::reader
