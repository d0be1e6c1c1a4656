#include "velmorant/shell/reader/thread_meta_line.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "main_thread.hpp"
#include "widgets/accessible_view.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "reader/triage_panel_rows.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {

// --- TriageChipView ---------------------------------------------------------------------------------

TriageChipView::TriageChipView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont TriageChipView::chipFont() { return Theme::font(11, QFont::DemiBold); }

void TriageChipView::setTriage(std::optional<bindings::Triage> triage) {
  triage_ = triage;
  updateGeometry();
  update();
}

QSize TriageChipView::chipSize(const QString& name, const QFont& font) {
  return {static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(name))) + 12, 16};
}

QSize TriageChipView::sizeHint() const {
  if (!triage_) return {0, 0};
  return chipSize(QString::fromStdString(Theme::triageName(*triage_)));
}

void TriageChipView::paintEvent(QPaintEvent*) {
  if (!triage_) return;
  const Theme::Chip colours = Theme::triageChip(*triage_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.fillPath(path, colours.fill.resolve());
  if (colours.dashed) {
    QPen dashed(Theme::textTertiary().resolve(), 1);
    dashed.setDashPattern({3, 2});
    dashed.setDashOffset(0);
    painter.setPen(dashed);
    painter.drawPath(path);
  }
  const QFont font = chipFont();
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(colours.text.resolve());
  const QString name = QString::fromStdString(Theme::triageName(*triage_));
  painter.drawText(QRectF(6, std::lround((height() - metrics.height()) / 2), width(), metrics.height()),
                   Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, name);
}

// --- ThreadMetaLine ---------------------------------------------------------------------------------

ThreadMetaLine::ThreadMetaLine(QWidget* parent) : QWidget(parent) {
  requireMainThread("ThreadMetaLine");
  static const bool registered = [] {
    registerAccessibleView("velmorant::shell::reader::ThreadMetaLine");
    return true;
  }();
  (void)registered;
  setAccessibleRole(*this, QAccessible::StaticText);
  chip_ = new TriageChipView;
  flag_ = new QWidget;
  auto* flagLayout = new QHBoxLayout(flag_);
  flagLayout->setContentsMargins(0, 0, 0, 0);
  flagLayout->setSpacing(3);
  flagIcon_ = new QLabel;
  flagText_ = new ThemedLabel(QStringLiteral("Flagged"), Theme::flag(), nullptr);
  flagLayout->addWidget(flagIcon_);
  flagLayout->addWidget(flagText_);
  flag_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  makeOneAccessibleElement(*flag_, QAccessible::StaticText, QStringLiteral("Flagged"));
  flag_->hide();
  labelChips_ = new QWidget;
  labelChips_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  labelChips_->hide();
  text_ = new ThemedLabel({}, Theme::textSecondary(), nullptr, true);
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  layout_->addWidget(chip_, 0, Qt::AlignVCenter);
  layout_->addWidget(flag_, 0, Qt::AlignVCenter);
  layout_->addWidget(labelChips_, 0, Qt::AlignVCenter);
  layout_->addWidget(text_, 1, Qt::AlignVCenter);
  style();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { style(); });
}

void ThreadMetaLine::style() {
  text_->setFont(Theme::font(12));
  flagText_->setFont(Theme::font(12, QFont::DemiBold));
  flagIcon_->setPixmap(list::symbolImage(QStringLiteral("flag.fill"), 11, Theme::flag()));
}

void ThreadMetaLine::configure(bindings::Triage triage, const std::vector<QString>& senders, long long count,
                               bool rtl) {
  requireMainThread("ThreadMetaLine::configure");
  chip_->setTriage(triage);
  QStringList isolated;
  QStringList bare;
  for (const QString& sender : senders) {
    isolated << QChar(0x2068) + sender + QChar(0x2069);
    bare << sender;
  }
  const QString messages = QString::number(count) + (count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
  text_->setText(isolated.join(QStringLiteral(", ")) + QStringLiteral(" \u00B7 ") + messages);
  setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  text_->setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
  setAccessibleName(QString::fromStdString(Theme::triageName(triage)) + QStringLiteral(". ") +
                    bare.join(QStringLiteral(", ")) + QStringLiteral(". ") + messages);
  accessibleChanged(*this);
}

}  // namespace velmorant::shell::reader
