#include "velmorant/shell/reader/triage_panel_view.hpp"

#include <algorithm>
#include <variant>

#include <QAccessible>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>

#include "main_thread.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "reader/triage_panel_rows.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/reader/surfaces.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr int kPanelWidth = 860;
constexpr int kMargin = 16;  // the least room left around the card

QString q(const std::string& text) { return QString::fromStdString(text); }

ThemedLabel* label(const QString& text, double size, QFont::Weight weight, const ThemeColour& colour,
                   bool elide = false, bool digits = false) {
  auto* made = new ThemedLabel(text, colour, nullptr, elide);
  made->setFont(digits ? Theme::digitsFont(size, weight) : Theme::font(size, weight));
  return made;
}

// A layout's height at a width, whether or not its content wraps.
int heightFor(const QLayout& layout, int width) {
  return layout.hasHeightForWidth() ? layout.totalHeightForWidth(width) : layout.totalSizeHint().height();
}

bool ready(const bindings::WeightState& state) {
  return std::holds_alternative<bindings::WeightState::Ready>(state.value);
}

void clearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

// A view that caps its value label at a share of its own width.
class StatusRowView final : public QWidget {
 public:
  explicit StatusRowView(QWidget* value) : value_(value) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    value_->setMaximumWidth(static_cast<int>(width() * 0.45));
    QWidget::resizeEvent(event);
  }

 private:
  QWidget* value_;
};

// The rules list reaches 6 beyond its column on both sides, so that a cursor row's highlight stands
// out while its text lines up with the column's title.
class RulesHolder final : public QWidget {
 public:
  explicit RulesHolder(QWidget* list) : list_(list) {
    list_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  [[nodiscard]] QSize sizeHint() const override { return list_->sizeHint(); }
  [[nodiscard]] QSize minimumSizeHint() const override { return {0, list_->minimumSizeHint().height()}; }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override { return heightFor(*list_->layout(), width + 12); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    list_->setGeometry(-6, 0, width() + 12, height());
    QWidget::resizeEvent(event);
  }

 private:
  QWidget* list_;
};

// The footer: the note at the start of its line and the key legend at its end; in a card too
// narrow for both on one line (large text, a small window) the legend goes under the note.
class FooterView final : public QWidget {
 public:
  FooterView(QWidget* note, QWidget* legend) : note_(note), legend_(legend) {
    note_->setParent(this);
    legend_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  [[nodiscard]] QSize sizeHint() const override {
    const QSize note = note_->sizeHint();
    const QSize legend = legend_->sizeHint();
    return {note.width() + kGap + legend.width(), std::max(note.height(), legend.height())};
  }
  [[nodiscard]] QSize minimumSizeHint() const override {
    const QSize note = note_->sizeHint();
    const QSize legend = legend_->sizeHint();
    return {std::max(note.width(), legend.width()), std::max(note.height(), legend.height())};
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    const QSize note = note_->sizeHint();
    const QSize legend = legend_->sizeHint();
    if (oneLine(width)) return std::max(note.height(), legend.height());
    return note.height() + kLineGap + legend.height();
  }
  // Whether the note and the legend share a line at the footer's width.
  [[nodiscard]] bool oneLine(int width) const { return sizeHint().width() <= width; }

 protected:
  bool event(QEvent* event) override {
    // A text of either changed its size (a new text size): the card asks again.
    if (event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      place();
    }
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  static constexpr int kGap = 16;
  static constexpr int kLineGap = 8;

  void place() {
    const QSize note = note_->sizeHint();
    const QSize legend = legend_->sizeHint();
    QRect noteRect;
    QRect legendRect;
    if (oneLine(width())) {
      const int line = std::max(note.height(), legend.height());
      noteRect = QRect(QPoint(0, (line - note.height()) / 2), note);
      legendRect = QRect(QPoint(width() - legend.width(), (line - legend.height()) / 2), legend);
    } else {
      noteRect = QRect(QPoint(0, 0), QSize(std::min(note.width(), width()), note.height()));
      legendRect = QRect(QPoint(0, note.height() + kLineGap), QSize(std::min(legend.width(), width()), legend.height()));
    }
    note_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), noteRect));
    legend_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), legendRect));
  }

  QWidget* note_;
  QWidget* legend_;
};

}  // namespace

TriagePanelView::TriagePanelView(const TriagePanelData& data, CommandRegistry registry, QWidget* parent)
    : QWidget(parent), registry_(std::move(registry)) {
  requireMainThread("TriagePanelView");
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  problem_ = label({}, 12, QFont::Normal, Theme::error());
  problem_->setWordWrap(true);
  problem_->hide();
  build(data.stats);
  showRules(data.rules);
  models_ = data.models;
  index_ = data.index;
  hasAccount_ = data.hasAccount;
  showModels();
  setAccessibleGroup(*this, QAccessible::Grouping, QStringLiteral("How triage is doing"));
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] {
    update();
    panel_->update();
  });
}

TriagePanelView::~TriagePanelView() = default;

void TriagePanelView::build(const bindings::TriageStats& stats) {
  class Card final : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
      painter.fillPath(path, Theme::surfaceList().resolve());
      painter.setPen(QPen(Theme::separator().resolve(), 1));
      painter.drawPath(path);
    }
  };
  panel_ = new Card(this);
  scroll_ = new QScrollArea(panel_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  document_ = new FlippedView;
  content_ = new QVBoxLayout(document_);
  content_->setContentsMargins(24, 20, 24, 22);
  content_->setSpacing(12);

  // 1. Title, and under it the subline, which wraps rather than being cut in a narrow card.
  auto* header = new QWidget;
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->setSpacing(2);
  auto* title = label(QStringLiteral("How triage is doing"), 17, QFont::DemiBold, Theme::textPrimary());
  subline_ = new WrappingLabel(QStringLiteral("Sorting runs on this computer. Your corrections take effect at once."),
                               Theme::textSecondary());
  subline_->setFont(Theme::font(13));
  headerLayout->addWidget(title);
  headerLayout->addWidget(subline_);
  content_->addWidget(header);
  // 2. Hairline, 3. statistics, 4. hairline.
  content_->addWidget(new Hairline);
  statistics_ = buildStatistics(stats);
  content_->addWidget(statistics_);
  content_->addWidget(new Hairline);
  content_->addSpacing(6);

  // 5. The two columns.
  rulesList_ = new QWidget;
  rulesLayout_ = new QVBoxLayout(rulesList_);
  rulesLayout_->setContentsMargins(0, 0, 0, 0);
  rulesLayout_->setSpacing(0);
  // The rows stay at the top by a stretch after them (showRules), not by the layout's alignment:
  // an aligned layout is given no more than its one-line hint, and a wrapped text in it was cut.
  rulesList_->setObjectName(QStringLiteral("rulesList"));
  auto* holder = new RulesHolder(rulesList_);
  onThisMac_ = new QWidget;
  onThisMacLayout_ = new QVBoxLayout(onThisMac_);
  onThisMacLayout_->setContentsMargins(0, 0, 0, 0);
  onThisMacLayout_->setSpacing(0);
  auto* columns = new QWidget;
  auto* columnsLayout = new QHBoxLayout(columns);
  columnsLayout->setContentsMargins(0, 0, 0, 0);
  columnsLayout->setSpacing(24);
  columnsLayout->addWidget(section(QStringLiteral("Your rules"), {holder, problem_}), 1, Qt::AlignTop);
  columnsLayout->addWidget(section(QStringLiteral("On this computer"), {onThisMac_}), 1, Qt::AlignTop);
  content_->addWidget(columns);
  content_->addSpacing(6);

  // 6. The status screen.
  statusScreen_ = new QWidget;
  statusLayout_ = new QVBoxLayout(statusScreen_);
  statusLayout_->setContentsMargins(0, 0, 0, 0);
  statusLayout_->setSpacing(0);
  content_->addWidget(statusScreen_);
  afterStatus_ = new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed);
  content_->addItem(afterStatus_);

  // 7. Footer.
  keyLegend_ = buildKeyLegend();
  content_->addWidget(new FooterView(
      label(QStringLiteral("Nothing here leaves this computer."), 12, QFont::Normal, Theme::textSecondary()),
      keyLegend_));
  content_->addStretch(1);

  scroll_->setWidget(document_);
  // The card's height follows the content's own layout requests too (its texts polished and
  // measured once shown): the card was left at the height worked out before, shorter than what
  // it holds.
  document_->installEventFilter(this);
  document_->setAutoFillBackground(false);  // the scroll area turns it on: the surface beneath shows
}

QWidget* TriagePanelView::buildStatistics(const bindings::TriageStats& stats) {
  using models::TriageRules;
  const QString days = QString::number(stats.days);
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  if (stats.sorted == 0 && stats.unsure == 0) {
    // No model sorted anything in the period: a statement, not a row of empty figures.
    auto* text = new WrappingLabel(q(nothingSortedText(stats.days)), Theme::textSecondary());
    text->setFont(Theme::font(13));
    text->setAccessibleName(text->text());
    layout->addWidget(text, 1);
    return row;
  }
  // A share the core left out is worked out from the counts; of no sorted mail none was moved.
  const std::optional<double> moved =
      stats.movedPercent ? stats.movedPercent
                         : std::optional<double>(stats.sorted == 0 ? 0.0
                                                                   : std::min(100.0, static_cast<double>(stats.moved) * 100.0 /
                                                                                         static_cast<double>(stats.sorted)));
  const std::pair<QString, QString> items[] = {
      {q(TriageRules::percentText(stats.sortedPercent)),
       QStringLiteral("of new mail sorted, last ") + days + QStringLiteral(" days")},
      {q(TriageRules::percentText(stats.unsurePercent)), QStringLiteral("left in Unsure")},
      {q(TriageRules::percentText(moved)), QStringLiteral("moved by you (a lower bound on mistakes)")},
      {QString::number(stats.rescued), QStringLiteral("rescued from Discard in ") + days + QStringLiteral(" days")},
  };
  for (const auto& [value, caption] : items) layout->addWidget(statView(value, caption), 1, Qt::AlignTop);
  return row;
}

QWidget* TriagePanelView::buildKeyLegend() {
  using bindings::CommandId;
  auto* legend = new QWidget;
  auto* layout = new QHBoxLayout(legend);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  const auto caps = [&](CommandId id, std::size_t count) {
    const std::vector<std::string> keys = registry_.keys(id);
    for (std::size_t i = 0; i < std::min(count, keys.size()); ++i) layout->addWidget(new KeyCap(q(keys[i])));
  };
  const auto text = [&](const char* words) {
    layout->addWidget(label(QString::fromUtf8(words), 12, QFont::Normal, Theme::textTertiary()));
  };
  caps(CommandId::nextThread, 1);
  caps(CommandId::previousThread, 1);
  text("Choose");
  caps(CommandId::trash, 2);
  text("Remove a rule");
  caps(CommandId::back, 1);
  text("Close");
  hideFromAccessibility(*legend);
  return legend;
}

QString TriagePanelView::emptyRulesText(const CommandRegistry& registry) {
  QStringList keys;
  for (const bindings::CommandId id : {bindings::CommandId::alwaysAct, bindings::CommandId::alwaysDiscard}) {
    if (const auto key = registry.key(id)) keys << q(*key);
  }
  return QStringLiteral("None yet. ") + keys.join(QChar(0x2013)) + QStringLiteral(" on a thread makes one.");
}

void TriagePanelView::showRules(std::vector<models::PanelRule> rules) {
  requireMainThread("TriagePanelView::showRules");
  rules_ = std::move(rules);
  cursor_ = std::min<long long>(cursor_, std::max<long long>(static_cast<long long>(rules_.size()) - 1, 0));
  clearLayout(rulesLayout_);
  if (rules_.empty()) {
    auto* empty = new QWidget;
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(6, 3, 6, 3);
    auto* text = label(emptyRulesText(registry_), 12, QFont::Normal, Theme::textTertiary());
    text->setWordWrap(true);
    layout->addWidget(text);
    rulesLayout_->addWidget(empty);
  } else {
    QPointer<TriagePanelView> self(this);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      auto* row = new RuleRowView(rules_[i]);
      const auto position = static_cast<long long>(i);
      row->onSelect = [self, position] {
        if (self) self->updateCursor(position);
      };
      row->onRemove = [self, rule = rules_[i]] {
        if (self && self->onRemove) self->onRemove(rule);
      };
      rulesLayout_->addWidget(row);
    }
    updateCursor(cursor_);
  }
  rulesLayout_->addStretch(1);
  rulesList_->updateGeometry();
  layoutPanel();
}

void TriagePanelView::updateCursor(long long position) {
  requireMainThread("TriagePanelView::updateCursor");
  if (rules_.empty()) return;
  cursor_ = std::clamp<long long>(position, 0, static_cast<long long>(rules_.size()) - 1);
  for (int k = 0; k < rulesLayout_->count(); ++k) {
    auto* row = dynamic_cast<RuleRowView*>(rulesLayout_->itemAt(k)->widget());
    if (row == nullptr) continue;
    row->setIsCursor(k == cursor_);
    if (k == cursor_ && scroll_->isVisible()) scroll_->ensureWidgetVisible(row, 0, 0);
  }
}

void TriagePanelView::showModels() {
  requireMainThread("TriagePanelView::showModels");
  clearLayout(onThisMacLayout_);
  for (const auto& [title, value] : onThisMacRows(models_, index_, hasAccount_)) {
    onThisMacLayout_->addWidget(modelRow(q(title), q(value)));
  }
  clearLayout(statusLayout_);
  const bool hidden = !models_ || (ready(models_->triage) && ready(models_->embedding));
  statusScreen_->setVisible(!hidden);
  afterStatus_->changeSize(0, hidden ? 0 : 6, QSizePolicy::Minimum, QSizePolicy::Fixed);
  if (!hidden) {
    if (!models_->facts.platformGeneration && !ready(models_->triage)) {
      const auto& triage = models_->triage.value;
      QString text;
      if (std::holds_alternative<bindings::WeightState::NotSupported>(triage)) {
        text = QStringLiteral("No language model is set up, so rows show a cleaned preview. Settings, Intelligence "
                              "takes a model file.");
      } else if (std::holds_alternative<bindings::WeightState::Off>(triage)) {
        text = QStringLiteral("Models are off, so rows show a cleaned preview.");
      } else {
        text = QStringLiteral("Summaries will use the triage model once it has downloaded. Until then rows show a "
                              "cleaned preview.");
      }
      statusLayout_->addWidget(new BannerView(text));
    }
    for (const ModelStatusRow& row : PanelModels::statusRows(*models_)) statusLayout_->addWidget(statusRow(row));
  }
  content_->invalidate();
  layoutPanel();
}

void TriagePanelView::scheduleRefresh(std::function<std::optional<PanelModels>()> action, double seconds) {
  requireMainThread("TriagePanelView::scheduleRefresh");
  refreshAction_ = std::move(action);
  refreshTimer_ = std::make_unique<QTimer>();
  refreshTimer_->setInterval(static_cast<int>(seconds * 1000));
  // The timer dies with the panel, so a tick never finds the panel gone.
  QObject::connect(refreshTimer_.get(), &QTimer::timeout, this, [this] { refreshNow(); });
  refreshTimer_->start();
}

void TriagePanelView::refreshNow() {
  if (!refreshAction_) return;
  std::optional<PanelModels> fresh = refreshAction_();
  if (fresh == models_) return;
  models_ = std::move(fresh);
  showModels();
}

void TriagePanelView::stopRefresh() {
  refreshTimer_.reset();
  refreshAction_ = nullptr;
}

bool TriagePanelView::command(bindings::CommandId id) {
  using bindings::CommandId;
  switch (id) {
    case CommandId::nextThread:
      updateCursor(cursor_ + 1);
      return true;
    case CommandId::previousThread:
      updateCursor(cursor_ - 1);
      return true;
    case CommandId::trash:
      if (cursor_ >= 0 && cursor_ < static_cast<long long>(rules_.size()) && onRemove) {
        onRemove(rules_[static_cast<std::size_t>(cursor_)]);
      }
      return true;
    case CommandId::back:
      if (onClose) onClose();
      return true;
    default:
      return false;
  }
}

void TriagePanelView::removeRule(const models::PanelRule& rule,
                                 const std::function<bool(const models::PanelRule&)>& removeInCore,
                                 const std::function<std::vector<models::PanelRule>()>& readRules) {
  problem_->clear();
  problem_->hide();
  std::vector<models::PanelRule> kept;
  for (const models::PanelRule& shown : rules_) {
    if (!(shown == rule)) kept.push_back(shown);
  }
  showRules(std::move(kept));
  QAccessibleEvent announcement(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&announcement);
  setProperty("lastAnnouncement", QStringLiteral("Rule removed"));
  QPointer<TriagePanelView> self(this);
  const bool removed = removeInCore && removeInCore(rule);
  if (!self || removed) return;
  if (readRules) showRules(readRules());
  problem_->setText(QStringLiteral("Couldn't remove that rule."));
  problem_->show();
  layoutPanel();
}

// --- Building blocks ----------------------------------------------------------------------------

QWidget* TriagePanelView::statView(const QString& value, const QString& caption) {
  auto* view = new QWidget;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(label(value, 17, QFont::DemiBold, Theme::textPrimary(), false, true), 0, Qt::AlignLeading);
  auto* text = new WrappingLabel(caption, Theme::textTertiary());
  text->setFont(Theme::font(12));
  layout->addWidget(text);
  layout->addStretch(1);
  makeOneAccessibleElement(*view, QAccessible::StaticText, value + QStringLiteral(" ") + caption);
  return view;
}

QWidget* TriagePanelView::section(const QString& title, const std::vector<QWidget*>& views) {
  auto* view = new QWidget;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(label(title, 13, QFont::DemiBold, Theme::textPrimary()), 0, Qt::AlignLeading);
  for (QWidget* each : views) layout->addWidget(each);
  return view;
}

QWidget* TriagePanelView::modelRow(const QString& title, const QString& value) {
  auto* view = new QWidget;
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* name = label(title, 12, QFont::Normal, Theme::textSecondary());
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(name, 0, Qt::AlignTop);
  // The value keeps the rest of the line and wraps onto a second one where it is longer (in the
  // narrowest card it was cut to "Not available on this c…" against the card's edge).
  auto* shown = label(value, 12, QFont::Normal, Theme::textSecondary(), false, true);
  shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
  shown->setWordWrap(true);
  shown->setToolTip(value);
  QSizePolicy wraps(QSizePolicy::Preferred, QSizePolicy::Preferred);
  wraps.setHeightForWidth(true);
  shown->setSizePolicy(wraps);
  layout->addWidget(shown, 1);
  view->setMinimumHeight(Theme::scaled(22));
  makeOneAccessibleElement(*view, QAccessible::StaticText, title + QStringLiteral(": ") + value);
  return view;
}

QWidget* TriagePanelView::statusRow(const ModelStatusRow& row) {
  auto* value = label(q(row.value), 12, QFont::Normal, Theme::textTertiary(), true, true);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setToolTip(q(row.value));
  auto* view = new StatusRowView(value);
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 12, 0, 12);
  line->setSpacing(16);
  auto* left = new QVBoxLayout;
  left->setSpacing(0);
  left->addWidget(label(q(row.title), 13, QFont::DemiBold, Theme::textPrimary()));
  // The detail wraps under the title rather than being cut beside a long value.
  auto* detail = new WrappingLabel(q(row.detail), Theme::textSecondary());
  detail->setFont(Theme::font(12));
  QSizePolicy wraps(QSizePolicy::Ignored, QSizePolicy::Preferred);
  wraps.setHeightForWidth(true);
  detail->setSizePolicy(wraps);
  left->addWidget(detail);
  line->addLayout(left, 1);
  line->addWidget(value, 0, Qt::AlignVCenter);
  outer->addLayout(line);
  outer->addWidget(new Hairline);
  makeOneAccessibleElement(*view, QAccessible::StaticText,
                           q(row.title) + QStringLiteral(": ") + q(row.value) + QStringLiteral(". ") + q(row.detail));
  return view;
}

// --- The view itself ----------------------------------------------------------------------------

void TriagePanelView::layoutPanel() {
  if (panel_ == nullptr) return;
  const int width = std::max(0, std::min(kPanelWidth, this->width() - 2 * kMargin));
  // Also the height at the width left beside a scroll bar: a card cut by a line would show the
  // bar, the narrower text would wrap once more and the card would stay short of its content.
  const int besideBar = std::max(0, width - scroll_->verticalScrollBar()->sizeHint().width());
  const int wanted = std::max(heightFor(*document_->layout(), width), heightFor(*document_->layout(), besideBar));
  const int height = std::max(0, std::min(wanted, this->height() - 2 * kMargin));
  panel_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
  scroll_->setGeometry(0, 0, width, height);
}

void TriagePanelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPanel();
}

bool TriagePanelView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) layoutPanel();
  return QWidget::event(event);
}

bool TriagePanelView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == document_ && event->type() == QEvent::LayoutRequest) layoutPanel();
  return QWidget::eventFilter(watched, event);
}

void TriagePanelView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor dim(0, 0, 0);
  dim.setAlphaF(Theme::isDark(Theme::appearance()) ? 0.5 : 0.28);
  painter.fillRect(rect(), dim);
}

void TriagePanelView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!panel_->geometry().contains(event->position().toPoint()) && onClose) onClose();
}

}  // namespace velmorant::shell::reader
