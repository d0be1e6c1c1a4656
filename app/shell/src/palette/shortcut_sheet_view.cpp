#include "velmorant/shell/palette/shortcut_sheet_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QFontMetricsF>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "widgets/accessible_view.hpp"
#include "palette/floating_panel.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandGroup;


QLabel* label(const QString& text, double size, QFont::Weight weight, const ThemeColour& colour, QWidget* parent) {
  auto* label = new ThemedLabel(text, colour, parent);
  label->setFont(Theme::font(size, weight));
  return label;
}

}  // namespace

const std::vector<ShortcutSheetView::Column>& ShortcutSheetView::columns() {
  static const auto* table = new std::vector<Column>{
      {"Navigate", {CommandGroup::navigate}},
      {"Triage", {CommandGroup::triage}},
      {"Write", {CommandGroup::write}},
      {"Find, view and mailbox", {CommandGroup::find, CommandGroup::view, CommandGroup::ai, CommandGroup::mailbox}},
  };
  return *table;
}

std::vector<std::vector<ShortcutSheetView::Row>> ShortcutSheetView::rows(const CommandRegistry& registry) {
  std::vector<std::vector<Row>> result(columns().size());
  for (std::size_t c = 0; c < columns().size(); ++c) {
    const auto& groups = columns()[c].groups;
    for (const auto& command : registry.commands()) {
      if (std::find(groups.begin(), groups.end(), command.group) == groups.end()) continue;
      std::vector<std::string> keys;
      for (auto& key : registry.keys(command.id))  // two bindings may read the same, as Delete and Backspace do
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
      if (keys.empty()) continue;
      Row row{command.id, command.title, {}, command.title + ": ", command.unavailable.has_value(),
              command.unavailable.value_or(std::string())};
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k < 2) row.caps.push_back(keys[k]);
        if (k > 0) row.spoken += " or ";
        row.spoken += keys[k];
      }
      result[c].push_back(std::move(row));
    }
  }
  return result;
}

ShortcutSheetView::ShortcutSheetView(const CommandRegistry& registry, QWidget* parent)
    : QWidget(parent), panel_(new FloatingPanel(this)) {
  registerAccessibleView("velmorant::shell::ShortcutSheetView");
  setAccessibleRole(*this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("Keyboard shortcuts"));

  auto* stack = new QVBoxLayout(panel_);
  stack->setSpacing(16);
  stack->setContentsMargins(26, 22, 26, 20);

  head_ = new QHBoxLayout;
  head_->addWidget(label(QStringLiteral("Keyboard shortcuts"), 17, QFont::DemiBold, Theme::textPrimary(), panel_));
  // The note wraps under itself beside the title rather than being cut in a narrow window.
  QLabel* note = label(QStringLiteral("Single keys work whenever you're not typing. ? or Esc closes this."), 12,
                       QFont::Normal, Theme::textTertiary(), panel_);
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  head_->addWidget(note, 1);
  stack->addLayout(head_);

  // The columns scroll when the window is too low for all their rows: every row keeps the height
  // its title and caps need.
  scroll_ = new QScrollArea(panel_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  columns_ = new QWidget;
  grid_ = new QGridLayout(columns_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(26);
  grid_->setVerticalSpacing(18);
  const auto table = rows(registry);
  rowWidgets_.resize(table.size());
  for (std::size_t c = 0; c < table.size(); ++c) {
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    // A long column title wraps too, so that it never holds its column wider than its rows.
    QLabel* title = label(QString::fromUtf8(columns()[c].title).toUpper(), 11, QFont::DemiBold, Theme::textTertiary(), columns_);
    title->setWordWrap(true);
    column->addWidget(title);
    int widest = 1;
    for (const Row& row : table[c]) {
      auto* line = new QWidget(columns_);
      line->setAccessibleName(QString::fromStdString(row.spoken));
      auto* layout = new QHBoxLayout(line);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(8);
      // A title longer than its column's room wraps onto another line rather than being cut.
      auto* title = new ThemedLabel(QString::fromStdString(row.title),
                                    row.unavailable ? Theme::textTertiary() : Theme::textPrimary(), line);
      title->setFont(Theme::font(12.5));
      title->setWordWrap(true);
      if (row.unavailable) title->setToolTip(QString::fromStdString(row.toolTip));
      layout->addWidget(title, 1, Qt::AlignVCenter);
      auto* caps = new QHBoxLayout;
      caps->setSpacing(3);
      for (const std::string& key : row.caps) {
        auto* cap = new KeyCap(QString::fromStdString(key), line);
        // A second cap gives way when the row is narrow (fitCaps), so the columns' least width
        // counts the first alone.
        if (caps->count() > 0) cap->setMinimumWidth(1);
        caps->addWidget(cap);
      }
      layout->addLayout(caps);
      layout->setAlignment(caps, Qt::AlignTop);
      column->addWidget(line);
      line->installEventFilter(this);
      rowWidgets_[c].push_back(line);
      widest = std::max(widest, neededWidth(*line));
    }
    column->addStretch(1);
    // Columns share the width in proportion to what their widest rows need.
    columnLayouts_.push_back(column);
    columnWeights_.push_back(widest);
  }
  arrangeColumns(static_cast<int>(columnLayouts_.size()));
  scroll_->setWidget(columns_);
  columns_->setAutoFillBackground(false);  // the panel's own surface shows through
  stack->addWidget(scroll_, 1);
  footer_ = label(QStringLiteral("Arabic keyboard on? Shortcuts follow the key, not the letter it types, so J "
                                 "still moves down."),
                  12, QFont::Normal, Theme::textTertiary(), panel_);
  footer_->setWordWrap(true);
  stack->addWidget(footer_);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ShortcutSheetView::arrangeColumns(int perLine) {
  if (perLine == perLine_ || perLine <= 0) return;
  perLine_ = perLine;
  for (QVBoxLayout* column : columnLayouts_) {
    grid_->removeItem(column);
    column->setParent(nullptr);
  }
  for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
  for (std::size_t i = 0; i < columnLayouts_.size(); ++i) {
    const int line = static_cast<int>(i) / perLine;
    const int place = static_cast<int>(i) % perLine;
    grid_->addLayout(columnLayouts_[i], line, place);
    grid_->setColumnStretch(place, std::max(grid_->columnStretch(place), columnWeights_[i]));
  }
  grid_->activate();  // the rows take their new widths now, and with them their caps
}

void ShortcutSheetView::placePanel() {
  const int width = std::max(0, std::min(kPanelWidth, this->width() - kSideRoom));
  panel_->setFixedWidth(width);
  // As high as the head, every row and the foot need at this width, and no higher than the window
  // leaves (the rows then scroll).
  auto* stack = panel_->layout();
  const QMargins margins = stack->contentsMargins();
  const int inner = std::max(1, width - margins.left() - margins.right());
  // The columns side by side where their rows fit beside a scroll bar, else two to a line (the
  // last ones ran past the sheet's edge, cut off unseen, in the smallest window).
  const int room = inner - scroll_->verticalScrollBar()->sizeHint().width();
  int together = grid_->horizontalSpacing() * (static_cast<int>(columnLayouts_.size()) - 1);
  for (QVBoxLayout* column : columnLayouts_) together += column->minimumSize().width();
  arrangeColumns(together <= room ? static_cast<int>(columnLayouts_.size()) : 2);
  const int spacing = std::max(0, stack->spacing());
  const int needed = margins.top() + margins.bottom() + (head_->hasHeightForWidth() ? head_->totalHeightForWidth(inner) : head_->sizeHint().height()) +
                     spacing +
                     columns_->layout()->totalHeightForWidth(inner) + spacing + footer_->heightForWidth(inner);
  const int height = std::min(needed, this->height() - kSideRoom);
  panel_->setFixedHeight(std::max(0, height));
  panel_->move((this->width() - width) / 2, (this->height() - panel_->height()) / 2);
}

void ShortcutSheetView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePanel();
}

bool ShortcutSheetView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize)
    if (auto* line = qobject_cast<QWidget*>(watched)) fitCaps(*line);
  return QWidget::eventFilter(watched, event);
}

int ShortcutSheetView::neededWidth(const QWidget& line) {
  const auto caps = line.findChildren<KeyCap*>();
  const auto* title = line.findChild<ThemedLabel*>();
  if (title == nullptr) return 0;
  int needed = static_cast<int>(std::ceil(QFontMetricsF(title->font()).horizontalAdvance(title->text()))) + 1;
  if (caps.isEmpty()) return needed;
  needed += 8 + 3 * static_cast<int>(caps.size() - 1);
  for (const KeyCap* cap : caps) needed += cap->sizeHint().width();
  return needed;
}

void ShortcutSheetView::fitCaps(QWidget& line) {
  const auto caps = line.findChildren<KeyCap*>();
  if (caps.size() < 2) return;
  const bool both = neededWidth(line) <= line.width();
  if (caps.back()->isVisibleTo(&line) != both) caps.back()->setVisible(both);
}

void ShortcutSheetView::keyPressEvent(QKeyEvent* event) {
  const bool closes = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier;
  if (closes && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Question) && onClose) {
    event->accept();
    const auto close = onClose;
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ShortcutSheetView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!panel_->geometry().contains(event->position().toPoint()) && onClose) {
    const auto close = onClose;
    close();
  }
}

void ShortcutSheetView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, Theme::isDark(Theme::appearance()) ? 128 : 71));
}

}  // namespace velmorant::shell
