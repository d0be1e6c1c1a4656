#include "velmorant/shell/palette/shortcut_sheet_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "palette/accessible_view.hpp"
#include "palette/floating_panel.hpp"
#include "palette/themed_label.hpp"
#include "velmorant/shell/palette/key_cap.hpp"
#include "velmorant/shell/theme.hpp"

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

  auto* head = new QHBoxLayout;
  head->addWidget(label(QStringLiteral("Keyboard shortcuts"), 17, QFont::DemiBold, Theme::textPrimary(), panel_));
  head->addStretch(1);
  head->addWidget(label(QStringLiteral("Single keys work whenever you're not typing. ? or Esc closes this."), 12,
                        QFont::Normal, Theme::textTertiary(), panel_));
  stack->addLayout(head);

  auto* columnsRow = new QHBoxLayout;
  columnsRow->setSpacing(26);
  const auto table = rows(registry);
  rowWidgets_.resize(table.size());
  for (std::size_t c = 0; c < table.size(); ++c) {
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(label(QString::fromUtf8(columns()[c].title).toUpper(), 11, QFont::DemiBold, Theme::textTertiary(),
                            panel_));
    for (const Row& row : table[c]) {
      auto* line = new QWidget(panel_);
      line->setAccessibleName(QString::fromStdString(row.spoken));
      auto* layout = new QHBoxLayout(line);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(8);
      auto* title = new ThemedLabel(QString::fromStdString(row.title),
                                    row.unavailable ? Theme::textTertiary() : Theme::textPrimary(), line, true);
      title->setFont(Theme::font(12.5));
      if (row.unavailable) title->setToolTip(QString::fromStdString(row.toolTip));
      layout->addWidget(title, 1);
      layout->addStretch(0);
      auto* caps = new QHBoxLayout;
      caps->setSpacing(3);
      for (const std::string& key : row.caps) caps->addWidget(new KeyCap(QString::fromStdString(key), line));
      layout->addLayout(caps);
      column->addWidget(line);
      line->installEventFilter(this);
      rowWidgets_[c].push_back(line);
    }
    column->addStretch(1);
    columnsRow->addLayout(column, 1);
  }
  stack->addLayout(columnsRow, 1);
  stack->addWidget(label(QStringLiteral("Arabic keyboard on? Shortcuts follow the key, not the letter it types, so J "
                                        "still moves down."),
                         12, QFont::Normal, Theme::textTertiary(), panel_));
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ShortcutSheetView::placePanel() {
  const int width = std::max(0, std::min(kPanelWidth, this->width() - kSideRoom));
  panel_->setFixedWidth(width);
  const int height = std::min(panel_->heightForWidth(width) > 0 ? panel_->heightForWidth(width)
                                                                 : panel_->sizeHint().height(),
                              this->height());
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

void ShortcutSheetView::fitCaps(QWidget& line) {
  const auto caps = line.findChildren<KeyCap*>();
  const auto* title = line.findChild<ThemedLabel*>();
  if (caps.size() < 2 || title == nullptr) return;
  int needed = title->fontMetrics().horizontalAdvance(title->text()) + 8 + 3 * static_cast<int>(caps.size() - 1);
  for (const KeyCap* cap : caps) needed += cap->sizeHint().width();
  caps.back()->setVisible(needed <= line.width());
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
