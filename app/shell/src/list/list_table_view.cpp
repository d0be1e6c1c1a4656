#include "velmorant/shell/list/list_table_view.hpp"

#include <QDateTime>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "velmorant/shell/list/list_item_model.hpp"
#include "velmorant/shell/theme.hpp"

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
}

std::pair<int, int> ListTableView::visibleRowRange() const {
  if (model() == nullptr || model()->rowCount() == 0) return {0, -1};
  const QRect area = viewport()->rect();
  const QModelIndex top = indexAt(area.topLeft());
  QModelIndex bottom = indexAt(QPoint(area.left(), area.bottom()));
  if (!top.isValid()) return {0, -1};
  if (!bottom.isValid()) bottom = model()->index(model()->rowCount() - 1, 0);
  return {top.row(), bottom.row()};
}

int ListTableView::rowAt(QPoint viewportPoint) const {
  const QModelIndex index = indexAt(viewportPoint);
  return index.isValid() ? index.row() : -1;
}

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
