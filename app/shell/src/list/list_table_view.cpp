#include "velmorant/shell/list/list_table_view.hpp"

#include <QAccessible>
#include <QDateTime>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

#include "velmorant/shell/list/list_item_model.hpp"
#include "velmorant/shell/list/scroll_bar_style.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::list {

MessageRowDelegate::MessageRowDelegate(ListItemModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

void MessageRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto row = model_.rowAt(index.row());
  if (!row) return;  // a row the list cannot give draws nothing
  const RowState state = stateFor ? stateFor(index.row(), *row) : RowState{};
  row_.configure(*row, state, now ? now() : QDateTime::currentMSecsSinceEpoch());
  row_.paint(*painter, QRectF(0, option.rect.top(), rowWidth(option), option.rect.height()));
}

bool MessageRowDelegate::prepare(int row, const QWidget& viewport) const {
  const auto summary = model_.rowAt(row);
  if (!summary) return false;
  const RowState state = stateFor ? stateFor(row, *summary) : RowState{};
  row_.configure(*summary, state, now ? now() : QDateTime::currentMSecsSinceEpoch());
  row_.prepare(viewport.width(), viewport.layoutDirection());
  return true;
}

int MessageRowDelegate::rowWidth(const QStyleOptionViewItem& option) {
  // A row spans the list's whole width.
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
  return option.rect.width();
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Every row is as high as the theme says; nothing of the row is read.
  return {std::max(rowWidth(option), 1), Theme::rowHeight()};
}

ListTableView::ListTableView(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSpacing(0);
  setResizeMode(QListView::Adjust);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setDefaultDropAction(Qt::MoveAction);
  setMouseTracking(true);
  setAutoScroll(false);
  setAccessibleName(QStringLiteral("Threads"));
  setFocusPolicy(Qt::StrongFocus);
  // The bar repaints on every frame of a scroll: its groove comes from a kept picture. The style
  // is a child of the table, made after the bars, so it goes after them.
  auto* barStyle = new ScrollBarStyle;
  barStyle->setParent(this);
  verticalScrollBar()->setStyle(barStyle);
  prepareTimer_.setInterval(0);
  connect(&prepareTimer_, &QTimer::timeout, this, &ListTableView::prepareSome);
}

std::pair<int, int> ListTableView::visibleRowRange() const {
  const QRect area = viewport()->rect();
  return rowsIn(area.top(), area.bottom());
}

int ListTableView::rowAt(QPoint viewportPoint) const {
  const QModelIndex index = indexAt(viewportPoint);
  return index.isValid() ? index.row() : -1;
}

// --- Geometry from the uniform row height -------------------------------------------------------------

int ListTableView::rows() const { return model() == nullptr ? 0 : model()->rowCount(rootIndex()); }

std::pair<int, int> ListTableView::rowsIn(int top, int bottom) const {
  const int count = rows();
  if (count == 0 || bottom < top) return {0, -1};
  const std::int64_t offset = verticalOffset();
  const std::int64_t first = std::max<std::int64_t>((top + offset) / rowHeight_, 0);
  const std::int64_t last = std::min<std::int64_t>((bottom + offset) / rowHeight_, count - 1);
  if (first > last) return {0, -1};
  return {static_cast<int>(first), static_cast<int>(last)};
}

void ListTableView::measureRowHeight() {
  if (itemDelegate() == nullptr || rows() == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  rowHeight_ = std::max(itemDelegate()->sizeHint(option, model()->index(0, 0, rootIndex())).height(), 1);
}

QRect ListTableView::rowFrame(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.column() != 0) return {};
  const std::int64_t top = static_cast<std::int64_t>(index.row()) * rowHeight_;
  if (top > INT_MAX - rowHeight_) return {};
  return {0, static_cast<int>(top), viewport()->width(), rowHeight_};
}

QRect ListTableView::visualRect(const QModelIndex& index) const {
  const QRect frame = rowFrame(index);
  return frame.isNull() ? frame : frame.translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex ListTableView::indexAt(const QPoint& point) const {
  if (point.x() < 0 || point.x() >= viewport()->width()) return {};
  const auto [first, last] = rowsIn(point.y(), point.y());
  if (first > last) return {};
  return model()->index(first, 0, rootIndex());
}

int ListTableView::horizontalOffset() const { return 0; }

int ListTableView::verticalOffset() const { return verticalScrollBar()->value(); }

void ListTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  // A pending layout first, so that the scroll range knows the current rows.
  executeDelayedItemsLayout();
  const QRect frame = rowFrame(index);
  if (frame.isNull()) return;
  QScrollBar* bar = verticalScrollBar();
  const int height = viewport()->height();
  const int top = bar->value();
  int value = top;
  switch (hint) {
    case EnsureVisible:
      if (frame.top() < top) {
        value = frame.top();
      } else if (frame.top() + frame.height() > top + height) {
        value = frame.top() + frame.height() - height;
      }
      break;
    case PositionAtTop:
      value = frame.top();
      break;
    case PositionAtBottom:
      value = frame.top() + frame.height() - height;
      break;
    case PositionAtCenter:
      value = frame.top() - (height - frame.height()) / 2;
      break;
  }
  bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

void ListTableView::doItemsLayout() {
  // Nothing to place row by row: the scroll range and a repaint.
  QAbstractItemView::doItemsLayout();
}

void ListTableView::updateGeometries() {
  measureRowHeight();
  const int height = viewport()->height();
  const std::int64_t contents = static_cast<std::int64_t>(rows()) * rowHeight_;
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(rowHeight_);
  bar->setPageStep(height);
  bar->setRange(0, static_cast<int>(std::clamp<std::int64_t>(contents - height, 0, INT_MAX)));
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void ListTableView::resizeEvent(QResizeEvent* event) { QAbstractItemView::resizeEvent(event); }

QSize ListTableView::viewportSizeHint() const { return QAbstractItemView::viewportSizeHint(); }

void ListTableView::scrollContentsBy(int dx, int dy) {
  scrollDirtyRegion(dx, dy);
  viewport()->scroll(dx, dy);
}

void ListTableView::paintEvent(QPaintEvent* event) {
  if (itemDelegate() == nullptr || model() == nullptr) return;
  executeDelayedItemsLayout();
  const auto [first, last] = rowsIn(event->rect().top(), event->rect().bottom());
  if (first > last) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QStyle::State base = option.state;
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QItemSelectionModel* selection = selectionModel();
  QPainter painter(viewport());
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.rect = visualRect(index);
    option.state = base;
    if (selection != nullptr && selection->isSelected(index)) option.state |= QStyle::State_Selected;
    if (focus && index == current) option.state |= QStyle::State_HasFocus;
    itemDelegate()->paint(&painter, option, index);
  }
  const auto [shownFirst, shownLast] = visibleRowRange();
  prepareAhead(shownFirst, shownLast);
}

void ListTableView::prepareAhead(int first, int last) {
  const int offset = verticalOffset();
  if (offset == paintedOffset_ || first > last) return;
  prepareStep_ = offset > paintedOffset_ ? 1 : -1;
  paintedOffset_ = offset;
  const int span = last - first + 1;
  if (prepareStep_ > 0) {
    prepareNext_ = last + 1;
    prepareLeft_ = std::min(span, rows() - prepareNext_);
  } else {
    prepareNext_ = first - 1;
    prepareLeft_ = std::min(span, first);
  }
  if (prepareLeft_ > 0) {
    prepareTimer_.start();
  } else {
    prepareTimer_.stop();
  }
}

void ListTableView::prepareSome() {
  const auto* delegate = qobject_cast<const MessageRowDelegate*>(itemDelegate());
  const int count = rows();
  for (int done = 0; done < kPrepareBatch && prepareLeft_ > 0; ++done) {
    if (delegate == nullptr || prepareNext_ < 0 || prepareNext_ >= count) {
      prepareLeft_ = 0;
      break;
    }
    delegate->prepare(prepareNext_, *viewport());
    prepareNext_ += prepareStep_;
    --prepareLeft_;
  }
  if (prepareLeft_ <= 0) prepareTimer_.stop();
}

QModelIndex ListTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = rows();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model()->index(0, 0, rootIndex());
  const int page = std::max(1, viewport()->height() / rowHeight_);
  std::int64_t row = current.row();
  switch (action) {
    case MoveUp:
    case MovePrevious:
      row -= 1;
      break;
    case MoveDown:
    case MoveNext:
      row += 1;
      break;
    case MovePageUp:
      row -= page;
      break;
    case MovePageDown:
      row += page;
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = count - 1;
      break;
    case MoveLeft:
    case MoveRight:
      break;
  }
  return model()->index(static_cast<int>(std::clamp<std::int64_t>(row, 0, count - 1)), 0, rootIndex());
}

void ListTableView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  if (selectionModel() == nullptr || model() == nullptr) return;
  const QRect area = rect.normalized();
  const auto [first, last] = rowsIn(area.top(), area.bottom());
  if (first > last) {
    selectionModel()->select(QItemSelection(), command);
    return;
  }
  selectionModel()->select(QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
                           command);
}

QRegion ListTableView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect area = viewport()->rect();
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.parent() != rootIndex()) continue;
    const QRect top = visualRect(range.topLeft());
    const QRect bottom = visualRect(range.bottomRight());
    if (top.isNull() || bottom.isNull()) continue;
    region += top.united(bottom).intersected(area);
  }
  return region;
}

// The list view's own announcements count rows through its layout, which this table never builds:
// here a row's accessible child is its row.
void ListTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
  QAbstractItemView::currentChanged(current, previous);
}

void ListTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (QAccessible::isActive()) {
    const auto announce = [this](const QItemSelection& rows, QAccessible::Event type) {
      if (rows.isEmpty() || !rows.front().isValid()) return;
      QAccessibleEvent event(this, type);
      event.setChild(rows.front().top());
      QAccessible::updateAccessibility(&event);
    };
    announce(selected, QAccessible::SelectionAdd);
    announce(deselected, QAccessible::SelectionRemove);
  }
  QAbstractItemView::selectionChanged(selected, deselected);
}

// --- Mouse and drags ------------------------------------------------------------------------------------

void ListTableView::mousePressEvent(QMouseEvent* event) {
  pressed_ = indexAt(event->position().toPoint());
  dragged_ = false;
  QListView::mousePressEvent(event);
}

void ListTableView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const bool click = event->button() == Qt::LeftButton && !dragged_ && index.isValid() && index == pressed_;
  QListView::mouseReleaseEvent(event);
  pressed_ = QPersistentModelIndex();
  if (click) {
    const double x = event->position().x() - visualRect(index).left();
    Q_EMIT rowClicked(index.row(), x, event->modifiers());
  }
}

void ListTableView::keyboardSearch(const QString&) {}

// Keys belong to the window's key handling, which moves the cursor through the list.
void ListTableView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

QItemSelectionModel::SelectionFlags ListTableView::selectionCommand(const QModelIndex&, const QEvent*) const {
  // The selection only mirrors the list's cursor, which the list sets itself.
  return QItemSelectionModel::NoUpdate;
}

void ListTableView::startDrag(Qt::DropActions supportedActions) {
  if (!pressed_.isValid() || model() == nullptr) return;
  QMimeData* data = model()->mimeData({QModelIndex(pressed_)});
  if (data == nullptr) return;
  dragged_ = true;
  Q_EMIT dragBegan();
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(supportedActions, defaultDropAction());
}

}  // namespace velmorant::shell::list
