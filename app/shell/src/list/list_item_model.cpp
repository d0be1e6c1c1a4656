#include "velmorant/shell/list/list_item_model.hpp"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <vector>

#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/list/thread_drag.hpp"

namespace velmorant::shell::list {
namespace {

using render::requireMainThread;

int clampedCount(const std::shared_ptr<models::ListModel>& source) {
  if (!source) return 0;
  return static_cast<int>(std::clamp<std::int64_t>(source->count(), 0, INT32_MAX));
}

// Runs of consecutive indices, in the order given: {first, last} pairs.
template <typename Less>
std::vector<std::pair<int, int>> runs(std::vector<int> indices, Less less) {
  std::sort(indices.begin(), indices.end(), less);
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<std::pair<int, int>> out;
  for (const int index : indices) {
    if (!out.empty() && std::abs(index - out.back().second) == 1) {
      out.back().second = index;
    } else {
      out.emplace_back(index, index);
    }
  }
  return out;
}

}  // namespace

ListItemModel::ListItemModel(QObject* parent) : QAbstractListModel(parent) {}

void ListItemModel::setSource(std::shared_ptr<models::ListModel> source) {
  requireMainThread("ListItemModel::setSource");
  beginResetModel();
  source_ = std::move(source);
  shown_ = clampedCount(source_);
  endResetModel();
}

void ListItemModel::reload() {
  beginResetModel();
  shown_ = clampedCount(source_);
  endResetModel();
}

bool ListItemModel::applyChange(const bindings::ViewChange& change) {
  requireMainThread("ListItemModel::applyChange");
  const int total = clampedCount(source_);
  if (change.reset || change.removed.size() + change.inserted.size() > kRowByRowLimit) {
    reload();
    return false;
  }
  // Removals in the old numbering, from the bottom up so that each run's indices still hold;
  // insertions in the new numbering, from the top down.
  std::vector<int> removed;
  for (const auto index : change.removed) {
    if (static_cast<std::int64_t>(index) < shown_) removed.push_back(static_cast<int>(index));
  }
  for (const auto& [last, first] : runs(removed, std::greater<>())) {
    beginRemoveRows({}, first, last);
    shown_ -= last - first + 1;
    endRemoveRows();
  }
  std::vector<int> inserted(change.inserted.begin(), change.inserted.end());
  for (const auto& [first, last] : runs(inserted, std::less<>())) {
    if (first > shown_) break;
    beginInsertRows({}, first, last);
    shown_ += last - first + 1;
    endInsertRows();
  }
  if (shown_ != total) {
    // The lists did not add up to the new total: start over rather than show wrong rows.
    reload();
    return false;
  }
  for (const auto index : change.updated) {
    if (static_cast<std::int64_t>(index) < shown_) refreshRows(static_cast<int>(index), static_cast<int>(index));
  }
  return true;
}

void ListItemModel::refreshRows(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, shown_ - 1);
  if (first > last) return;
  Q_EMIT dataChanged(index(first), index(last));
}

std::optional<bindings::RowSummary> ListItemModel::rowAt(int row) const {
  if (!source_ || row < 0 || row >= shown_) return std::nullopt;
  return source_->row(row);
}

int ListItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

QModelIndex ListItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || row >= shown_ || column != 0 || parent.isValid()) return {};
  return createIndex(row, 0);
}

QVariant ListItemModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  const auto row = rowAt(index.row());
  if (!row) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(row->subject);
  const RowState state = stateFor ? stateFor(index.row(), *row) : RowState{};
  return MessageRowView::accessibilityText(*row, state, QDateTime::currentMSecsSinceEpoch());
}

Qt::ItemFlags ListItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList ListItemModel::mimeTypes() const { return {QString::fromLatin1(ThreadDrag::pasteboardType)}; }

QMimeData* ListItemModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty() || !dragItem) return nullptr;
  return dragItem(indexes.front().row()).release();
}

Qt::DropActions ListItemModel::supportedDragActions() const { return Qt::MoveAction | Qt::CopyAction; }

}  // namespace velmorant::shell::list
