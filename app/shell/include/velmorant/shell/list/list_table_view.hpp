// The thread table: a list view of uniform rows drawn by `MessageRowView` through a delegate, with
// no widgets per row, no drawn selection (the rows draw the cursor and checked fills), no
// type-select and no keys of its own: the window's key handling moves the cursor through the list
// controller. It reports clicks on rows with where they fell, and the start of a drag.
//
// Every row is as high as the first (the delegate's height), rows span the viewport's width and
// none is hidden, so a row's place is its index times the row height: the table computes its
// geometry (row rectangles, the row at a point, the scroll range, the rows a paint covers) from
// that alone instead of the list view's own layout, which visits every row. A reset of a list of
// 100,000 rows, or scrolling to its last row right after one, costs the same as for ten rows.
// Its vertical scroll bar draws with `ScrollBarStyle`, which keeps the bar's groove as a picture.
//
// Main thread only.
#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>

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
  // Reads `row` and lays out its texts as painting it into `viewport` would, drawing nothing, so
  // that painting it later shapes nothing. Gives whether the row could be read.
  bool prepare(int row, const QWidget& viewport) const;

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
  // The height of every row, as the delegate gives it for the first (at the last layout).
  [[nodiscard]] int rowHeight() const { return rowHeight_; }
  // Whether rows past the painted ones are still to be prepared (see `MessageRowDelegate::prepare`).
  [[nodiscard]] bool preparing() const { return prepareTimer_.isActive(); }
  // Rows prepared at each turn of the event loop.
  static constexpr int kPrepareBatch = 8;

  [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;
  void doItemsLayout() override;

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

  // The geometry from the uniform row height (see the top of this file).
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
  [[nodiscard]] QSize viewportSizeHint() const override;
  [[nodiscard]] int horizontalOffset() const override;
  [[nodiscard]] int verticalOffset() const override;
  [[nodiscard]] QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  [[nodiscard]] int rows() const;
  // The frame of a row in the whole list's coordinates (null for an index not of this list).
  [[nodiscard]] QRect rowFrame(const QModelIndex& index) const;
  // The rows a band of the viewport (y from its top) touches, as [first, last]; {0, -1} when none.
  [[nodiscard]] std::pair<int, int> rowsIn(int top, int bottom) const;
  // Asks the delegate for the row height (of the first row; the theme's when there are no rows).
  void measureRowHeight();
  // After a painting that followed a scroll: the next screen of rows in the scroll's direction is
  // prepared a few rows at each turn of the event loop, between frames (its page read, its texts
  // shaped), so that the frame that shows it only draws. Nothing is read ahead of a list at rest.
  void prepareAhead(int first, int last);
  void prepareSome();

  int rowHeight_ = 1;
  int paintedOffset_ = 0;  // the scroll position of the last painting
  int prepareNext_ = 0;    // the next row to prepare
  int prepareLeft_ = 0;    // rows still to prepare
  int prepareStep_ = 1;    // +1 down the list, -1 up
  QTimer prepareTimer_;
  QPersistentModelIndex pressed_;
  bool dragged_ = false;
};

}  // namespace velmorant::shell::list
