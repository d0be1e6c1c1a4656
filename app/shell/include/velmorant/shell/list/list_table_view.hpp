// The thread table: a list view of uniform rows drawn by `MessageRowView` through a delegate, with
// no widgets per row, no drawn selection (the rows draw the cursor and checked fills), no
// type-select and no keys of its own: the window's key handling moves the cursor through the list
// controller. It reports clicks on rows with where they fell, and the start of a drag.
//
// Main thread only.
#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>

#include "velmorant/shell/list/message_row_view.hpp"

namespace velmorant::shell::list {

class ListItemModel;

// Paints each row it is asked for with one reused `MessageRowView`.
class MessageRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit MessageRowDelegate(ListItemModel& model, QObject* parent = nullptr);

  // How a row stands, asked at every painting.
  std::function<RowState(int row, const bindings::RowSummary&)> stateFor;
  // The moment times are written against (default: now).
  std::function<std::int64_t()> now;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The painter as last configured.
  [[nodiscard]] const MessageRowView& rowView() const { return row_; }

 private:
  [[nodiscard]] static int rowWidth(const QStyleOptionViewItem& option);

  ListItemModel& model_;
  mutable MessageRowView row_;
};

class ListTableView final : public QListView {
  Q_OBJECT

 public:
  explicit ListTableView(QWidget* parent = nullptr);

  // The rows wholly or partly inside the visible area, as [first, last]; {0, -1} when none.
  [[nodiscard]] std::pair<int, int> visibleRowRange() const;
  // The row at a point of the viewport, -1 below the last row.
  [[nodiscard]] int rowAt(QPoint viewportPoint) const;

 Q_SIGNALS:
  // A left click released on the row it was pressed on; `x` from the row's left edge.
  void rowClicked(int row, double x, Qt::KeyboardModifiers modifiers);
  void dragBegan();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyboardSearch(const QString& search) override;
  void keyPressEvent(QKeyEvent* event) override;
  [[nodiscard]] QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const override;
  void startDrag(Qt::DropActions supportedActions) override;

 private:
  QPersistentModelIndex pressed_;
  bool dragged_ = false;
};

}  // namespace velmorant::shell::list
