// The thread list as a Qt item model over the application's `ListModel`: one column, `rowCount`
// is the list's count and never reads a row; a row is read (its page fetched) only when something
// asks for its data, which in the list is its painting. A change of the list is passed on row by
// row when it is small (64 removals and insertions at most, not a reset), else as a reset.
//
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QMimeData>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/list_model.hpp>

#include "velmorant/shell/list/message_row_view.hpp"

namespace velmorant::shell::list {

class ListItemModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  // Changes with more removals and insertions together than this reload the whole list.
  static constexpr std::size_t kRowByRowLimit = 64;

  explicit ListItemModel(QObject* parent = nullptr);

  // Shows `source` (none: no rows); a reset.
  void setSource(std::shared_ptr<models::ListModel> source);
  [[nodiscard]] const std::shared_ptr<models::ListModel>& source() const { return source_; }

  // Passes on a change the source has applied (its count is already the change's total). Gives
  // whether it went row by row.
  bool applyChange(const bindings::ViewChange& change);
  // Tells views that the rows `first` to `last` need drawing again.
  void refreshRows(int first, int last);
  // A reset with the source's current rows.
  void reload();

  // The row at `row`, read from the source (its page fetched when needed).
  [[nodiscard]] std::optional<bindings::RowSummary> rowAt(int row) const;

  // How each row stands (for its spoken text); set by the list.
  std::function<RowState(int row, const bindings::RowSummary&)> stateFor;
  // The drag item of a row; set by the list.
  std::function<std::unique_ptr<QMimeData>(int row)> dragItem;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  // The list view asks for every row's index when it lays itself out: answered without the
  // generic checks' further virtual calls.
  [[nodiscard]] QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  [[nodiscard]] QStringList mimeTypes() const override;
  [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
  [[nodiscard]] Qt::DropActions supportedDragActions() const override;

 private:
  std::shared_ptr<models::ListModel> source_;
  int shown_ = 0;  // the rows views know of: follows each step of a change
};

}  // namespace velmorant::shell::list
