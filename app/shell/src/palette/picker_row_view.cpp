#include "velmorant/shell/palette/picker_row_view.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "widgets/accessible_view.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using State = PickerChoice::State;
using Kind = PickerChoice::Mark::Kind;

QFont titleFont() { return Theme::font(13); }
QFont noteFont() { return Theme::font(11.5); }
QFont tagFont() { return Theme::font(11); }

// The width a trailing text takes: its measured width, at most the right edge less 120.
QRectF trailingBox(const QString& text, const QFont& font, double right, double midY) {
  const QFontMetricsF metrics(font);
  const double w = std::min(std::ceil(metrics.horizontalAdvance(text)), std::max(0.0, right - 120.0));
  const double h = std::ceil(metrics.height());
  return {right - w, midY - h / 2, w, h};
}

}  // namespace

PickerRowView::PickerRowView(QWidget* parent) : QWidget(parent) {
  registerAccessibleView("velmorant::shell::PickerRowView");
  setAccessibleRole(*this, QAccessible::Button);
  setFixedHeight(kChoiceHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PickerRowView::sizeHint() const { return {300, height_}; }

std::string PickerRowView::trailingNote(const PickerChoice& choice, bool selected) {
  if (!choice.note.empty()) return choice.note;
  return selected ? choice.selectedNote : std::string();
}

QString PickerRowView::headerText(const PickerRow::Header& header) {
  QString text = QString::fromStdString(header.title).toUpper();
  if (header.note) text += QStringLiteral(" · ") + QString::fromStdString(*header.note);
  return text;
}

PickerRowView::Layout PickerRowView::layout(const PickerChoice& choice, bool selected, QSize size,
                                            bool symbolExists) {
  Layout parts;
  const double w = size.width();
  const double midY = size.height() / 2.0;
  double x = 10;
  if (choice.mark.kind != Kind::none) {
    parts.mark = QRectF(10, midY - 8, 16, 16);
    x = 36;
  }
  if (choice.symbol && symbolExists) {
    parts.symbol = QRectF(x, midY - 9, 18, 18);
    x += 26;
  }
  if (choice.dot) {
    parts.dot = QRectF(x, midY - 5, 10, 10);
    x += 20;
  }
  double right = w - 10;
  const std::string note = trailingNote(choice, selected);
  if (!note.empty()) {
    parts.note = trailingBox(QString::fromStdString(note), noteFont(), right, midY);
    right -= parts.note.width() + 10;
  }
  if (choice.tag) {
    parts.tag = trailingBox(QString::fromStdString(*choice.tag), tagFont(), right, midY);
    right -= parts.tag.width() + 10;
  }
  const QFontMetricsF metrics(titleFont());
  const double h = std::ceil(metrics.ascent() + metrics.descent());
  parts.title = QRectF(x, midY - h / 2, std::max(0.0, right - x), h);
  return parts;
}

void PickerRowView::configure(const PickerRow& row, bool selected) {
  if (row_ && *row_ == row && selected_ == selected) return;
  row_ = row;
  selected_ = selected;
  if (const PickerChoice* choice = row.choice()) {
    if (height_ != kChoiceHeight) setFixedHeight(height_ = kChoiceHeight);
    setAccessibleRole(*this, QAccessible::Button);
    setAccessibleName(QString::fromStdString(choice->spoken));
    setProperty(kAccessibleSelectedProperty, selected);
    setProperty(kAccessiblePressProperty, true);
  } else {
    const auto& header = std::get<PickerRow::Header>(row.value);
    if (height_ != kHeaderHeight) setFixedHeight(height_ = kHeaderHeight);
    setAccessibleRole(*this, QAccessible::StaticText);
    setAccessibleName(QString::fromStdString(header.note ? header.title + ", " + *header.note : header.title));
    setProperty(kAccessibleSelectedProperty, false);
    setProperty(kAccessiblePressProperty, false);
  }
  ++redraws_;
  update();
}

bool PickerRowView::performAccessiblePress() {
  if (!row_ || !row_->choice() || !onClick) return false;
  const auto click = onClick;
  click();
  return true;
}

void PickerRowView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (row_ && row_->choice() && onClick) {
    const auto click = onClick;
    click();
  }
}

void PickerRowView::paintEvent(QPaintEvent*) {
  if (!row_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (const PickerChoice* choice = row_->choice()) {
    paintChoice(painter, *choice);
  } else {
    paintHeader(painter, std::get<PickerRow::Header>(row_->value));
  }
}

void PickerRowView::paintHeader(QPainter& painter, const PickerRow::Header& header) {
  QFont titleFont = Theme::font(11, QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  const QFont noteFont = Theme::font(10.5);
  const QString title = QString::fromStdString(header.title).toUpper();
  const QFontMetricsF titleMetrics(titleFont);
  const QFontMetricsF noteMetrics(noteFont);
  const double h = std::ceil(std::max(titleMetrics.height(), header.note ? noteMetrics.height() : 0.0));
  const QRectF box(10, height() - 4 - h, width() - 20, h);
  painter.setPen(Theme::textTertiary().resolve());
  painter.setFont(titleFont);
  const QString shownTitle = titleMetrics.elidedText(title, Qt::ElideRight, box.width());
  painter.drawText(box, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, shownTitle);
  if (header.note) {
    const double used = titleMetrics.horizontalAdvance(shownTitle);
    const QRectF rest = box.adjusted(used, 0, 0, 0);
    painter.setFont(noteFont);
    const QString note = noteMetrics.elidedText(QStringLiteral(" · ") + QString::fromStdString(*header.note),
                                                Qt::ElideRight, std::max(0.0, rest.width()));
    painter.drawText(rest, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, note);
  }
}

void PickerRowView::paintChoice(QPainter& painter, const PickerChoice& choice) {
  if (selected_) {
    QPainterPath fill;
    fill.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(fill, Theme::cursorFill().resolve());
  }
  // Symbols: none are known to this view yet, so a symbol takes no room.
  const Layout parts = layout(choice, selected_, size(), false);
  if (!parts.mark.isEmpty()) paintPickerMark(painter, parts.mark, choice.mark);
  if (!parts.dot.isEmpty() && choice.dot) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(choice.dot->resolve());
    painter.drawEllipse(parts.dot);
  }
  const auto trailing = [&](const QRectF& box, const std::string& text, const QFont& font) {
    if (box.width() <= 0) return;
    painter.setFont(font);
    painter.setPen(Theme::quietText(selected_).resolve());
    const QString shown = QFontMetricsF(font).elidedText(QString::fromStdString(text), Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  };
  trailing(parts.note, trailingNote(choice, selected_), noteFont());
  if (choice.tag) trailing(parts.tag, *choice.tag, tagFont());
  if (parts.title.width() > 0) {
    const QFont font = titleFont();
    painter.setFont(font);
    painter.setPen(Theme::textPrimary().resolve());
    const QString title =
        QFontMetricsF(font).elidedText(QString::fromStdString(choice.title), Qt::ElideRight, parts.title.width());
    // Natural direction: a right-to-left title starts at the box's right edge.
    const Qt::Alignment align = title.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(parts.title, align | Qt::AlignVCenter | Qt::TextSingleLine, title);
  }
}

void paintPickerMark(QPainter& painter, const QRectF& square, const PickerChoice::Mark& mark) {
  if (mark.kind == Kind::none) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF outline = square.adjusted(0.75, 0.75, -0.75, -0.75);
  QPainterPath path;
  if (mark.kind == Kind::radio) {
    path.addEllipse(outline);
  } else {
    path.addRoundedRect(outline, 4, 4);
  }
  const QColor accent = Theme::accentColour().resolve();
  if (mark.state == State::off) {
    painter.setPen(QPen(Theme::textTertiary().resolve(), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
    return;
  }
  QColor inner = accent;
  if (mark.kind == Kind::check) {
    painter.fillPath(path, accent);
    inner = Theme::accentOn().resolve();
  }
  painter.setPen(QPen(accent, 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  const QPointF centre = square.center();
  if (mark.state == State::mixed) {
    QPainterPath bar;
    bar.addRoundedRect(QRectF(centre.x() - 4, centre.y() - 1, 8, 2), 1, 1);
    painter.fillPath(bar, inner);
  } else if (mark.kind == Kind::radio) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(inner);
    painter.drawEllipse(QRectF(centre.x() - 4, centre.y() - 4, 8, 8));
  } else {
    // A tick: down to the left, then up to the right (y grows downward).
    QPen pen(inner, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(square.left() + 4.5, centre.y() + 0.5);
    tick.lineTo(square.left() + 7, centre.y() + 3);
    tick.lineTo(square.right() - 4, centre.y() - 3);
    painter.drawPath(tick);
  }
  painter.restore();
}

}  // namespace velmorant::shell
