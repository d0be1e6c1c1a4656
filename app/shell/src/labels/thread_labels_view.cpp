#include "velmorant/shell/labels/thread_labels_view.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <cmath>

#include "widgets/accessible_view.hpp"
#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/sidebar/resolved_colour.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::labels {

LabelChipStyle LabelChipStyle::current() {
  LabelChipStyle style;
  style.font = Theme::font(12, QFont::Medium);
  return style;
}

ThreadLabelsView::ThreadLabelsView(QWidget* parent) : QWidget(parent), style_(LabelChipStyle::current()) {
  registerAccessibleView("velmorant::shell::labels::ThreadLabelsView");
  setAccessibleRole(*this, QAccessible::Button);
  setAccessibleDescription(QStringLiteral("Change labels"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setHidden(true);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ThreadLabelsView::setLabels(const std::vector<ShownLabel>& labels) {
  render::requireMainThread("ThreadLabelsView::setLabels");
  if (labels == labels_) return;
  ++rebuilds_;
  labels_ = labels;
  names_.clear();
  names_.reserve(labels_.size());
  widths_.clear();
  QStringList spoken;
  const QFontMetricsF metrics(style_.font);
  for (const auto& label : labels_) {
    names_.push_back(QString::fromStdString(label.name));
    spoken << names_.back();
    const double width =
        metrics.horizontalAdvance(names_.back()) + style_.dot + style_.leading + style_.gap + style_.trailing;
    widths_.push_back(std::min(static_cast<int>(std::ceil(width)), style_.maxWidth));
  }
  shown_.assign(names_.size(), {-1.0, QString()});
  setHidden(labels_.empty());
  setProperty(kAccessiblePressProperty, !labels_.empty());
  setAccessibleName(labels_.empty() ? QString() : QStringLiteral("Labels: ") + spoken.join(QStringLiteral(", ")));
  accessibleChanged(*this);
  updateGeometry();
  update();
}

QSize ThreadLabelsView::sizeHint() const {
  if (names_.empty()) return {0, 0};
  int width = kSpacing * static_cast<int>(names_.size() - 1);
  for (const int chip : widths_) width += chip;
  return {width, style_.height};
}

void ThreadLabelsView::performAccessiblePress() {
  render::requireMainThread("ThreadLabelsView::performAccessiblePress");
  if (onClick) onClick();
}

void ThreadLabelsView::mousePressEvent(QMouseEvent* event) {
  render::requireMainThread("ThreadLabelsView::mousePressEvent");
  event->accept();
  if (onClick) onClick();
}

void ThreadLabelsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(style_.font);
  const QFontMetricsF metrics(style_.font);
  const std::vector<int>& widths = widths_;
  const int y = static_cast<int>(std::lround((height() - style_.height) / 2.0));
  const double middle = y + style_.height / 2.0;
  const double textHeight = std::ceil(metrics.ascent() + metrics.descent());
  int x = 0;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const int w = std::min(width() - x, widths[i]);
    if (w <= style_.height) break;  // no room for this chip and those after it
    const Theme::LabelChip colours = Theme::labelChip(labels_[i].colour);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(x, y, w, style_.height), style_.height / 2.0, style_.height / 2.0);
    painter.fillPath(capsule, sidebar::resolvedColour(colours.fill, this));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sidebar::resolvedColour(colours.dot, this));
    painter.drawEllipse(QRectF(x + style_.leading, middle - style_.dot / 2.0, style_.dot, style_.dot));
    const double left = x + style_.leading + style_.dot + style_.gap;
    const double room = std::max(0.0, x + w - style_.trailing - left);
    const QRectF box(left, middle - textHeight / 2, room, textHeight);
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    // Each name runs in its own direction.
    option.setTextDirection(names_[i].isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    painter.setPen(sidebar::resolvedColour(colours.text, this));
    // The elided name is kept while its room stays (the chips' font is fixed for the view's life).
    auto& [shownRoom, shownText] = shown_[i];
    if (shownRoom != room) {
      shownRoom = room;
      shownText = metrics.elidedText(names_[i], Qt::ElideRight, room);
    }
    painter.drawText(box, shownText, option);
    x += widths[i] + kSpacing;
  }
}

}  // namespace velmorant::shell::labels
