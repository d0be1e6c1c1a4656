// The left pane of the main window: the account header above the current account's folders and,
// when it has any, a "Labels" row and its labels. Each row shows a symbol for the folder's role
// (or a dot in the label's colour), the name and the unread count. Choosing a row tells the owner
// which folder or label and whether the choice came from the keyboard (the owner keeps focus in
// the sidebar while arrows walk it, and moves it to the list after a click). The pane keeps no mail data: the owner calls
// `show` whenever folders, labels or what the list shows may have changed.
#pragma once

#include <QAbstractListModel>
#include <QMimeData>
#include <QPoint>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/list/thread_drag.hpp"

namespace velmorant::shell::sidebar {

class AccountHeaderView;
class SidebarModel;

class SidebarViewController final : public QWidget {
  Q_OBJECT

 public:
  struct LabelsHeader {
    friend bool operator==(const LabelsHeader&, const LabelsHeader&) = default;
  };
  // What one row stands for.
  struct Row {
    std::variant<bindings::ContainerInfo, bindings::SidebarLabel, LabelsHeader> value;
    [[nodiscard]] const bindings::ContainerInfo* folder() const { return std::get_if<bindings::ContainerInfo>(&value); }
    [[nodiscard]] const bindings::SidebarLabel* label() const { return std::get_if<bindings::SidebarLabel>(&value); }
    [[nodiscard]] bool isLabelsHeader() const { return std::holds_alternative<LabelsHeader>(value); }
    friend bool operator==(const Row&, const Row&) = default;
  };
  // What the list shows, as the sidebar marks it.
  struct Selection {
    enum class Kind { folder, label };
    Kind kind = Kind::folder;
    std::int64_t id = 0;
    static Selection folder(std::int64_t id) { return {Kind::folder, id}; }
    static Selection label(std::int64_t id) { return {Kind::label, id}; }
    friend bool operator==(const Selection&, const Selection&) = default;
  };

  explicit SidebarViewController(QWidget* parent = nullptr);
  ~SidebarViewController() override;

  // The boolean is true when the choice came from the keyboard.
  std::function<void(const bindings::ContainerInfo&, bool)> onSelect;
  std::function<void(const bindings::SidebarLabel&, bool)> onSelectLabel;
  // Threads dragged out of the list (in `list::ThreadDrag`'s format) dropped on a folder or label
  // row. `canDrop` says whether a row takes them (asked while the drag hovers and again at the
  // drop; without it every drop is refused); `onDrop` carries the drop out and answers whether it
  // was done.
  std::function<bool(const Row&)> canDrop;
  std::function<bool(const list::ThreadDrag::Payload&, const Row&)> onDrop;

  // Stores the three values and, when any changed, rebuilds the rows and marks the selection's row.
  void show(const std::vector<bindings::ContainerInfo>& containers, const std::vector<bindings::SidebarLabel>& labels,
            const std::optional<Selection>& selection);

  [[nodiscard]] AccountHeaderView* header() const { return header_; }
  [[nodiscard]] QListView* table() const { return table_; }
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  [[nodiscard]] const std::optional<Selection>& selected() const { return selected_; }
  // How many times the rows were rebuilt.
  [[nodiscard]] int reloads() const { return reloads_; }

  // The selection a row stands for (none for the "Labels" row).
  [[nodiscard]] static std::optional<Selection> selectionOf(const Row& row);
  // Tells the owner about the row at `index`; out of range or the "Labels" row does nothing.
  void reportRow(int index, bool keyboard);

  // Drops, as the table asks about them. The row under a point of the table's viewport: none
  // between two rows (within 2 of a row's edge) or off the rows.
  [[nodiscard]] std::optional<int> dropRow(QPoint point) const;
  // Whether threads in `data` may be dropped on `row` (then as a move; the row is highlighted).
  [[nodiscard]] bool validateDrop(const QMimeData* data, std::optional<int> row);
  // Performs the drop; false when it is refused or `onDrop` fails. Ends the highlight.
  bool acceptDrop(const QMimeData* data, std::optional<int> row);
  // The row highlighted while a move onto it is proposed.
  [[nodiscard]] const std::optional<int>& dropTarget() const { return dropTarget_; }
  void endDrag();

 private:
  void selectionChanged();
  [[nodiscard]] const Row* dropCandidate(const QMimeData* data, std::optional<int> row,
                                         std::optional<list::ThreadDrag::Payload>& payload) const;
  void setDropTarget(std::optional<int> row);

  AccountHeaderView* header_ = nullptr;
  QListView* table_ = nullptr;
  SidebarModel* model_ = nullptr;
  std::vector<bindings::ContainerInfo> containers_;
  std::vector<bindings::SidebarLabel> labels_;
  std::vector<Row> rows_;
  std::optional<Selection> selected_;
  int reloads_ = 0;
  std::optional<int> dropTarget_;
};

}  // namespace velmorant::shell::sidebar
