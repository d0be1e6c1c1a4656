#include "velmorant/shell/list/selection_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStringList>

#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/list/folder_bar.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::list {
namespace {

using render::requireMainThread;

void clear(QHBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

QString everythingTitle(const SelectionBar::Everything& all) {
  return QStringLiteral("All ") + threadCountText(all.total) + QStringLiteral(" in ") + all.place +
         (all.total == 1 ? QStringLiteral(" is selected") : QStringLiteral(" are selected"));
}

QString countTitle(std::int64_t count) {
  if (count == 1) return QStringLiteral("1 thread selected");
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(count)) +
         QStringLiteral(" threads selected");
}

}  // namespace

SelectionBar::SelectionBar(QWidget* parent) : QWidget(parent) {
  requireMainThread("SelectionBar::SelectionBar");
  title_ = new ThemedLabel(QString(), Theme::textPrimary(), this);
  title_->setFont(Theme::font(12.5, QFont::Bold));
  title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  offerButton_ = new QPushButton(this);
  offerButton_->setFlat(true);
  offerButton_->setCursor(Qt::PointingHandCursor);
  offerButton_->setFont(Theme::font(12.5, QFont::Bold));
  offerButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  offerButton_->hide();
  connect(offerButton_, &QPushButton::clicked, this, [this] {
    requireMainThread("SelectionBar offer");
    if (onOffer) onOffer();
  });

  offerKey_ = new QWidget(this);
  offerKeyLayout_ = new QHBoxLayout(offerKey_);
  offerKeyLayout_->setContentsMargins(0, 0, 0, 0);
  offerKey_->hide();

  keys_ = new QWidget(this);
  keysLayout_ = new QHBoxLayout(keys_);
  keysLayout_->setContentsMargins(0, 0, 0, 0);
  keysLayout_->setSpacing(5);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addWidget(offerButton_, 0, Qt::AlignVCenter);
  row->addWidget(offerKey_, 0, Qt::AlignVCenter);
  row->addWidget(keys_, 0, Qt::AlignVCenter);
  row->addStretch(1);

  applyOfferColour();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] {
    applyOfferColour();
    QWidget::update();
  });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, [this] {
    applyOfferColour();
    QWidget::update();
  });
}

void SelectionBar::applyOfferColour() {
  QPalette colours = offerButton_->palette();
  colours.setColor(QPalette::ButtonText, Theme::accentColour().resolve());
  offerButton_->setPalette(colours);
}

void SelectionBar::update(std::int64_t count, const std::vector<Hint>& hints, const std::optional<Offer>& offer) {
  requireMainThread("SelectionBar::update");
  if (offer != offer_) {
    offer_ = offer;
    applyOfferColour();
    clear(offerKeyLayout_);
    if (!offer) {
      offerButton_->hide();
    } else if (std::holds_alternative<Everything>(*offer)) {
      offerButton_->setText(QStringLiteral("Clear selection"));
      offerButton_->show();
    } else {
      const auto& all = std::get<SelectAll>(*offer);
      offerButton_->setText(QStringLiteral("Select all ") + threadCountText(all.total) + QStringLiteral(" in ") +
                            all.place);
      offerButton_->show();
      if (all.key) offerKeyLayout_->addWidget(new KeyCap(*all.key, offerKey_));
    }
    offerButton_->setAccessibleName(offerButton_->text());
    offerKey_->setVisible(offerKeyLayout_->count() > 0);
  }
  if (hints != hints_) {
    hints_ = hints;
    clear(keysLayout_);
    for (std::size_t i = 0; i < hints.size(); ++i) {
      keysLayout_->addWidget(new KeyCap(hints[i].key, keys_));
      const QString word = hints[i].label + (i + 1 < hints.size() ? QStringLiteral(" \u00B7") : QString());
      auto* label = new ThemedLabel(word, Theme::textSecondary(), keys_);
      label->setFont(Theme::font(12));
      keysLayout_->addWidget(label);
    }
  }
  count_ = count;
  const bool everything = offer && std::holds_alternative<Everything>(*offer);
  title_->setText(everything ? everythingTitle(std::get<Everything>(*offer)) : countTitle(count));

  QStringList spoken{title_->text()};
  if (!offerButton_->isHidden()) spoken << offerButton_->text();
  for (const Hint& hint : hints_) spoken << hint.key + QStringLiteral(": ") + hint.label;
  setAccessibleName(spoken.join(QStringLiteral(". ")));
  fitKeys();
}

int SelectionBar::neededWidth() const {
  int width = 18 + title_->sizeHint().width() + 10;
  if (!offerButton_->isHidden()) width += offerButton_->sizeHint().width() + 10;
  if (!offerKey_->isHidden()) width += offerKey_->sizeHint().width() + 10;
  return width + keys_->sizeHint().width() + 18;
}

void SelectionBar::fitKeys() {
  const bool show = width() >= neededWidth();
  if (keys_->isHidden() == show) keys_->setVisible(show);
}

void SelectionBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitKeys();
}

void SelectionBar::paintEvent(QPaintEvent*) {
  requireMainThread("SelectionBar::paintEvent");
  QPainter painter(this);
  painter.fillRect(rect(), Theme::surfaceList().resolve());
  painter.fillRect(rect(), Theme::checkedFill().resolve());
  painter.fillRect(QRectF(0, height() - 1, width(), 1), Theme::separator().resolve());
}

}  // namespace velmorant::shell::list
