#include "velmorant/shell/widgets/wrapped_label.hpp"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace velmorant::shell {
namespace {

// What the label adds around its text: contents margins, its margin on both sides and the indent.
int horizontalExtra(const QLabel& label) {
  const QMargins margins = label.contentsMargins();
  return margins.left() + margins.right() + 2 * label.margin() + std::max(0, label.indent());
}

}  // namespace

QSize WrappedLabel::sizeHint() const {
  if (!wordWrap() || text().isEmpty() || textFormat() != Qt::PlainText) return QLabel::sizeHint();
  // The longest line unwrapped, measured in fractions of a pixel and rounded up, with a pixel to
  // spare for the integer metrics the label wraps with.
  const QRectF lines = QFontMetricsF(font()).boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop,
                                                           text());
  const int natural = static_cast<int>(std::ceil(lines.width())) + 1 + horizontalExtra(*this);
  const int width = std::max(1, std::min(natural, maximumWidth()));
  return {width, QLabel::heightForWidth(width)};
}

int WrappedLabel::heightForWidth(int width) const {
  if (!wordWrap() || textFormat() != Qt::PlainText) return QLabel::heightForWidth(width);
  // A label is never wider than its hint once a layout aligns it, and never needs to be to show
  // its text on the fewest lines: its height at a larger width is its height at the hint's.
  return QLabel::heightForWidth(std::min(width, sizeHint().width()));
}

}  // namespace velmorant::shell
