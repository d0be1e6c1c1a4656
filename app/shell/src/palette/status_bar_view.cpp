#include "velmorant/shell/palette/status_bar_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "widgets/accessible_view.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

constexpr int kDot = 7;

// The dot: a circle in the colour last set.
class SyncDot final : public QWidget {
 public:
  explicit SyncDot(QWidget* parent) : QWidget(parent) { setFixedSize(kDot, kDot); }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(0, 0, kDot, kDot));
  }

 private:
  QColor colour_ = Qt::transparent;
};

// Room below which a cut detail is not worth showing.
constexpr int kLeastDetail = 48;

QLabel* hintLabel(const QString& text, const ThemeColour& colour, QWidget* parent, bool elide = false) {
  auto* label = new ThemedLabel(text, colour, parent, elide);
  label->setFont(Theme::font(11.5));
  return label;
}

QHBoxLayout* pair(QWidget* cap, QWidget* text) {
  auto* stack = new QHBoxLayout;
  stack->setSpacing(4);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(cap, 0, Qt::AlignVCenter);
  stack->addWidget(text, 0, Qt::AlignVCenter);
  return stack;
}

}  // namespace

StatusBarView::StatusBarView(QWidget* parent)
    : QWidget(parent), dot_(new SyncDot(this)), state_(hintLabel({}, Theme::textSecondary(), this, true)),
      detail_(hintLabel({}, Theme::textTertiary(), this, true)), chordKey_(new KeyCap({}, this)),
      chord_(hintLabel({}, Theme::textPrimary(), this)), commandsCap_(new KeyCap(QStringLiteral("Ctrl+K"), this)),
      commands_(hintLabel(QStringLiteral("Commands"), Theme::textSecondary(), this)),
      shortcutsCap_(new KeyCap(QStringLiteral("?"), this)),
      shortcuts_(hintLabel(QStringLiteral("Shortcuts"), Theme::textSecondary(), this)) {
  registerAccessibleView("velmorant::shell::StatusBarView");
  setAccessibleRole(*this, QAccessible::StaticText);
  setFixedHeight(kHeight);
  detail_->hide();
  chordKey_->hide();

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(14);
  auto* lead = new QHBoxLayout;
  lead->setSpacing(6);
  lead->setContentsMargins(0, 0, 0, 0);
  lead->addWidget(dot_, 0, Qt::AlignVCenter);
  lead->addWidget(state_, 0, Qt::AlignVCenter);
  row->addLayout(lead);
  row->addWidget(detail_, 0, Qt::AlignVCenter);
  row->addLayout(pair(chordKey_, chord_));
  row->addStretch(1);
  row->addLayout(pair(commandsCap_, commands_));
  row->addLayout(pair(shortcutsCap_, shortcuts_));
  updateAccessibleName();

  // The labels follow the appearance themselves; the dot keeps the colour resolved when set.
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize StatusBarView::sizeHint() const { return {QWidget::sizeHint().width(), kHeight}; }

void StatusBarView::setSyncState(const std::string& state, const std::string& detail, const ThemeColour& dot) {
  state_->setText(QString::fromStdString(state));
  detail_->setText(QString::fromStdString(detail));
  dotColour_ = dot.resolve();
  static_cast<SyncDot*>(dot_)->setColour(dotColour_);
  fitTexts();
  updateAccessibleName();
}

// The sync state keeps its whole text while the bar has room for it. The key hints at the bar's end
// give way to it first (Shortcuts, then Commands: the toolbar and the Help menu show those keys
// too), then the detail beside it is cut, and left out when little of it would show. The texts
// are cut at their tail, whole in their tooltips.
void StatusBarView::fitTexts() {
  const std::pair<KeyCap*, QLabel*> hints[] = {{shortcutsCap_, shortcuts_}, {commandsCap_, commands_}};
  for (const auto& [cap, text] : hints) {
    cap->show();
    text->show();
  }
  // What everything but the two texts takes (they can give all their room away).
  const auto othersWidth = [this] {
    layout()->invalidate();
    return layout()->minimumSize().width();
  };
  detail_->hide();
  const int whole = state_->sizeHint().width();
  for (const auto& [cap, text] : hints) {
    if (othersWidth() + whole <= width()) break;
    cap->hide();
    text->hide();
  }
  if (detail_->text().isEmpty()) return;
  detail_->show();
  const int room = width() - othersWidth() - whole;
  detail_->setMaximumWidth(std::max(0, room));
  detail_->setVisible(room >= kLeastDetail);
}

void StatusBarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitTexts();
}

void StatusBarView::setChordHint(const std::optional<std::string>& hint) {
  chordHint_ = hint.value_or(std::string());
  // At most two pieces: the first word, and the rest after the first run of spaces.
  std::string first;
  std::string rest;
  const auto start = chordHint_.find_first_not_of(' ');
  if (start != std::string::npos) {
    const auto end = chordHint_.find(' ', start);
    first = chordHint_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos) {
      const auto after = chordHint_.find_first_not_of(' ', end);
      if (after != std::string::npos) rest = chordHint_.substr(after);
    }
  }
  chordKey_->setText(QString::fromStdString(first));
  chordKey_->setVisible(!first.empty());
  chordKey_->updateGeometry();
  chord_->setText(QString::fromStdString(rest));
  fitTexts();
  updateAccessibleName();
}

void StatusBarView::setOnActivate(std::function<void()> action) {
  onActivate_ = std::move(action);
  const bool active = static_cast<bool>(onActivate_);
  setAccessibleRole(*this, active ? QAccessible::Button : QAccessible::StaticText);
  setProperty(kAccessiblePressProperty, active);
  if (active) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  accessibleChanged(*this);
}

bool StatusBarView::performAccessiblePress() {
  if (!onActivate_) return false;
  // Run a copy: the action may replace itself.
  const auto action = onActivate_;
  action();
  return true;
}

void StatusBarView::mousePressEvent(QMouseEvent* event) {
  if (onActivate_) {
    event->accept();
    performAccessiblePress();
    return;
  }
  QWidget::mousePressEvent(event);
}

void StatusBarView::updateAccessibleName() {
  QStringList parts;
  for (const QString& part : {state_->text(), detail_->text(), QString::fromStdString(chordHint_)}) {
    if (!part.isEmpty()) parts << part;
  }
  setAccessibleName(parts.join(QStringLiteral(". ")));
}

void StatusBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::surfaceList().resolve());
  painter.fillRect(QRect(0, 0, width(), 1), Theme::separator().resolve());
}

}  // namespace velmorant::shell
