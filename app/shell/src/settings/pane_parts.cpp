#include "settings/pane_parts.hpp"

#include <QLabel>
#include <QPainter>

#include "velmorant/shell/widgets/wrapped_label.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell::settings_parts {

QLabel* secondaryLabel(QWidget* parent, int wrapAt, bool small) {
  auto* label = new WrappedLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setForegroundRole(QPalette::PlaceholderText);
  if (small) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    label->setFont(font);
  }
  if (wrapAt > 0) {
    label->setWordWrap(true);
    label->setMaximumWidth(wrapAt);
  }
  return label;
}

QPixmap colourDot(const QColor& colour, int size) {
  const qreal ratio = 2.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(0, 0, size, size));
  return pixmap;
}

std::string trimBlanks(const std::string& text) { return std::string(trim_spaces_and_tabs(text)); }

}  // namespace velmorant::shell::settings_parts
