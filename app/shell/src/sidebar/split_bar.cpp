#include "velmorant/shell/sidebar/split_bar.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

#include "widgets/accessible_view.hpp"
#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/sidebar/resolved_colour.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {
namespace {

// Halves away from zero, as drawn positions are rounded.
int roundPoint(double value) { return static_cast<int>(std::lround(value)); }

constexpr int kStackLeading = 14;
constexpr int kHintTrailing = 18;
constexpr int kHintGap = 12;
constexpr int kTabSpacing = 4;
constexpr int kTabPadding = 16;  // the title's room beside it, both sides together
constexpr int kStubLetters = 3;  // a name cut shorter than this tells nothing
const QString kEllipsis = QStringLiteral("…");

}  // namespace

// --- SplitTab --------------------------------------------------------------------------------

SplitTab::SplitTab(QWidget* parent) : QWidget(parent) {
  registerAccessibleView("velmorant::shell::sidebar::SplitTab");
  setAccessibleRole(*this, QAccessible::RadioButton);
  setProperty(kAccessiblePressProperty, true);
  setProperty(kAccessibleSelectedProperty, false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SplitTab::setTitle(std::vector<Run> runs) {
  // The bar sets every tab's title whenever a count changes: an unchanged tab is left as drawn.
  if (runs == title_ && !measured_.empty()) return;
  title_ = std::move(runs);
  // Measured once here: a title changes far less often than the bar is painted.
  measured_.clear();
  double width = 0;
  double ascent = 0;
  double descent = 0;
  for (const auto& run : title_) {
    const QFontMetricsF metrics(run.font);
    const Measured measure{metrics.horizontalAdvance(run.text), metrics.ascent(), metrics.descent()};
    measured_.push_back(measure);
    width += measure.advance;
    ascent = std::max(ascent, measure.ascent + run.rise);
    descent = std::max(descent, measure.descent - run.rise);
  }
  titleSize_ = QSizeF(width, ascent + descent);
  titleAscent_ = ascent;
  updateTip();
  updateGeometry();
  update();
}

QString SplitTab::titleText() const {
  QString text;
  for (const auto& run : title_) text += run.text;
  return text;
}

QSizeF SplitTab::titleSize() const { return titleSize_; }

bool SplitTab::setOn(bool on) {
  if (on == isOn_) return false;
  isOn_ = on;
  setProperty(kAccessibleSelectedProperty, on);
  update();
  return true;
}

int SplitTab::naturalWidth() const { return widthLeavingOut(0); }

int SplitTab::widthOf(int leftOut, const QString* name) const {
  double width = 0;
  for (std::size_t i = 0; i < title_.size(); ++i) {
    const Run& run = title_[i];
    if (!drawnAt(run, leftOut)) continue;
    width += run.elides && name ? QFontMetricsF(run.font).horizontalAdvance(*name) : measured_[i].advance;
  }
  return static_cast<int>(std::ceil(width)) + kTabPadding;
}

int SplitTab::widthLeavingOut(int leftOut) const { return widthOf(leftOut, nullptr); }

QString SplitTab::nameStub(const Run& run) {
  if (run.text.size() <= kStubLetters) return run.text;
  const QString stub = run.text.left(kStubLetters) + kEllipsis;
  const QFontMetricsF metrics(run.font);
  return metrics.horizontalAdvance(stub) < metrics.horizontalAdvance(run.text) ? stub : run.text;
}

int SplitTab::stubWidth(int leftOut) const {
  const auto name = std::find_if(title_.begin(), title_.end(), [](const Run& run) { return run.elides; });
  if (name == title_.end()) return widthLeavingOut(leftOut);
  const QString stub = nameStub(*name);
  return std::min(widthLeavingOut(leftOut), widthOf(leftOut, &stub));
}

int SplitTab::narrowestWidth(int leftOut) const {
  return std::min(widthLeavingOut(leftOut), widthOf(leftOut, &kEllipsis));
}

void SplitTab::setRoom(int width, int leftOut) {
  if (width == room_ && leftOut == leftOut_) return;
  room_ = width;
  leftOut_ = leftOut;
  updateTip();
  updateGeometry();
  update();
}

void SplitTab::updateTip() {
  // A title drawn short can still be read whole, its count too: the tooltip holds it.
  const QString tip = isElided() ? titleText().simplified() : QString();
  if (toolTip() != tip) setToolTip(tip);
}

bool SplitTab::isElided() const { return leftOut_ > 0 || (room_ > 0 && room_ < naturalWidth()); }

QSize SplitTab::sizeHint() const {
  if (!isElided()) return {naturalWidth(), 30};
  const int drawn = widthLeavingOut(leftOut_);
  return {std::max(room_ > 0 ? std::min(room_, drawn) : drawn, narrowestWidth()), 30};
}

std::vector<QString> SplitTab::shownRuns() const {
  // The name takes what the other runs drawn leave; given at least its stub's room, it keeps
  // the stub whatever the font's own eliding makes of the last fraction of a point.
  double others = 0;
  for (std::size_t i = 0; i < title_.size(); ++i)
    if (!title_[i].elides && drawnAt(title_[i], leftOut_)) others += measured_[i].advance;
  const bool cut = width() < widthLeavingOut(leftOut_);
  std::vector<QString> texts;
  for (const Run& run : title_) {
    if (!drawnAt(run, leftOut_)) {
      texts.emplace_back();
    } else if (run.elides && cut) {
      const double room = std::max(0.0, width() - kTabPadding - others);
      QString shown = QFontMetricsF(run.font).elidedText(run.text, Qt::ElideRight, room);
      const QString stub = nameStub(run);
      if (shown.size() < stub.size() && width() >= stubWidth(leftOut_)) shown = stub;
      texts.push_back(shown);
    } else {
      texts.push_back(run.text);
    }
  }
  return texts;
}

void SplitTab::performAccessiblePress() {
  render::requireMainThread("SplitTab::performAccessiblePress");
  if (onPress) onPress();
}

void SplitTab::mousePressEvent(QMouseEvent* event) {
  render::requireMainThread("SplitTab::mousePressEvent");
  event->accept();
  if (onPress) onPress();
}

void SplitTab::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (isOn_) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(shape, resolvedColour(Theme::cursorFill(), this));
  }
  const std::vector<QString> texts = shownRuns();
  std::vector<double> advances;
  double drawn = 0;
  for (std::size_t i = 0; i < title_.size(); ++i) {
    advances.push_back(texts[i] == title_[i].text ? measured_[i].advance
                                                  : QFontMetricsF(title_[i].font).horizontalAdvance(texts[i]));
    drawn += advances.back();
  }
  double x = roundPoint((width() - drawn) / 2);
  const double top = roundPoint((height() - titleSize_.height()) / 2);
  for (std::size_t i = 0; i < title_.size(); ++i) {
    const Run& run = title_[i];
    if (texts[i].isEmpty()) continue;
    painter.setFont(run.font);
    painter.setPen(resolvedColour(run.colour, this));
    painter.drawText(QPointF(x, top + titleAscent_ - run.rise), texts[i]);
    x += advances[i];
  }
}

// --- SplitKeyHint ----------------------------------------------------------------------------

SplitKeyHint::SplitKeyHint(QWidget* parent) : QWidget(parent) {
  registerAccessibleView("velmorant::shell::sidebar::SplitKeyHint");
  setAccessibleRole(*this, QAccessible::StaticText);
  setAccessibleName(QStringLiteral("Tab: next split. 1 to 4: move to split."));
  // A one-character piece other than the dash is a key, and so is the Tab key's name.
  for (const QString& piece : {QStringLiteral("Tab"), QStringLiteral(" next split · "), QStringLiteral("1"),
                               QStringLiteral("–"), QStringLiteral("4"), QStringLiteral(" move to split")}) {
    const bool cap = piece == QStringLiteral("Tab") || (piece.size() == 1 && piece != QStringLiteral("–"));
    pieces_.push_back({cap ? piece : piece.trimmed(), cap});
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
}

int SplitKeyHint::pieceWidth(const Piece& piece) const {
  if (piece.cap) return KeyCap::sizeFor(piece.text).width();
  return static_cast<int>(std::ceil(QFontMetricsF(Theme::font(12)).horizontalAdvance(piece.text)));
}

QSize SplitKeyHint::sizeHint() const {
  int width = 0;
  for (const auto& piece : pieces_) width += pieceWidth(piece);
  width += 5 * static_cast<int>(pieces_.size() - 1);
  const int textHeight = static_cast<int>(std::ceil(QFontMetricsF(Theme::font(12)).height()));
  return {width, std::max(KeyCap::kHeight, textHeight)};
}

QStringList SplitKeyHint::shownPieces() const {
  QStringList shown;
  for (const auto& piece : pieces_) shown << (piece.cap ? "[" + piece.text + "]" : piece.text);
  return shown;
}

void SplitKeyHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFont font = Theme::font(12);
  const QFontMetricsF metrics(font);
  int x = 0;
  for (const auto& piece : pieces_) {
    const int width = pieceWidth(piece);
    if (piece.cap) {
      const int top = (height() - KeyCap::kHeight) / 2;
      KeyCap::draw(painter, QRectF(x, top, width, KeyCap::kHeight), piece.text);
    } else {
      painter.setFont(font);
      painter.setPen(resolvedColour(Theme::textTertiary(), this));
      const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
      painter.drawText(QPointF(x, roundPoint(baseline)), piece.text);
    }
    x += width + 5;
  }
}

// --- SplitBar --------------------------------------------------------------------------------

SplitBar::SplitBar(QWidget* parent) : QWidget(parent) {
  registerAccessibleView("velmorant::shell::sidebar::SplitBar");
  setAccessibleRole(*this, QAccessible::PageTabList);
  setAccessibleName(QStringLiteral("Split inbox"));

  auto* stack = new QWidget(this);
  auto* row = new QHBoxLayout(stack);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kTabSpacing);
  row->setSizeConstraint(QLayout::SetFixedSize);
  stack_ = stack;
  for (const InboxSplit split : InboxSplit::cycle()) {
    auto* tab = new SplitTab(stack);
    QPointer<SplitBar> bar(this);
    tab->onPress = [bar, split] {
      if (bar && bar->onSelect) bar->onSelect(split);
    };
    tabs_.emplace(split, tab);
    row->addWidget(tab);
  }
  hint_ = new SplitKeyHint(this);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] {
    refreshTabs();
    update();
  });
  refreshTabs();
}

SplitTab* SplitBar::tab(InboxSplit split) const {
  const auto found = tabs_.find(split);
  return found == tabs_.end() ? nullptr : found->second;
}

void SplitBar::refreshTabs() {
  render::requireMainThread("SplitBar::refreshTabs");
  for (const auto& [split, tab] : tabs_) {
    const bool on = split == selected;
    const auto count = counts.find(split);
    const QString countText = count == counts.end() ? QString() : QString::number(count->second);
    QFont dotFont = Theme::font(13);
    dotFont.setPointSize(7);  // a fixed size: the dot does not follow the text size
    const ThemeColour dotColour = split.triage() ? Theme::triageChip(*split.triage()).text : Theme::textTertiary();
    // Short of room the count gives way first, then the dot, so that the name stays readable.
    tab->setTitle({
        {QStringLiteral("● "), dotFont, dotColour, 1.5, false, 2},
        {QString::fromStdString(split.title()), Theme::font(13, on ? QFont::DemiBold : QFont::Medium),
         on ? Theme::textPrimary() : Theme::textSecondary(), 0, true},
        {QStringLiteral("  ") + countText, Theme::digitsFont(12), on ? Theme::textSecondary() : Theme::textTertiary(), 0,
         false, 1},
    });
    tab->setOn(on);
    // Without a count the tab is named by its split alone.
    const QString spoken =
        QString::fromStdString(split.title()) + (countText.isEmpty() ? QString() : ", " + countText + " threads");
    if (tab->accessibleName() != spoken) tab->setAccessibleName(spoken);
  }
  if (stack_) stack_->adjustSize();
  placeChildren();
}

QSize SplitBar::sizeHint() const {
  const int stackWidth = stack_ ? stack_->sizeHint().width() : 0;
  return {kStackLeading + stackWidth + kHintGap + hint_->sizeHint().width() + kHintTrailing, 38};
}

void SplitBar::shareRoom(int width) {
  std::vector<SplitTab*> tabs;
  int levels = 0;  // how many parts of a title can give way
  for (const auto& [split, tab] : tabs_) {
    tabs.push_back(tab);
    for (const auto& run : tab->title()) levels = std::max(levels, run.givesWay);
  }
  const int room = width - kTabSpacing * (static_cast<int>(tabs.size()) - 1);
  const auto total = [&](const std::function<int(const SplitTab*)>& measure) {
    int sum = 0;
    for (const SplitTab* tab : tabs) sum += measure(tab);
    return sum;
  };
  // The fewest parts left out of every title with which each name keeps at least its stub;
  // when even the bare stubs do not fit, all of them are left out and the names cut further.
  int leftOut = 0;
  if (total([](const SplitTab* tab) { return tab->naturalWidth(); }) > room) {
    while (leftOut < levels && total([&](const SplitTab* tab) { return tab->stubWidth(leftOut); }) > room) ++leftOut;
  }
  const bool stubsFit = total([&](const SplitTab* tab) { return tab->stubWidth(leftOut); }) <= room;
  std::vector<int> whole;
  std::vector<int> least;
  for (const SplitTab* tab : tabs) {
    whole.push_back(tab->widthLeavingOut(leftOut));
    least.push_back(stubsFit ? tab->stubWidth(leftOut) : tab->narrowestWidth(leftOut));
  }
  // The widest give way first: the largest cap at which the tabs, each cut to it but none below
  // its least, fit.
  const auto placed = [&](int cap) {
    int sum = 0;
    for (std::size_t i = 0; i < tabs.size(); ++i) sum += std::min(whole[i], std::max(least[i], cap));
    return sum;
  };
  int cap = whole.empty() ? 0 : *std::max_element(whole.begin(), whole.end());
  if (placed(cap) > room) {
    int low = 0;
    int high = cap;
    while (low < high) {
      const int mid = (low + high + 1) / 2;
      if (placed(mid) <= room) low = mid;
      else high = mid - 1;
    }
    cap = low;
  }
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const bool drawnWhole = leftOut == 0 && cap >= whole[i];
    tabs[i]->setRoom(drawnWhole ? 0 : std::min(whole[i], std::max(least[i], cap)), leftOut);
  }
  if (stack_->layout()) stack_->layout()->activate();
  stack_->adjustSize();
}

void SplitBar::placeChildren() {
  if (!stack_) return;
  // The tabs keep their whole titles while they fit beside the key hint; else the hint goes and
  // the tabs share the bar.
  const QSize hintSize = hint_->sizeHint();
  int natural = kTabSpacing * (static_cast<int>(tabs_.size()) - 1);
  for (const auto& [split, tab] : tabs_) natural += tab->naturalWidth();
  const bool hide = width() < kStackLeading + natural + kHintGap + hintSize.width() + kHintTrailing;
  shareRoom(hide ? width() - kStackLeading - kHintTrailing : natural);
  const QSize stackSize = stack_->sizeHint();
  stack_->setGeometry(kStackLeading, roundPoint((height() - stackSize.height()) / 2.0), stackSize.width(),
                      stackSize.height());
  hint_->setGeometry(width() - kHintTrailing - hintSize.width(), roundPoint((height() - hintSize.height()) / 2.0),
                     hintSize.width(), hintSize.height());
  if (hint_->isHidden() != hide) hint_->setHidden(hide);
}

void SplitBar::resizeEvent(QResizeEvent*) { placeChildren(); }

void SplitBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), resolvedColour(Theme::surfaceList(), this));
  painter.fillRect(QRect(0, height() - 1, width(), 1), resolvedColour(Theme::separator(), this));
}

}  // namespace velmorant::shell::sidebar
