#include "velmorant/shell/reader/initials_view.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "main_thread.hpp"
#include "velmorant/shell/list/initials.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {

InitialsView::InitialsView(const QString& name, bool mine, double side, QWidget* parent)
    : QWidget(parent), initials_(list::initials(name)), mine_(mine), side_(side) {
  requireMainThread("InitialsView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
}

int InitialsView::fontSize() const { return Theme::scaled(side_ * 0.44); }

QSize InitialsView::sizeHint() const {
  const int side = static_cast<int>(std::ceil(side_));
  return {side, side};
}

void InitialsView::paintEvent(QPaintEvent*) {
  requireMainThread("InitialsView::paintEvent");
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush((mine_ ? Theme::avatarOwn() : Theme::avatarFill()).resolve());
  painter.drawEllipse(QRectF(rect()));
  if (initials_.isEmpty()) return;
  const QFont font = Theme::font(side_ * 0.44, QFont::Bold);
  const QFontMetricsF metrics(font);
  const double textWidth = metrics.horizontalAdvance(initials_);
  const double textHeight = metrics.height();
  painter.setFont(font);
  painter.setPen((mine_ ? Theme::textSecondary() : Theme::accentColour()).resolve());
  const QRectF box(std::lround((width() - textWidth) / 2), std::lround((height() - textHeight) / 2),
                   std::ceil(textWidth) + 1, std::ceil(textHeight));
  painter.drawText(box, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, initials_);
}

}  // namespace velmorant::shell::reader
