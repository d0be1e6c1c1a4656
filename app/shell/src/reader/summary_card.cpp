#include "velmorant/shell/reader/summary_card.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include "main_thread.hpp"
#include "widgets/accessible_view.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr int kMargin = 14;

QPushButton* textButton(const QString& title, const QString& tip, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(tip);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; background: transparent; }"));
  return button;
}

}  // namespace

SummaryCard::SummaryCard(QWidget* parent) : QWidget(parent) {
  requireMainThread("SummaryCard");
  static const bool registered = [] {
    registerAccessibleView("velmorant::shell::reader::SummaryCard");
    return true;
  }();
  (void)registered;
  setAccessibleRole(*this, QAccessible::Grouping);

  label_ = new ThemedLabel(QStringLiteral("AI summary \u00B7 made on this computer"), Theme::textTertiary(), nullptr);
  text_ = new ThemedLabel({}, Theme::textPrimary(), nullptr);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QSizePolicy wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred);
  wrapping.setHeightForWidth(true);
  text_->setSizePolicy(wrapping);
  star_ = new QLabel;
  star_->setFixedSize(13, 13);
  star_->setAlignment(Qt::AlignCenter);
  hide_ = textButton(QStringLiteral("Hide"), QStringLiteral("Hide the AI summary for this thread (Shift+I)"), this);
  report_ = textButton(QStringLiteral("Report a bad summary"),
                       QStringLiteral("Report a bad summary. The report stays on this computer."), this);
  connect(hide_, &QPushButton::clicked, this, [this] {
    if (onCommand) onCommand(bindings::CommandId::hideSummary);
  });
  connect(report_, &QPushButton::clicked, this, [this] {
    if (onCommand) onCommand(bindings::CommandId::reportSummary);
  });

  top_ = new QWidget;
  auto* line = titleLine_ = new QHBoxLayout(top_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  line->addWidget(star_);
  line->addWidget(label_);
  line->addStretch(1);
  line->addWidget(hide_);
  line->addWidget(report_);
  buttonLine_ = new QHBoxLayout;
  buttonLine_->setContentsMargins(0, 0, 0, 0);
  buttonLine_->setSpacing(12);
  buttonLine_->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kMargin, 12, kMargin, 12);
  outer->setSpacing(6);
  outer->addWidget(top_);
  outer->addWidget(text_);
  outer->addLayout(buttonLine_);
  style();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] {
    style();
    update();
  });
}

void SummaryCard::style() {
  label_->setFont(Theme::font(11.5, QFont::DemiBold));
  star_->setPixmap(list::symbolImage(QStringLiteral("sparkle"), 11, Theme::textTertiary()));
  text_->setFont(Theme::font(rtl_ ? 15 : 14));
  for (QPushButton* button : {hide_, report_}) {
    button->setFont(Theme::font(11.5));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Theme::textSecondary().resolve());
    button->setPalette(palette);
  }
  placeButtons();
}

void SummaryCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

void SummaryCard::placeButtons() {
  const int spacing = titleLine_->spacing();
  const int titleLine = star_->width() + label_->sizeHint().width() + hide_->sizeHint().width() +
                        report_->sizeHint().width() + 4 * spacing;
  const bool below = width() - 2 * kMargin < titleLine;
  if (below == buttonsBelow_) return;
  buttonsBelow_ = below;
  QHBoxLayout* from = below ? titleLine_ : buttonLine_;
  for (QPushButton* button : {hide_, report_}) from->removeWidget(button);
  if (below) {
    buttonLine_->insertWidget(0, hide_);
    buttonLine_->insertWidget(1, report_);
  } else {
    titleLine_->addWidget(hide_);
    titleLine_->addWidget(report_);
  }
  hide_->show();
  report_->show();
  updateGeometry();
}

void SummaryCard::setSummary(const QString& summary, bool rtl) {
  requireMainThread("SummaryCard::setSummary");
  rtl_ = rtl;
  text_->setText(summary);
  text_->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  text_->setAlignment(rtl ? (Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop) : (Qt::AlignLeading | Qt::AlignTop));
  text_->setFont(Theme::font(rtl ? 15 : 14));
  top_->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  setAccessibleName(QStringLiteral("AI summary: ") + summary);
  accessibleChanged(*this);
}

void SummaryCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(path, Theme::surfaceCard().resolve());
  painter.setPen(QPen(Theme::separator().resolve(), 1));
  painter.drawPath(path);
}

}  // namespace velmorant::shell::reader
