#include "velmorant/shell/reader/blocked_images_bar.hpp"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>

#include <cmath>

#include "main_thread.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr double kTextSize = 12;

// A borderless button in the accent colour whose title is cut in the middle when it has less
// room than it asks for; it gives way before the bar's label does.
class MiddleCutButton final : public QPushButton {
 public:
  explicit MiddleCutButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Widths in fractions of a pixel, rounded up: a whole text then fits the width it asked for.
  [[nodiscard]] QSize sizeHint() const override { return {widthFor(text()), hintHeight()}; }
  [[nodiscard]] QSize minimumSizeHint() const override { return {widthFor(QStringLiteral("…")), hintHeight()}; }

  // The title as drawn: whole where it fits, else cut in the middle.
  [[nodiscard]] QString shownText() const {
    const QFontMetricsF metrics(font());
    const double room = width() - 2;
    if (metrics.horizontalAdvance(text()) <= room) return text();
    return metrics.elidedText(text(), Qt::ElideMiddle, room);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::accentColour().resolve());
    painter.drawText(QRectF(rect()).adjusted(1, 0, -1, 0), Qt::AlignVCenter | Qt::AlignLeft, shownText());
    if (hasFocus()) {
      QPen pen(Theme::accentColour().resolve());
      pen.setStyle(Qt::DotLine);
      painter.setPen(pen);
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }

 private:
  [[nodiscard]] int widthFor(const QString& title) const {
    return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(title))) + 2;
  }
  [[nodiscard]] int hintHeight() const { return static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + 4; }
};

}  // namespace

BlockedImagesBar::BlockedImagesBar(QWidget* parent) : QWidget(parent) {
  requireMainThread("BlockedImagesBar");
  label_ = new QLabel(this);
  threadButton_ = new MiddleCutButton(this);
  dot_ = new QLabel(QStringLiteral("·"), this);
  senderButton_ = new MiddleCutButton(this);
  label_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  dot_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(threadButton_, &QPushButton::clicked, this, [this] { loadTapped(); });
  connect(senderButton_, &QPushButton::clicked, this, [this] { alwaysTapped(); });

  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(12, 0, 0, 0);
  rows->setSpacing(2);
  firstLine_ = new QHBoxLayout;
  firstLine_->setSpacing(8);
  firstLine_->addWidget(label_);
  firstLine_->addWidget(threadButton_);
  firstLine_->addWidget(dot_);
  firstLine_->addWidget(senderButton_);
  firstLine_->addStretch(1);
  secondLine_ = new QHBoxLayout;
  secondLine_->setSpacing(8);
  secondLine_->addStretch(1);
  rows->addLayout(firstLine_);
  rows->addLayout(secondLine_);
  styleViews();
  updateTitles();
  setAccessibleName(QString());
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { styleViews(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, [this] { update(); });
}

void BlockedImagesBar::styleViews() {
  label_->setFont(Theme::font(kTextSize, QFont::DemiBold));
  QPalette labelColours = label_->palette();
  labelColours.setColor(QPalette::WindowText, Theme::textSecondary().resolve());
  label_->setPalette(labelColours);
  dot_->setFont(Theme::font(kTextSize));
  QPalette dotColours = dot_->palette();
  dotColours.setColor(QPalette::WindowText, Theme::textTertiary().resolve());
  dot_->setPalette(dotColours);
  threadButton_->setFont(Theme::font(kTextSize, QFont::DemiBold));
  senderButton_->setFont(Theme::font(kTextSize, QFont::DemiBold));
}

void BlockedImagesBar::setThreadKey(QString key) {
  requireMainThread("BlockedImagesBar::setThreadKey");
  threadKey_ = std::move(key);
  updateTitles();
}

void BlockedImagesBar::setSenderKey(QString key) {
  requireMainThread("BlockedImagesBar::setSenderKey");
  senderKey_ = std::move(key);
  updateTitles();
}

void BlockedImagesBar::updateTitles() {
  threadTitle_ = threadKey_.isEmpty() ? QStringLiteral("Display images in this thread")
                                      : QStringLiteral("Display images in this thread (") + threadKey_ + ')';
  senderTitle_ = sender_.isEmpty() ? QStringLiteral("Always display images from this sender")
                                   : QStringLiteral("Always display images from ") + sender_;
  if (!senderKey_.isEmpty()) senderTitle_ += QStringLiteral(" (") + senderKey_ + ')';
  threadButton_->setText(threadTitle_);
  threadButton_->setAccessibleName(threadTitle_);
  threadButton_->setToolTip(threadTitle_);
  senderButton_->setText(senderTitle_);
  senderButton_->setAccessibleName(senderTitle_);
  senderButton_->setToolTip(senderTitle_);
  threadButton_->updateGeometry();
  senderButton_->updateGeometry();
}

void BlockedImagesBar::showOffer(const QString& sender) {
  requireMainThread("BlockedImagesBar::showOffer");
  sender_ = sender;
  updateTitles();
  label_->setText(QStringLiteral("Images are not displayed."));
  threadButton_->show();
  dot_->setVisible(!senderBelow_);
  senderButton_->show();
  show();
  placeSender();
  setAccessibleName(label_->text());
}

void BlockedImagesBar::showNote() {
  requireMainThread("BlockedImagesBar::showNote");
  threadButton_->hide();
  dot_->hide();
  senderButton_->hide();
  show();
  setAccessibleName(label_->text());
}

QString BlockedImagesBar::shownText(const QPushButton& button) {
  if (const auto* cut = dynamic_cast<const MiddleCutButton*>(&button)) return cut->shownText();
  return button.text();
}

void BlockedImagesBar::loadTapped() {
  if (onLoad) onLoad();
}

void BlockedImagesBar::alwaysTapped() {
  if (onAlways) onAlways();
}

void BlockedImagesBar::resizeEvent(QResizeEvent* event) {
  requireMainThread("BlockedImagesBar::resizeEvent");
  QWidget::resizeEvent(event);
  placeSender();
}

void BlockedImagesBar::placeSender() {
  // Whole on one line when it holds the label and both links, else the sender's link on a line
  // of its own (only there may it be cut, for a very long address).
  const int spacing = firstLine_->spacing();
  const int oneLine = contentsMargins().left() + label_->sizeHint().width() + threadButton_->sizeHint().width() +
                      dot_->sizeHint().width() + senderButton_->sizeHint().width() + 3 * spacing;
  const bool below = width() < oneLine;
  if (below == senderBelow_) return;
  senderBelow_ = below;
  const bool offered = threadButton_->isVisibleTo(this);
  (below ? firstLine_ : secondLine_)->removeWidget(senderButton_);
  if (below)
    secondLine_->insertWidget(0, senderButton_);
  else
    firstLine_->insertWidget(3, senderButton_);
  senderButton_->setVisible(offered);
  dot_->setVisible(offered && !below);
  updateGeometry();
}

void BlockedImagesBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

}  // namespace velmorant::shell::reader
