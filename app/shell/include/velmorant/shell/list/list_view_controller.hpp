// The middle pane of the main window: the threads of one `ListModel` in a table of drawn rows, the
// list's cursor (the row the keyboard acts on) and its checked threads (the multi-selection, held
// by thread id so that moving rows keep it), and the bars around the table: one slot of 46 points
// on top for the split bar, the folder bar or the search bar, the selection bar under it while
// threads are checked, and the empty view in place of the table when there are no rows.
//
// The controller keeps no mail of its own and decides no command: the main window gives it a model
// and the empty view's content for each place, calls its operations from the keyboard, and hears
// clicks, drags and list changes through the callbacks. A change of the model is applied row by
// row when small, as a reload otherwise, and the cursor stays on its thread when it can.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/list_model.hpp>

#include "velmorant/shell/list/empty_state_view.hpp"
#include "velmorant/shell/list/message_row_view.hpp"
#include "velmorant/shell/list/selection_bar.hpp"

namespace velmorant::shell::list {

class FolderBar;
class ListItemModel;
class ListTableView;
class MessageRowDelegate;

class ListViewController final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTopBarHeight = 46;
  // Clicks this far from a row's left edge toggle its check while rows show checkboxes.
  static constexpr double kCheckColumn = MessageRowView::kCheckColumn;

  struct TopBar {
    enum class Kind { folder, none, splits, search };
    Kind kind = Kind::splits;
    QString folderName;  // for `folder`
    friend bool operator==(const TopBar&, const TopBar&) = default;
  };

  explicit ListViewController(QWidget* parent = nullptr);
  ~ListViewController() override;

  // The split bar and the search bar are made by their own views and placed in the top slot here.
  void setSplitBar(QWidget* bar);
  void setSearchBar(QWidget* bar);

  // --- The place shown ----------------------------------------------------------------------------
  void setTopBar(const TopBar& bar);
  void setModel(std::shared_ptr<models::ListModel> model);
  void clearModel();
  void setEmptyContent(const EmptyStateView::Content& content);
  void setSelectAllKey(const std::optional<QString>& key);
  void setPlaceName(const QString& name) { placeName_ = name; }
  void setSelectionHints(std::vector<SelectionBar::Hint> hints) { selectionHints_ = std::move(hints); }
  // Rows show their triage chip (the whole inbox and searches).
  void setShowsChips(bool shows);
  // The first row of a search's results related by meaning.
  void setRelatedStart(std::optional<int> start);

  // --- Redrawing ----------------------------------------------------------------------------------
  void redrawVisibleRows();
  void reloadRows(const std::vector<int>& rows);

  // --- Cursor and checks ----------------------------------------------------------------------------
  void moveCursor(int row);
  // The cursor goes to the first row and stays on it through the model's changes until it is
  // moved: a new or refined search starts on its first result, whatever thread it was on.
  void startAtFirstRow();
  bool toggleCheck(int row);
  bool check(int row);
  bool checkVisible();
  bool checkAll();
  [[nodiscard]] bool allVisibleChecked();
  [[nodiscard]] bool allChecked();
  // The checked threads when any (sorted), else the cursor row's thread, else none.
  [[nodiscard]] std::vector<std::int64_t> targetThreads();
  [[nodiscard]] std::optional<bindings::RowSummary> cursorRow();
  void updateSelectionBar();
  void selectCursorRow();
  // Replaces the checked threads (the main window clears them this way).
  void setChecked(std::unordered_set<std::int64_t> checked);

  // --- Reading --------------------------------------------------------------------------------------
  [[nodiscard]] const std::shared_ptr<models::ListModel>& model() const { return model_; }
  [[nodiscard]] int cursor() const { return cursor_; }
  [[nodiscard]] std::optional<std::int64_t> cursorThread() const { return cursorThread_; }
  [[nodiscard]] const std::unordered_set<std::int64_t>& checked() const { return checked_; }
  [[nodiscard]] const TopBar& topBar() const { return topBar_; }
  [[nodiscard]] const EmptyStateView::Content& emptyContent() const { return emptyContent_; }
  [[nodiscard]] ListTableView* table() const { return table_; }
  // Gives the keyboard to the list: its rows, or its empty state while it has none (which is no
  // text field, so single-key commands work there as on the rows).
  void focusList();
  [[nodiscard]] ListItemModel* itemModel() const { return items_.get(); }
  [[nodiscard]] MessageRowDelegate* delegate() const { return delegate_; }
  [[nodiscard]] FolderBar* folderBar() const { return folderBar_; }
  [[nodiscard]] EmptyStateView* emptyView() const { return empty_; }
  [[nodiscard]] SelectionBar* selectionBar() const { return selectionBar_; }
  [[nodiscard]] int topBarHeight() const { return topBarHeight_; }
  [[nodiscard]] int scrollTop() const { return scrollTop_; }
  // How a row stands now.
  [[nodiscard]] RowState stateFor(int row, const bindings::RowSummary& summary) const;
  // The threads a drag from `row` carries: the row's alone, or every checked thread when its
  // thread is checked.
  [[nodiscard]] std::vector<std::int64_t> dragThreads(int row);
  // The rows wholly inside the visible area (less its bottom 32 points while nothing is checked).
  [[nodiscard]] std::vector<int> visibleRows() const;

  // --- Callbacks ------------------------------------------------------------------------------------
  std::function<void(int row)> onActivate;
  std::function<void()> onListChanged;
  std::function<void(std::shared_ptr<models::ListModel> old)> onReplaced;
  std::function<void()> onDragBegan;
  std::function<void()> onSelectAllInView;
  std::function<void()> onClearSelection;

  // A click on a row, as the table reports it (`x` from the row's left edge).
  void rowClicked(int row, double x, Qt::KeyboardModifiers modifiers);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void attach(std::shared_ptr<models::ListModel> model);
  void applyChange(const bindings::ViewChange& change);
  void checkedDidChange(const std::unordered_set<std::int64_t>& old);
  void updateEmptyState();
  void layoutChildren();
  void applyColours();
  [[nodiscard]] std::optional<std::int64_t> threadAt(int row) const;
  // The checked threads in ascending order.
  [[nodiscard]] std::vector<std::int64_t> sortedChecked() const;
  [[nodiscard]] int rowCount() const;
  [[nodiscard]] bool windowIsKey() const;

  QPointer<QWidget> splitBar_;
  QPointer<QWidget> searchBar_;
  FolderBar* folderBar_;
  std::unique_ptr<ListItemModel> items_;
  ListTableView* table_;
  MessageRowDelegate* delegate_;
  EmptyStateView* empty_;
  SelectionBar* selectionBar_ = nullptr;
  int topBarHeight_ = kTopBarHeight;
  int scrollTop_ = 0;

  QString placeName_ = QStringLiteral("this view");
  std::optional<QString> selectAllKey_;
  std::vector<SelectionBar::Hint> selectionHints_;
  TopBar topBar_;
  std::shared_ptr<models::ListModel> model_;
  int cursor_ = 0;
  std::optional<std::int64_t> cursorThread_;
  bool cursorAtFirstRow_ = false;
  std::unordered_set<std::int64_t> checked_;
  bool showsChips_ = false;
  std::optional<int> relatedStart_;
  EmptyStateView::Content emptyContent_ = EmptyStateView::InboxZero{0};
};

}  // namespace velmorant::shell::list
