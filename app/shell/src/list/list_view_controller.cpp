#include "velmorant/shell/list/list_view_controller.hpp"

#include <QEvent>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <algorithm>

#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/list/folder_bar.hpp"
#include "velmorant/shell/list/list_item_model.hpp"
#include "velmorant/shell/list/list_table_view.hpp"
#include "velmorant/shell/list/thread_drag.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::list {
namespace {

using render::requireMainThread;

constexpr int kSelectionBarHeight = SelectionBar::kHeight;

}  // namespace

ListViewController::ListViewController(QWidget* parent)
    : QWidget(parent), folderBar_(new FolderBar(this)), items_(std::make_unique<ListItemModel>()) {
  requireMainThread("ListViewController::ListViewController");
  table_ = new ListTableView(this);
  delegate_ = new MessageRowDelegate(*items_, table_);
  table_->setModel(items_.get());
  table_->setItemDelegate(delegate_);
  empty_ = new EmptyStateView(this);
  folderBar_->hide();

  auto state = [this](int row, const bindings::RowSummary& summary) { return stateFor(row, summary); };
  delegate_->stateFor = state;
  items_->stateFor = state;
  items_->dragItem = [this](int row) -> std::unique_ptr<QMimeData> {
    const auto summary = items_->rowAt(row);
    if (!summary) return nullptr;
    const std::vector<std::int64_t> threads = dragThreads(row);
    if (threads.empty()) return nullptr;
    return ThreadDrag::makeItem(summary->account, threads);
  };
  connect(table_, &ListTableView::rowClicked, this, &ListViewController::rowClicked);
  connect(table_, &ListTableView::dragBegan, this, [this] {
    if (onDragBegan) onDragBegan();
  });
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] {
    applyColours();
    redrawVisibleRows();
  });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, &ListViewController::redrawVisibleRows);
  connect(&Theme::notifier(), &ThemeSignals::densityChanged, this, [this] { items_->reload(); });
  applyColours();
  updateEmptyState();
  layoutChildren();
}

ListViewController::~ListViewController() {
  if (model_) model_->onChange = nullptr;
  table_->setModel(nullptr);
}

void ListViewController::applyColours() {
  QPalette colours = table_->palette();
  colours.setColor(QPalette::Base, Theme::surfaceList().resolve());
  colours.setColor(QPalette::Window, Theme::surfaceList().resolve());
  table_->setPalette(colours);
  table_->viewport()->setAutoFillBackground(true);
}

void ListViewController::setSplitBar(QWidget* bar) {
  if (splitBar_) splitBar_->deleteLater();
  splitBar_ = bar;
  if (bar) bar->setParent(this);
  setTopBar(topBar_);
}

void ListViewController::setSearchBar(QWidget* bar) {
  if (searchBar_) searchBar_->deleteLater();
  searchBar_ = bar;
  if (bar) bar->setParent(this);
  setTopBar(topBar_);
}

// --- The place shown ----------------------------------------------------------------------------------

void ListViewController::setTopBar(const TopBar& bar) {
  requireMainThread("ListViewController::setTopBar");
  topBar_ = bar;
  if (splitBar_) splitBar_->setVisible(bar.kind == TopBar::Kind::splits);
  if (searchBar_) searchBar_->setVisible(bar.kind == TopBar::Kind::search);
  folderBar_->setVisible(bar.kind == TopBar::Kind::folder);
  topBarHeight_ = bar.kind == TopBar::Kind::none ? 0 : kTopBarHeight;
  if (bar.kind == TopBar::Kind::folder) folderBar_->set(bar.folderName, model_ ? model_->count() : 0);
  layoutChildren();
}

void ListViewController::setModel(std::shared_ptr<models::ListModel> model) {
  requireMainThread("ListViewController::setModel");
  attach(std::move(model));
}

void ListViewController::clearModel() {
  requireMainThread("ListViewController::clearModel");
  attach(nullptr);
}

void ListViewController::attach(std::shared_ptr<models::ListModel> model) {
  std::shared_ptr<models::ListModel> old = model_;
  if (old) old->onChange = nullptr;
  model_ = std::move(model);
  if (model_) {
    model_->onChange = [self = QPointer<ListViewController>(this)](const bindings::ViewChange& change) {
      if (self) self->applyChange(change);
    };
  }
  cursor_ = 0;
  cursorAtFirstRow_ = false;
  setChecked({});
  items_->setSource(model_);
  cursorThread_ = threadAt(0);
  selectCursorRow();
  updateEmptyState();
  if (onListChanged) onListChanged();
  if (old && old != model_ && onReplaced) onReplaced(old);
}

void ListViewController::setEmptyContent(const EmptyStateView::Content& content) {
  if (content == emptyContent_) return;
  emptyContent_ = content;
  if (!empty_->isHidden()) empty_->show(content);
}

void ListViewController::setSelectAllKey(const std::optional<QString>& key) {
  if (key == selectAllKey_) return;
  selectAllKey_ = key;
  updateSelectionBar();
}

void ListViewController::setShowsChips(bool shows) {
  if (shows == showsChips_) return;
  showsChips_ = shows;
  redrawVisibleRows();
}

void ListViewController::setRelatedStart(std::optional<int> start) {
  if (start == relatedStart_) return;
  relatedStart_ = start;
  redrawVisibleRows();
}

// --- Redrawing ------------------------------------------------------------------------------------------

void ListViewController::redrawVisibleRows() {
  const auto [first, last] = table_->visibleRowRange();
  items_->refreshRows(first, last);
}

void ListViewController::reloadRows(const std::vector<int>& rows) {
  for (const int row : rows) items_->refreshRows(row, row);
}

// --- Rows ---------------------------------------------------------------------------------------------------

int ListViewController::rowCount() const { return items_->rowCount(); }

std::optional<std::int64_t> ListViewController::threadAt(int row) const {
  const auto summary = items_->rowAt(row);
  if (!summary) return std::nullopt;
  return summary->threadId;
}

bool ListViewController::windowIsKey() const {
  const QWidget* top = window();
  return !top->isVisible() || top->isActiveWindow();
}

RowState ListViewController::stateFor(int row, const bindings::RowSummary& summary) const {
  RowState state;
  state.isCursor = row == cursor_;
  state.isChecked = checked_.contains(summary.threadId);
  state.isSelecting = !checked_.empty();
  state.windowIsKey = windowIsKey();
  state.showsChip = showsChips_;
  state.startsRelated = row > 0 && relatedStart_ == row;
  return state;
}

std::vector<std::int64_t> ListViewController::dragThreads(int row) {
  const auto thread = threadAt(row);
  if (!thread) return {};
  if (!checked_.contains(*thread)) return {*thread};
  return sortedChecked();
}

std::vector<std::int64_t> ListViewController::sortedChecked() const {
  std::vector<std::int64_t> all(checked_.begin(), checked_.end());
  std::sort(all.begin(), all.end());
  return all;
}

// --- Applying a change -------------------------------------------------------------------------------

void ListViewController::applyChange(const bindings::ViewChange& change) {
  requireMainThread("ListViewController::applyChange");
  if (!model_) return;
  const int old = cursor_;
  const bool cursorRemoved = models::removes(change, old);
  items_->applyChange(change);

  std::int64_t index = models::remapIndex(change, old).value_or(0);
  if (cursorAtFirstRow_) {
    index = 0;
  } else if (!cursorRemoved && cursorThread_) {
    if (const auto found = model_->indexOfThread(*cursorThread_, index)) index = *found;
  }
  const int count = rowCount();
  cursor_ = count == 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(index, 0, count - 1));
  cursorThread_ = threadAt(cursor_);
  if (cursorAtFirstRow_ && old != cursor_ && old < count) items_->refreshRows(old, old);
  items_->refreshRows(cursor_, cursor_);
  if (cursorAtFirstRow_ && count > 0) table_->scrollTo(items_->index(0), QAbstractItemView::EnsureVisible);
  if (model_->takeMissedRows()) redrawVisibleRows();
  selectCursorRow();
  updateEmptyState();
  updateSelectionBar();
  if (onListChanged) onListChanged();
}

void ListViewController::focusList() {
  (table_->isHidden() ? static_cast<QWidget*>(empty_) : table_)->setFocus(Qt::OtherFocusReason);
}

void ListViewController::updateEmptyState() {
  const bool empty = rowCount() == 0;
  // The one of the two that hides may hold the keyboard: Qt would hand it on to the next widget of
  // the window (the search field, where single-key commands type letters), so the other takes it.
  const QWidget* focused = window()->focusWidget();
  const bool listFocused = focused != nullptr && (focused == table_ || focused == empty_ || empty_->isAncestorOf(focused));
  empty_->setVisible(empty);
  table_->setVisible(!empty);
  if (empty) empty_->show(emptyContent_);
  if (listFocused) focusList();
  if (topBar_.kind == TopBar::Kind::folder) folderBar_->set(topBar_.folderName, model_ ? model_->count() : 0);
}

// --- Cursor ---------------------------------------------------------------------------------------------

void ListViewController::moveCursor(int row) {
  requireMainThread("ListViewController::moveCursor");
  if (!model_) return;
  cursorAtFirstRow_ = false;
  const int count = rowCount();
  const int old = cursor_;
  cursor_ = count == 0 ? 0 : std::clamp(row, 0, count - 1);
  cursorThread_ = threadAt(cursor_);
  items_->refreshRows(old, old);
  items_->refreshRows(cursor_, cursor_);
  if (count > 0) table_->scrollTo(items_->index(cursor_), QAbstractItemView::EnsureVisible);
  selectCursorRow();
  if (onListChanged) onListChanged();
}

void ListViewController::startAtFirstRow() {
  requireMainThread("ListViewController::startAtFirstRow");
  if (!model_) return;
  moveCursor(0);
  cursorAtFirstRow_ = true;
}

void ListViewController::selectCursorRow() {
  QItemSelectionModel* selection = table_->selectionModel();
  if (selection == nullptr) return;
  if (rowCount() > 0) {
    const QModelIndex index = items_->index(cursor_);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  } else {
    selection->clearSelection();
  }
}

std::optional<bindings::RowSummary> ListViewController::cursorRow() {
  if (!model_) return std::nullopt;
  return items_->rowAt(cursor_);
}

std::vector<std::int64_t> ListViewController::targetThreads() {
  if (!checked_.empty()) return sortedChecked();
  if (const auto thread = model_ ? threadAt(cursor_) : std::nullopt) return {*thread};
  return {};
}

// --- Checks ---------------------------------------------------------------------------------------------

void ListViewController::setChecked(std::unordered_set<std::int64_t> checked) {
  if (checked == checked_) return;
  std::unordered_set<std::int64_t> old = std::move(checked_);
  checked_ = std::move(checked);
  checkedDidChange(old);
}

bool ListViewController::toggleCheck(int row) {
  if (!model_) return false;
  const auto thread = threadAt(row);
  if (!thread) return false;
  auto next = checked_;
  if (!next.erase(*thread)) next.insert(*thread);
  setChecked(std::move(next));
  items_->refreshRows(row, row);
  return true;
}

bool ListViewController::check(int row) {
  if (!model_) return false;
  const auto thread = threadAt(row);
  if (!thread || checked_.contains(*thread)) return false;
  auto next = checked_;
  next.insert(*thread);
  setChecked(std::move(next));
  items_->refreshRows(row, row);
  return true;
}

bool ListViewController::checkVisible() {
  if (!model_) return false;
  auto next = checked_;
  for (const int row : visibleRows()) {
    if (const auto thread = threadAt(row)) next.insert(*thread);
  }
  setChecked(std::move(next));
  redrawVisibleRows();
  return true;
}

bool ListViewController::checkAll() {
  if (!model_) return false;
  const auto ids = model_->threadIds();
  if (!ids) return false;
  setChecked(std::unordered_set<std::int64_t>(ids->begin(), ids->end()));
  redrawVisibleRows();
  return true;
}

bool ListViewController::allVisibleChecked() {
  if (!model_) return false;
  const std::vector<int> rows = visibleRows();
  if (rows.empty()) return false;
  return std::all_of(rows.begin(), rows.end(), [this](int row) {
    const auto thread = threadAt(row);
    return thread && checked_.contains(*thread);
  });
}

bool ListViewController::allChecked() {
  if (!model_ || model_->count() == 0) return false;
  if (static_cast<std::int64_t>(checked_.size()) < model_->count()) return false;
  const auto ids = model_->threadIds();
  if (!ids) return false;
  return std::all_of(ids->begin(), ids->end(), [this](std::int64_t id) { return checked_.contains(id); });
}

std::vector<int> ListViewController::visibleRows() const {
  QRect area = table_->viewport()->rect();
  if (checked_.empty()) area.setBottom(area.bottom() - kSelectionBarHeight);
  std::vector<int> rows;
  const auto [first, last] = table_->visibleRowRange();
  for (int row = first; row <= last; ++row) {
    const QRect frame = table_->visualRect(items_->index(row));
    if (frame.top() >= area.top() && frame.bottom() <= area.bottom()) rows.push_back(row);
  }
  return rows;
}

void ListViewController::checkedDidChange(const std::unordered_set<std::int64_t>& old) {
  if (!checked_.empty()) updateSelectionBar();
  if (selectionBar_) selectionBar_->setVisible(!checked_.empty());
  if (checked_.empty() == old.empty()) return;
  scrollTop_ = checked_.empty() ? 0 : kSelectionBarHeight;
  layoutChildren();
  redrawVisibleRows();
}

void ListViewController::updateSelectionBar() {
  if (checked_.empty()) return;
  if (selectionBar_ == nullptr) {
    selectionBar_ = new SelectionBar(this);
    selectionBar_->onOffer = [self = QPointer<ListViewController>(this)] {
      if (!self) return;
      if (self->allChecked()) {
        if (self->onClearSelection) self->onClearSelection();
      } else if (self->onSelectAllInView) {
        self->onSelectAllInView();
      }
    };
    selectionBar_->show();
    layoutChildren();
  }
  std::optional<SelectionBar::Offer> offer;
  const bool synthetic = model_ && std::holds_alternative<bindings::ViewSpec::Synthetic>(model_->spec().value);
  if (model_ && !synthetic && model_->count() >= 2) {
    if (allChecked()) {
      offer = SelectionBar::Everything{model_->count(), placeName_};
    } else {
      offer = SelectionBar::SelectAll{model_->count(), placeName_, selectAllKey_};
    }
  }
  selectionBar_->update(static_cast<std::int64_t>(checked_.size()), selectionHints_, offer);
}

// --- Clicks ---------------------------------------------------------------------------------------------

void ListViewController::rowClicked(int row, double x, Qt::KeyboardModifiers modifiers) {
  requireMainThread("ListViewController::rowClicked");
  if (row < 0) return;
  // Decided before the cursor moves: Ctrl held, or a click in the checkbox column of a row that
  // shows a checkbox (every row does while any thread is checked).
  const bool checkClick = modifiers.testFlag(Qt::ControlModifier) || (!checked_.empty() && x <= kCheckColumn);
  moveCursor(row);
  if (checkClick) {
    toggleCheck(row);
  } else if (onActivate) {
    onActivate(row);
  }
}

// --- Layout ---------------------------------------------------------------------------------------------

void ListViewController::layoutChildren() {
  const int w = width();
  const QRect top(0, 0, w, topBarHeight_);
  for (QWidget* bar : {static_cast<QWidget*>(splitBar_.data()), static_cast<QWidget*>(searchBar_.data()),
                       static_cast<QWidget*>(folderBar_)}) {
    if (bar) bar->setGeometry(top);
  }
  if (selectionBar_) selectionBar_->setGeometry(0, topBarHeight_, w, kSelectionBarHeight);
  const QRect below(0, topBarHeight_ + scrollTop_, w, std::max(0, height() - topBarHeight_ - scrollTop_));
  table_->setGeometry(below);
  empty_->setGeometry(below);
  if (selectionBar_) selectionBar_->raise();
}

void ListViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

void ListViewController::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) redrawVisibleRows();
}

}  // namespace velmorant::shell::list
