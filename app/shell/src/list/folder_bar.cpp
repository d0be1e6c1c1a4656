#include "velmorant/shell/list/folder_bar.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::list {

using render::requireMainThread;

QString threadCountText(std::int64_t count) {
  if (count == 1) return QStringLiteral("1 thread");
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(count)) +
         QStringLiteral(" threads");
}

FolderBar::FolderBar(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral(", ") + threadCountText(0) + QStringLiteral(" · newest first"));
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void FolderBar::set(const QString& name, std::int64_t count) {
  requireMainThread("FolderBar::set");
  if (name == name_ && count == count_) return;
  name_ = name;
  count_ = count;
  ++changes_;
  setAccessibleName(name + QStringLiteral(", ") + threadCountText(count) + QStringLiteral(" · newest first"));
  update();
}

void FolderBar::paintEvent(QPaintEvent*) {
  requireMainThread("FolderBar::paintEvent");
  QPainter painter(this);
  painter.fillRect(rect(), Theme::surfaceList().resolve());
  painter.fillRect(QRectF(0, height() - 1, width(), 1), Theme::separator().resolve());

  const QFont bold = Theme::font(12.5, QFont::Bold);
  const QFont regular = Theme::font(12.5);
  const QString nameText = QChar(0x2068) + name_ + QChar(0x2069);
  const QString rest = QStringLiteral("   ") + threadCountText(count_) + QStringLiteral(" · newest first");

  // One line of two runs, cut at its end with an ellipsis when it does not fit.
  const double available = std::max(0, width() - 36);
  QString text = nameText + rest;
  QTextLayout::FormatRange nameRange;
  nameRange.start = 0;
  nameRange.length = static_cast<int>(nameText.size());
  nameRange.format.setFont(bold);
  nameRange.format.setForeground(Theme::textPrimary().resolve());
  QTextLayout::FormatRange restRange;
  restRange.start = nameRange.length;
  restRange.length = static_cast<int>(rest.size());
  restRange.format.setFont(regular);
  restRange.format.setForeground(Theme::textSecondary().resolve());

  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(layoutDirection());
  // Lays the layout's text out on one line of `lineWidth`, the name's run bold and the rest regular.
  auto layOut = [&](QTextLayout& layout, double lineWidth) {
    const auto length = static_cast<int>(layout.text().size());
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats{nameRange, restRange};
    formats[1].length = std::max(0, length - nameRange.length);
    if (length < nameRange.length) {
      formats[0].length = length;
      formats.removeLast();
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(lineWidth);
    layout.endLayout();
    return line;
  };
  auto measure = [&](const QString& candidate) {
    QTextLayout layout(candidate, regular);
    return layOut(layout, 1e6).naturalTextWidth();
  };
  if (measure(text) > available) {
    const QString ellipsis(QChar(0x2026));
    qsizetype fits = 0;
    qsizetype over = text.size();
    while (fits + 1 < over) {
      const qsizetype mid = (fits + over) / 2;
      if (measure(text.left(mid) + ellipsis) <= available) {
        fits = mid;
      } else {
        over = mid;
      }
    }
    text = text.left(fits) + ellipsis;
  }

  QTextLayout layout(text, regular);
  const QTextLine line = layOut(layout, available);
  const double h = std::ceil(line.height());
  const double y = std::round((height() - h) / 2);
  painter.setClipRect(QRectF(18, 0, available, height()));
  layout.draw(&painter, QPointF(18, y));
}

}  // namespace velmorant::shell::list
