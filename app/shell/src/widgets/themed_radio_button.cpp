#include "velmorant/shell/widgets/themed_radio_button.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

ThemedRadioButton::ThemedRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { update(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, [this] { update(); });
}

// The ring in the secondary text colour: it reads against the window as text does (at least 3:1,
// what a control's outline needs), where the separator colour would be too faint.
QColor ThemedRadioButton::ringColour() const {
  return (isEnabled() ? Theme::textSecondary() : Theme::textTertiary()).resolve();
}

QColor ThemedRadioButton::fillColour() const { return Theme::surfaceList().resolve(); }

QColor ThemedRadioButton::dotColour() const {
  return (isEnabled() ? Theme::accentColour() : Theme::textTertiary()).resolve();
}

void ThemedRadioButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);

  QStyleOptionButton label = option;
  label.rect = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
  painter.drawControl(QStyle::CE_RadioButtonLabel, label);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = style()->subElementRect(QStyle::SE_RadioButtonFocusRect, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }

  const QRectF mark = style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, this);
  const qreal radius = std::min(mark.width(), mark.height()) / 2.0 - 1.0;
  if (radius <= 1) return;
  const QPointF centre = mark.center();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
  QPen ring(focused ? Theme::accentColour().resolve() : ringColour());
  ring.setWidthF(focused ? 2.0 : 1.5);
  painter.setPen(ring);
  painter.setBrush(fillColour());
  painter.drawEllipse(centre, radius, radius);
  if (isChecked()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour());
    painter.drawEllipse(centre, radius * 0.5, radius * 0.5);
  }
}

}  // namespace velmorant::shell
