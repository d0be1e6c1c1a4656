#include "velmorant/shell/palette/status_bar_view.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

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
  std::vector<Detail> details;
  if (!detail.empty()) details.push_back(Detail{detail, {}, true});
  setSyncState(state, std::move(details), dot);
}

void StatusBarView::setSyncState(const std::string& state, std::vector<Detail> details, const ThemeColour& dot,
                                 bool stateGivesWay) {
  state_->setText(QString::fromStdString(state));
  stateGivesWay_ = stateGivesWay;
  std::erase_if(details, [](const Detail& part) { return part.text.empty(); });
  details_ = std::move(details);
  dotColour_ = dot.resolve();
  static_cast<SyncDot*>(dot_)->setColour(dotColour_);
  fitTexts();
  updateAccessibleName();
}

QString StatusBarView::wholeDetail() const {
  QStringList parts;
  for (const Detail& part : details_) parts << QString::fromStdString(part.text);
  return parts.join(QStringLiteral(" \u00b7 "));
}

std::vector<QString> StatusBarView::detailForms() const {
  enum class Shown { whole, shorter, left_out };
  std::vector<Shown> shown(details_.size(), Shown::whole);
  const auto joined = [&] {
    QStringList parts;
    for (std::size_t i = 0; i < details_.size(); ++i) {
      if (shown[i] == Shown::left_out) continue;
      const Detail& part = details_[i];
      parts << QString::fromStdString(shown[i] == Shown::shorter ? part.shorter : part.text);
    }
    return parts.join(QStringLiteral(" \u00b7 "));
  };
  std::vector<QString> forms{joined()};
  for (std::size_t i = 0; i < details_.size(); ++i) {
    if (!details_[i].minor) continue;
    if (!details_[i].shorter.empty() && details_[i].shorter != details_[i].text) {
      shown[i] = Shown::shorter;
      forms.push_back(joined());
    }
    shown[i] = Shown::left_out;
    if (QString form = joined(); !form.isEmpty()) forms.push_back(std::move(form));
  }
  return forms;
}

// The sync state keeps its whole text while the bar has room for it. The key hints at the bar's end
// give way to it first (Shortcuts, then Commands: the toolbar and the Help menu show those keys
// too). Then the detail beside it gives way: its minor parts first (a shorter form, then left out;
// the count of threads is the window's title too), then the key hints left give way to the parts
// that are not minor, then a state that gives way, and only then is the detail cut, and left out
// when little of it would show. The texts are cut at their tail, whole in their tooltips.
void StatusBarView::fitTexts() {
  const std::pair<KeyCap*, QLabel*> hints[] = {{shortcutsCap_, shortcuts_}, {commandsCap_, commands_}};
  for (const auto& [cap, text] : hints) {
    cap->show();
    text->show();
  }
  state_->setMaximumWidth(QWIDGETSIZE_MAX);
  state_->show();
  // What everything but the two texts takes (they can give all their room away). The pairs' own
  // layouts are read afresh too: a pair whose widgets were just hidden still told its old width.
  const auto othersWidth = [this] {
    for (QLayout* pair : layout()->findChildren<QLayout*>()) pair->invalidate();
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
  if (details_.empty()) {
    detail_->clear();
    return;
  }
  const std::vector<QString> forms = detailForms();
  // The width a text takes whole: the label cuts one wider than its room by a fraction of a pixel.
  const QFontMetricsF metrics(detail_->font());
  const auto needs = [&](const QString& form) { return static_cast<int>(std::ceil(metrics.horizontalAdvance(form))); };
  // The room beside the state, and in it the room for a text that shows whole: the layout's gap
  // before the detail comes out of it.
  int stateWidth = whole;
  const auto room = [&] { return width() - othersWidth() - stateWidth; };
  const int gap = static_cast<QBoxLayout*>(layout())->spacing();
  int wide = room() - gap;
  const auto fits = [&](const QString& form) { return needs(form) <= wide; };
  const auto first = std::find_if(forms.begin(), forms.end(), fits);
  bool fitted = first != forms.end();
  // The hints give way only to what is left once the minor parts have gone (so that no part comes
  // back as the bar narrows).
  const bool keeps = std::any_of(details_.begin(), details_.end(), [](const Detail& part) { return !part.minor; });
  for (const auto& [cap, text] : hints) {
    if (fitted || !keeps) break;
    if (cap->isHidden()) continue;
    cap->hide();
    text->hide();
    wide = room() - gap;
    fitted = fits(forms.back());
  }
  if (!fitted && keeps && stateGivesWay_) {
    // The state gives the detail what it lacks, and goes when little of it would be left.
    const int kept = whole - (needs(forms.back()) - wide);
    stateWidth = kept >= kLeastDetail ? kept : 0;
    state_->setMaximumWidth(std::max(0, stateWidth));
    state_->setVisible(stateWidth > 0);
    wide = room() - gap;
    fitted = fits(forms.back());
  }
  detail_->setText(first != forms.end() ? *first : forms.back());
  // A text chosen because it fits is given its whole width; one that does not is cut.
  detail_->setMinimumWidth(fitted ? needs(detail_->text()) : 0);
  detail_->setMaximumWidth(std::max(0, wide));
  detail_->setVisible(wide >= kLeastDetail);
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
  for (const QString& part : {state_->text(), wholeDetail(), QString::fromStdString(chordHint_)}) {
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
