#include "velmorant/shell/reader/thread_bar.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>

#include <velmorant/models/app_number.hpp>

#include "main_thread.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/reader/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr int kItemHeight = 30;
constexpr int kSymbolBox = 29;  // inset 8, a 13-point symbol box, inset 8

// Halves away from zero, as hand-drawn views round.
int roundOff(double value) { return static_cast<int>(std::lround(value)); }

QColor disabled(const ThemeColour& colour) {
  QColor faded = colour.resolve();
  faded.setAlphaF(faded.alphaF() * 0.6f);
  return faded;
}

QColor grey(double alpha) {
  QColor colour = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// One item of the bar (or its position) as assistive technology sees it: not a widget of its own.
class BarElement final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  BarElement(ThreadBar* bar, std::size_t index) : bar_(bar), index_(index) {}

  [[nodiscard]] bool isValid() const override { return bar_ && index_ < bar_->elements().size(); }
  [[nodiscard]] QObject* object() const override { return nullptr; }
  [[nodiscard]] QWindow* window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
  [[nodiscard]] QAccessibleInterface* parent() const override {
    return bar_ ? QAccessible::queryAccessibleInterface(bar_.data()) : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }
  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    const auto& element = bar_->elements()[index_];
    if (kind == QAccessible::Name) return element.name;
    if (kind == QAccessible::Help) return element.help;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  [[nodiscard]] QRect rect() const override {
    if (!isValid()) return {};
    const QRect frame = bar_->elements()[index_].frame;
    return QRect(bar_->mapToGlobal(frame.topLeft()), frame.size());
  }
  [[nodiscard]] QAccessible::Role role() const override {
    return isValid() ? bar_->elements()[index_].role : QAccessible::NoRole;
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state;
    if (isValid()) state.disabled = !bar_->elements()[index_].enabled;
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface && (role() == QAccessible::Button || role() == QAccessible::ButtonMenu)) {
      return static_cast<QAccessibleActionInterface*>(this);
    }
    return nullptr;
  }
  [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name != pressAction() || !isValid()) return;
    const auto& element = bar_->elements()[index_];
    if (element.opensOverflow) {
      bar_->openOverflow();
    } else if (element.command) {
      bar_->perform(*element.command);
    }
  }
  [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<ThreadBar> bar_;
  std::size_t index_;
};

// The bar: a tool bar whose children are its items' elements.
class BarAccessible final : public QAccessibleWidget {
 public:
  explicit BarAccessible(ThreadBar* bar) : QAccessibleWidget(bar, QAccessible::ToolBar) {}
  ~BarAccessible() override { dropChildren(); }

  [[nodiscard]] int childCount() const override { return static_cast<int>(bar()->elements().size()); }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    sync();
    if (index < 0 || index >= static_cast<int>(ids_.size())) return nullptr;
    return QAccessible::accessibleInterface(ids_[static_cast<std::size_t>(index)]);
  }
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
    sync();
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (QAccessible::accessibleInterface(ids_[i]) == child) return static_cast<int>(i);
    }
    return -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = bar()->mapFromGlobal(QPoint(x, y));
    for (std::size_t i = 0; i < bar()->elements().size(); ++i) {
      if (bar()->elements()[i].frame.contains(local)) return child(static_cast<int>(i));
    }
    return nullptr;
  }

 private:
  [[nodiscard]] ThreadBar* bar() const { return static_cast<ThreadBar*>(widget()); }
  // Elements are made again whenever the bar's list of them was rebuilt.
  void sync() const {
    const int generation = bar()->layoutCount();
    if (generation == generation_ && ids_.size() == bar()->elements().size()) return;
    dropChildren();
    generation_ = generation;
    for (std::size_t i = 0; i < bar()->elements().size(); ++i) {
      ids_.push_back(QAccessible::registerAccessibleInterface(new BarElement(bar(), i)));
    }
  }
  void dropChildren() const {
    for (const QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
    ids_.clear();
  }

  mutable std::vector<QAccessible::Id> ids_;
  mutable int generation_ = -1;
};

QAccessibleInterface* barFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("velmorant::shell::reader::ThreadBar") && object && object->isWidgetType()) {
    return new BarAccessible(static_cast<ThreadBar*>(object));
  }
  return nullptr;
}

}  // namespace

ThreadBar::ThreadBar(const CommandRegistry& registry, QWidget* parent) : QWidget(parent) {
  requireMainThread("ThreadBar");
  static const bool installed = [] {
    QAccessible::installFactory(barFactory);
    return true;
  }();
  (void)installed;
  using bindings::CommandId;
  items_.push_back(makeItem(registry, CommandId::back, {}, "chevron.left"));
  const std::tuple<CommandId, const char*, const char*> table[] = {
      {CommandId::archive, "Archive", "archivebox"},  {CommandId::snooze, "Snooze", "clock"},
      {CommandId::toggleFlag, "Flag", "flag"},        {CommandId::toggleRead, "Unread", "envelope"},
      {CommandId::trash, "Trash", "trash"},           {CommandId::moveToFolder, "Move", "folder"},
      {CommandId::labelPicker, "Label", "tag"},
  };
  for (const auto& [id, label, symbol] : table) items_.push_back(makeItem(registry, id, QString::fromUtf8(label), symbol));
  more_.label = QStringLiteral("More");
  more_.symbol = QStringLiteral("ellipsis");
  more_.title = QStringLiteral("More actions");
  more_.toolTip = more_.title;
  updateLabelText(more_);
  // The interface's own symbols unless the owner hands the bar others.
  symbolImage = [](const QString& name, int size, const QColor& colour, double ratio) {
    return list::symbolImage(name, size, colour, list::SymbolWeight::regular, ratio).toImage();
  };
  for (const CommandId id : {CommandId::nextThread, CommandId::previousThread}) {
    const std::vector<std::string> keys = registry.keys(id);
    if (!keys.empty()) positionKeys_.push_back(QString::fromStdString(keys.front()));
  }
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setAccessibleName(QStringLiteral("Thread actions"));
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { update(); });
}

ThreadBar::~ThreadBar() = default;

ThreadBar::Item ThreadBar::makeItem(const CommandRegistry& registry, bindings::CommandId id, const QString& label,
                                    const char* symbol) const {
  Item item;
  item.id = id;
  item.label = label;
  item.symbol = QString::fromUtf8(symbol);
  const std::vector<std::string> keys = registry.keys(id);
  if (!keys.empty()) item.key = QString::fromStdString(keys.front());
  const bindings::CommandInfo* info = registry.info(id);
  item.title = info != nullptr ? QString::fromStdString(info->title) : label;
  if (info != nullptr && info->unavailable) {
    item.isEnabled = false;
    item.toolTip = QString::fromStdString(*info->unavailable);
  } else {
    item.toolTip = item.key ? item.title + QStringLiteral(" (") + *item.key + QStringLiteral(")") : item.title;
  }
  updateLabelText(item);
  return item;
}

void ThreadBar::updateLabelText(Item& item) const {
  item.labelFont = Theme::font(12.5);
  item.labelWidth = static_cast<int>(std::ceil(QFontMetricsF(item.labelFont).horizontalAdvance(item.label)));
}

void ThreadBar::configure(const QString& place, std::optional<long long> index, long long total) {
  requireMainThread("ThreadBar::configure");
  const QString position = (index ? QString::fromStdString(models::AppNumber::text(static_cast<std::int64_t>(*index)))
                                  : QString(QChar(0x2013))) +
                           QStringLiteral(" of ") + QString::fromStdString(models::AppNumber::text(static_cast<std::int64_t>(total)));
  if (items_.front().label == place && position_ == position) return;
  if (items_.front().label != place) {
    items_.front().label = place;
    updateLabelText(items_.front());
  }
  position_ = position;
  layoutIfNeeded();
  update();
}

QFont ThreadBar::positionFont() const { return Theme::digitsFont(12); }

int ThreadBar::positionWidth() const {
  int width = static_cast<int>(std::ceil(QFontMetricsF(positionFont()).horizontalAdvance(position_ + QStringLiteral(" \u00B7"))));
  for (const QString& key : positionKeys_) width += 5 + keyCapWidth(key);
  return width;
}

int ThreadBar::itemWidth(const Item& item, Detail detail) const {
  int width = item.labelWidth + 5 + kSymbolBox;
  if ((detail == Detail::full || detail == Detail::noPosition) && item.key) width += keyCapWidth(*item.key) + 6;
  return width;
}

int ThreadBar::requiredWidth(Detail detail) const {
  // With the overflow, at the least the back item and "More".
  if (detail == Detail::overflow) return 12 + itemWidth(items_.front(), detail) + 17 + itemWidth(more_, detail) + 12;
  int width = 0;
  for (const Item& item : items_) width += itemWidth(item, detail);
  width += (static_cast<int>(items_.size()) - 2) * 2 + 29 + 12;
  if (detail == Detail::full) width += positionWidth() + 12 + 18;
  return width;
}

std::vector<bindings::CommandId> ThreadBar::overflowCommands() const {
  std::vector<bindings::CommandId> out;
  for (const Item& item : items_)
    if (item.inOverflow) out.push_back(item.id);
  return out;
}

void ThreadBar::openOverflow() {
  requireMainThread("ThreadBar::openOverflow");
  if (more_.frame.isEmpty()) return;
  if (overflowMenu_) overflowMenu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(more_.title);
  QAction* first = nullptr;
  for (const Item& item : items_) {
    if (!item.inOverflow) continue;
    // The key is shown in the menu's key column; it is not a shortcut of the menu's own.
    auto* action = menu->addAction(item.key ? item.label + QLatin1Char('\t') + *item.key : item.label);
    action->setEnabled(item.isEnabled);
    action->setToolTip(item.toolTip);
    const bindings::CommandId id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { perform(id); });
    if (first == nullptr && item.isEnabled) first = action;
  }
  menu->setToolTipsVisible(true);
  connect(menu, &QMenu::aboutToHide, this, qOverload<>(&QWidget::update));
  overflowMenu_ = menu;
  menu->popup(mapToGlobal(more_.frame.bottomLeft() + QPoint(0, 2)));
  if (first != nullptr) menu->setActiveAction(first);
  update();
}

void ThreadBar::layoutIfNeeded() {
  const LaidOutFor wanted{width(), items_.front().label, position_};
  if (laidOutFor_ == wanted) return;
  laidOutFor_ = wanted;
  ++layoutCount_;
  detail_ = Detail::overflow;
  for (const Detail level : {Detail::full, Detail::noPosition, Detail::noKeys}) {
    if (requiredWidth(level) <= width()) {
      detail_ = level;
      break;
    }
  }
  const int y = roundOff((height() - kItemHeight) / 2.0);
  // With the overflow the actions keep their labels from the left while they and "More" fit; the
  // rest wait in its menu.
  std::size_t shown = items_.size();
  if (detail_ == Detail::overflow) {
    int used = requiredWidth(Detail::overflow);
    shown = 1;
    while (shown < items_.size() && used + itemWidth(items_[shown], detail_) + 2 <= width()) {
      used += itemWidth(items_[shown], detail_) + 2;
      ++shown;
    }
  }
  int x = 12;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    items_[i].inOverflow = i >= shown;
    if (items_[i].inOverflow) {
      items_[i].frame = QRect();
      continue;
    }
    const int w = itemWidth(items_[i], detail_);
    items_[i].frame = QRect(x, y, w, kItemHeight);
    if (i == 0) {
      dividerX_ = x + w + 8;
      x += w + 17;
    } else {
      x += w + 2;
    }
  }
  more_.frame = shown < items_.size() ? QRect(x, y, itemWidth(more_, detail_), kItemHeight) : QRect();
  if (more_.frame.isEmpty() && overflowMenu_) overflowMenu_->close();
  elements_.clear();
  for (const Item& item : items_) {
    if (item.inOverflow) continue;
    const bool back = item.id == bindings::CommandId::back;
    elements_.push_back({QAccessible::Button, back ? QStringLiteral("Back to ") + item.label : item.title, item.toolTip,
                         item.isEnabled, item.frame, item.id});
  }
  if (!more_.frame.isEmpty()) {
    QStringList hidden;
    for (const Item& item : items_)
      if (item.inOverflow) hidden << item.title;
    elements_.push_back({QAccessible::ButtonMenu, more_.title, hidden.join(QStringLiteral(", ")), true, more_.frame,
                         std::nullopt, true});
  }
  if (detail_ == Detail::full) {
    const int w = positionWidth();
    elements_.push_back({QAccessible::StaticText,
                         QStringLiteral("Thread ") + position_ + QStringLiteral(" in ") + items_.front().label, {},
                         true, QRect(width() - 18 - w, 0, w, height()), std::nullopt});
  }
  QAccessibleEvent changed(this, QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&changed);
  update();
}

void ThreadBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutIfNeeded();
}

void ThreadBar::paintEvent(QPaintEvent*) {
  requireMainThread("ThreadBar::paintEvent");
  layoutIfNeeded();
  QPainter painter(this);
  painter.fillRect(rect(), Theme::surfaceList().resolve());
  const QColor separator = Theme::separator().resolve();
  painter.fillRect(QRectF(0, height() - 1, width(), 1), separator);
  painter.fillRect(QRectF(dividerX_, roundOff((height() - 18) / 2.0), 1, 18), separator);
  painter.setRenderHint(QPainter::Antialiasing);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const int index = static_cast<int>(i);
    if (items_[i].inOverflow) continue;
    paintItem(painter, items_[i], pressed_ == index ? 0.24 : hovered_ == index ? 0.12 : 0);
  }
  if (!more_.frame.isEmpty()) {
    const int index = static_cast<int>(items_.size());
    paintItem(painter, more_, pressed_ == index ? 0.24 : (hovered_ == index || overflowMenu_) ? 0.12 : 0);
  }
  if (detail_ == Detail::full) {
    const QFont font = positionFont();
    const QFontMetricsF metrics(font);
    const QString text = position_ + QStringLiteral(" \u00B7");
    const int textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
    double x = width() - 18 - positionWidth();
    painter.setFont(font);
    painter.setPen(Theme::textTertiary().resolve());
    painter.drawText(QRectF(x, roundOff((height() - metrics.height()) / 2), textWidth + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, text);
    x += textWidth;
    for (const QString& key : positionKeys_) {
      drawKeyCap(painter, key, QPointF(x + 5, roundOff((height() - 18) / 2.0)));
      x += 5 + keyCapWidth(key);
    }
  }
}

void ThreadBar::paintItem(QPainter& painter, const Item& item, double highlight) const {
  if (item.isEnabled && highlight > 0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(item.frame), 7, 7);
    painter.fillPath(path, grey(highlight));
  }
  const QColor colour = item.isEnabled ? Theme::textSecondary().resolve() : disabled(Theme::textSecondary());
  const QImage symbol = symbolImage ? symbolImage(item.symbol, 13, colour, devicePixelRatioF()) : QImage();
  if (!symbol.isNull()) {
    const QSizeF size = symbol.deviceIndependentSize();
    painter.drawImage(QPointF(item.frame.x() + 8 + roundOff((13 - size.width()) / 2.0),
                              item.frame.center().y() + 0.5 - size.height() / 2),
                      symbol);
  }
  double x = item.frame.x() + 21;
  {
    const QFontMetricsF metrics(item.labelFont);
    painter.setFont(item.labelFont);
    painter.setPen(item.isEnabled ? Theme::textSecondary().resolve() : disabled(Theme::textTertiary()));
    const double top = roundOff(item.frame.center().y() + 0.5 - metrics.height() / 2);
    painter.drawText(QRectF(x + 5, top, item.labelWidth + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, item.label);
    x += 5 + item.labelWidth;
  }
  if ((detail_ == Detail::full || detail_ == Detail::noPosition) && item.key) {
    drawKeyCap(painter, *item.key, QPointF(x + 6, roundOff(item.frame.center().y() + 0.5 - 9)));
  }
}

const ThreadBar::Item* ThreadBar::itemAt(int index) const {
  if (index >= 0 && index < static_cast<int>(items_.size())) return &items_[static_cast<std::size_t>(index)];
  if (index == static_cast<int>(items_.size()) && !more_.frame.isEmpty()) return &more_;
  return nullptr;
}

std::optional<int> ThreadBar::itemIndex(QPoint point) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].inOverflow && items_[i].frame.contains(point)) return static_cast<int>(i);
  }
  if (more_.frame.contains(point)) return static_cast<int>(items_.size());
  return std::nullopt;
}

QString ThreadBar::toolTipAt(QPoint point) const {
  const auto index = itemIndex(point);
  const Item* item = index ? itemAt(*index) : nullptr;
  return item != nullptr ? item->toolTip : QString();
}

void ThreadBar::perform(bindings::CommandId id) {
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
  if (found == items_.end() || !found->isEnabled || !onCommand) return;
  onCommand(id);
}

void ThreadBar::mouseMoveEvent(QMouseEvent* event) {
  // Hover shows only while the window has the keyboard.
  const std::optional<int> hit = isActiveWindow() ? itemIndex(event->position().toPoint()) : std::nullopt;
  if (hit != hovered_) {
    hovered_ = hit;
    update();
  }
}

void ThreadBar::leaveEvent(QEvent* event) {
  if (hovered_) {
    hovered_.reset();
    update();
  }
  QWidget::leaveEvent(event);
}

void ThreadBar::mousePressEvent(QMouseEvent* event) {
  pressed_ = itemIndex(event->position().toPoint());
  update();
}

void ThreadBar::mouseReleaseEvent(QMouseEvent* event) {
  const std::optional<int> was = pressed_;
  pressed_.reset();
  update();
  if (!was || itemIndex(event->position().toPoint()) != was) return;
  if (*was == static_cast<int>(items_.size())) {
    openOverflow();
  } else {
    perform(items_[static_cast<std::size_t>(*was)].id);
  }
}

bool ThreadBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, this, itemAt(*itemIndex(help->pos()))->frame);
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace velmorant::shell::reader
