#include "velmorant/shell/widgets/themed_label.hpp"

#include <QPainter>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

ThemedLabel::ThemedLabel(const QString& text, ThemeColour colour, QWidget* parent, bool elide)
    : WrappedLabel(text, parent), colour_(std::move(colour)), elide_(elide) {
  setTextFormat(Qt::PlainText);
  apply();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { apply(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, [this] { apply(); });
}

void ThemedLabel::setColour(const ThemeColour& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  apply();
}

void ThemedLabel::apply() {
  const QColor resolved = colour_.resolve();
  if (palette().color(QPalette::WindowText) == resolved) return;
  QPalette shown = palette();
  shown.setColor(QPalette::WindowText, resolved);
  setPalette(shown);
}

QSize ThemedLabel::minimumSizeHint() const {
  if (!elide_) return WrappedLabel::minimumSizeHint();
  return {0, QLabel::minimumSizeHint().height()};
}

void ThemedLabel::paintEvent(QPaintEvent* event) {
  if (!elide_) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const QRect box = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
  painter.drawText(box, static_cast<int>(alignment() | Qt::TextSingleLine), shown);
  showCutTip(*this, cutTip_, shown);
}

void showCutTip(QLabel& label, QString& cutTip, const QString& shown) {
  if (label.toolTip() != cutTip) return;
  const QString tip = shown == label.text() ? QString() : label.text();
  if (tip == cutTip) return;
  cutTip = tip;
  label.setToolTip(tip);
}

}  // namespace velmorant::shell
