#include "velmorant/shell/sidebar/sidebar_view_controller.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/sidebar/account_header_view.hpp"

namespace velmorant::shell::sidebar {
namespace {

using bindings::ContainerRole;
using Row = SidebarViewController::Row;
using Selection = SidebarViewController::Selection;

bindings::ContainerInfo folder(std::int64_t id, std::string name, std::optional<ContainerRole> role = std::nullopt,
                               std::uint32_t unread = 0) {
  bindings::ContainerInfo info;
  info.id = id;
  info.name = std::move(name);
  info.role = role;
  info.unreadThreads = unread;
  return info;
}

bindings::SidebarLabel label(std::int64_t id, std::string name, std::uint32_t unread = 0) {
  bindings::SidebarLabel info;
  info.id = id;
  info.name = std::move(name);
  info.colour = bindings::LabelColour::violet;
  info.unreadThreads = unread;
  return info;
}

struct Reported {
  std::string what;  // "folder 1" or "label 7"
  bool keyboard;
  friend bool operator==(const Reported&, const Reported&) = default;
};

class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() {
    sidebar_.resize(260, 500);
    sidebar_.onSelect = [this](const bindings::ContainerInfo& f, bool keyboard) {
      reported_.push_back({"folder " + std::to_string(f.id), keyboard});
    };
    sidebar_.onSelectLabel = [this](const bindings::SidebarLabel& l, bool keyboard) {
      reported_.push_back({"label " + std::to_string(l.id), keyboard});
    };
    folders_ = {folder(1, "Inbox", ContainerRole::inbox, 3), folder(2, "", std::nullopt), folder(3, "Sent", ContainerRole::sent)};
    labels_ = {label(7, "Work", 2), label(8, "Travel")};
  }
  [[nodiscard]] QString spoken(int row) const {
    return sidebar_.table()->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
  }
  [[nodiscard]] QRect rowRect(int row) const {
    return sidebar_.table()->visualRect(sidebar_.table()->model()->index(row, 0));
  }
  [[nodiscard]] int selectedRow() const {
    const auto rows = sidebar_.table()->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
  }

  testing::ThemeScope theme_;
  SidebarViewController sidebar_;
  std::vector<bindings::ContainerInfo> folders_;
  std::vector<bindings::SidebarLabel> labels_;
  std::vector<Reported> reported_;
};

TEST_F(SidebarTest, RowsAreTheFoldersThenTheLabelsUnderTheirHeading) {
  QAbstractItemModelTester tester(sidebar_.table()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  sidebar_.show(folders_, labels_, Selection::folder(1));
  ASSERT_EQ(sidebar_.rows().size(), 6u);
  EXPECT_TRUE(sidebar_.rows()[3].isLabelsHeader());
  EXPECT_EQ(sidebar_.rows()[4].label()->id, 7);

  struct Case {
    int row;
    QString title;
    QString spoken;
  };
  const Case cases[] = {
      {0, "Inbox", "Inbox, 3 unread"}, {1, "Folder", ""}, {2, "Sent", "Sent"},
      {3, "Labels", "Labels"},         {4, "Work", "Label Work, 2 unread"}, {5, "Travel", "Label Travel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sidebar_.table()->model()->index(c.row, 0).data().toString(), c.title) << c.row;
    EXPECT_EQ(spoken(c.row), c.spoken) << c.row;
  }
  const auto headerFlags = sidebar_.table()->model()->flags(sidebar_.table()->model()->index(3, 0));
  EXPECT_FALSE(headerFlags.testFlag(Qt::ItemIsSelectable));
  EXPECT_EQ(sidebar_.table()->accessibleName(), "Mailboxes");
  EXPECT_EQ(rowRect(0).height(), 28);

  // Without labels there is no heading.
  sidebar_.show(folders_, {}, std::nullopt);
  EXPECT_EQ(sidebar_.rows().size(), 3u);
  sidebar_.show({}, {}, std::nullopt);
  EXPECT_EQ(sidebar_.table()->model()->rowCount(), 0);
  EXPECT_TRUE(reported_.empty());
}

TEST_F(SidebarTest, EqualShowsReloadOnceAndTheSelectionIsNotReportedBack) {
  sidebar_.show(folders_, labels_, Selection::label(8));
  sidebar_.show(folders_, labels_, Selection::label(8));
  EXPECT_EQ(sidebar_.reloads(), 1);
  EXPECT_EQ(selectedRow(), 5);
  sidebar_.show(folders_, labels_, Selection::folder(3));
  EXPECT_EQ(selectedRow(), 2);
  EXPECT_EQ(sidebar_.reloads(), 2);
  // A selection that matches no row selects nothing.
  sidebar_.show(folders_, labels_, Selection::folder(99));
  EXPECT_EQ(selectedRow(), -1);
  // A changed folder (its count) reloads.
  folders_[0].unreadThreads = 4;
  sidebar_.show(folders_, labels_, Selection::folder(99));
  EXPECT_EQ(sidebar_.reloads(), 4);
  EXPECT_TRUE(reported_.empty());
}

// After a command only a count changes: the row is redrawn in place (the list keeps its selection
// and current row); a folder or label added, removed or moved rebuilds the list.
TEST_F(SidebarTest, ChangedCountsRedrawTheirRowsAndOtherChangesRebuild) {
  QAbstractItemModelTester tester(sidebar_.table()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  sidebar_.show(folders_, labels_, Selection::folder(1));
  QSignalSpy resets(sidebar_.table()->model(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(sidebar_.table()->model(), &QAbstractItemModel::dataChanged);

  folders_[0].unreadThreads = 2;
  labels_[1].unreadThreads = 5;
  sidebar_.show(folders_, labels_, Selection::folder(1));
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(changes[1][0].value<QModelIndex>().row(), 5);
  EXPECT_EQ(spoken(0), "Inbox, 2 unread");
  EXPECT_EQ(spoken(5), "Label Travel, 5 unread");
  EXPECT_EQ(selectedRow(), 0);
  EXPECT_EQ(sidebar_.table()->currentIndex().row(), 0);

  // In place too: a new selection, then one that matches no row.
  sidebar_.show(folders_, labels_, Selection::label(7));
  EXPECT_EQ(selectedRow(), 4);
  sidebar_.show(folders_, labels_, Selection::folder(99));
  EXPECT_EQ(selectedRow(), -1);
  EXPECT_EQ(resets.count(), 0);

  struct Case {
    const char* change;
    std::function<void(std::vector<bindings::ContainerInfo>&, std::vector<bindings::SidebarLabel>&)> apply;
  };
  const Case cases[] = {
      {"a folder added", [](auto& f, auto&) { f.push_back(folder(4, "Archive", ContainerRole::archive)); }},
      {"a label removed", [](auto&, auto& l) { l.pop_back(); }},
      {"two folders swapped", [](auto& f, auto&) { std::swap(f[1], f[2]); }},
      {"the last label gone with its heading", [](auto&, auto& l) { l.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const int before = resets.count();
    c.apply(folders_, labels_);
    sidebar_.show(folders_, labels_, Selection::folder(1));
    EXPECT_EQ(resets.count(), before + 1);
    EXPECT_EQ(selectedRow(), 0);
    ASSERT_EQ(sidebar_.rows().size(), folders_.size() + (labels_.empty() ? 0 : labels_.size() + 1));
    for (std::size_t i = 0; i < folders_.size(); ++i) EXPECT_EQ(*sidebar_.rows()[i].folder(), folders_[i]);
  }
  EXPECT_TRUE(reported_.empty());
}

TEST_F(SidebarTest, ClicksAndArrowKeysAreToldApart) {
  sidebar_.QWidget::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar_));
  sidebar_.show(folders_, labels_, Selection::folder(1));
  QWidget* viewport = sidebar_.table()->viewport();

  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(0).center());  // the selected row: reported again
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(2).center());  // another row: reported once
  QTest::mouseClick(viewport, Qt::LeftButton, {}, rowRect(3).center());  // the heading: nothing
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, rowRect(5).bottom() + 40));  // empty space
  EXPECT_EQ(reported_, (std::vector<Reported>{{"folder 1", false}, {"folder 3", false}}));
  reported_.clear();

  // The owner answers with the selection; arrows then walk the rows, skipping the heading.
  sidebar_.show(folders_, labels_, Selection::folder(3));
  sidebar_.table()->setFocus();
  QTest::keyClick(sidebar_.table(), Qt::Key_Down);
  EXPECT_EQ(reported_, (std::vector<Reported>{{"label 7", true}}));
  EXPECT_EQ(sidebar_.selected(), Selection::folder(3));  // unchanged until the owner shows again
}

TEST_F(SidebarTest, ReportRowIgnoresRowsOutsideAndMissingCallbacks) {
  sidebar_.show(folders_, labels_, std::nullopt);
  sidebar_.reportRow(-1, false);
  sidebar_.reportRow(6, false);
  sidebar_.reportRow(3, false);
  sidebar_.onSelect = nullptr;
  sidebar_.reportRow(0, true);
  sidebar_.reportRow(4, true);
  EXPECT_EQ(reported_, (std::vector<Reported>{{"label 7", true}}));
}

// Drags reach the table as the window delivers them to its viewport: an enter at the point; when
// the table takes it, a move and then the drop (a refused drag never gets the drop).
struct DropResult {
  bool proposed;  // the hover was accepted as a move
  bool done;      // the drop succeeded
};

DropResult dragOnto(SidebarViewController& sidebar, QPoint point, const QMimeData& data) {
  QWidget* viewport = sidebar.table()->viewport();
  QDragEnterEvent enter(point, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  if (!enter.isAccepted()) return {false, false};
  QDragMoveEvent move(point, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &move);
  const bool proposed = move.isAccepted() && move.dropAction() == Qt::MoveAction;
  QDropEvent drop(QPointF(point), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  return {proposed, drop.isAccepted()};
}

TEST_F(SidebarTest, DraggedThreadsDropOnFoldersAndLabelsTheOwnerAccepts) {
  sidebar_.show(folders_, labels_, std::nullopt);
  sidebar_.QWidget::show();
  std::vector<std::string> asked;
  std::vector<std::pair<list::ThreadDrag::Payload, std::string>> dropped;
  bool moveSucceeds = true;
  bool takesAtDrop = true;
  const auto name = [](const Row& row) {
    if (row.folder() != nullptr) return "folder " + std::to_string(row.folder()->id);
    if (row.label() != nullptr) return "label " + std::to_string(row.label()->id);
    return std::string("labels heading");
  };
  sidebar_.canDrop = [&](const Row& row) {
    asked.push_back(name(row));
    if (asked.size() >= 3 && !takesAtDrop) return false;
    return row.label() == nullptr || row.label()->id != 8;  // Travel takes nothing
  };
  sidebar_.onDrop = [&](const list::ThreadDrag::Payload& payload, const Row& row) {
    dropped.emplace_back(payload, name(row));
    return moveSucceeds;
  };
  const auto threads = list::ThreadDrag::makeItem(5, {1201, 1187});
  const list::ThreadDrag::Payload payload{5, {1201, 1187}};
  QMimeData plain;
  plain.setText("5,1201");
  QMimeData malformed;
  malformed.setData(list::ThreadDrag::pasteboardType, "5");

  struct Case {
    const char* what;
    QPoint point;
    const QMimeData* data;
    bool proposed;
    bool done;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"a folder", rowRect(0).center(), threads.get(), true, true, {"folder 1", "folder 1"}},
      {"a label", rowRect(4).center(), threads.get(), true, true, {"label 7", "label 7"}},
      {"a label the owner refuses", rowRect(5).center(), threads.get(), false, false, {"label 8"}},
      {"the Labels heading", rowRect(3).center(), threads.get(), false, false, {}},
      {"between two rows", QPoint(rowRect(1).center().x(), rowRect(1).top()), threads.get(), false, false, {}},
      {"below the rows", QPoint(40, rowRect(5).bottom() + 40), threads.get(), false, false, {}},
      {"text from another program", rowRect(0).center(), &plain, false, false, {}},
      {"a thread payload without threads", rowRect(0).center(), &malformed, false, false, {}},
  };
  for (const Case& c : cases) {
    asked.clear();
    dropped.clear();
    const DropResult result = dragOnto(sidebar_, c.point, *c.data);
    EXPECT_EQ(result.proposed, c.proposed) << c.what;
    EXPECT_EQ(result.done, c.done) << c.what;
    // canDrop is asked while hovering (enter and move) and again at the drop.
    std::vector<std::string> expected;
    if (!c.asked.empty()) expected = c.proposed ? std::vector<std::string>(3, c.asked[0]) : c.asked;
    EXPECT_EQ(asked, expected) << c.what;
    if (c.done) {
      ASSERT_EQ(dropped.size(), 1u) << c.what;
      EXPECT_EQ(dropped[0].first, payload) << c.what;
      EXPECT_EQ(dropped[0].second, c.asked[0]) << c.what;
    } else {
      EXPECT_TRUE(dropped.empty()) << c.what;
    }
    EXPECT_FALSE(sidebar_.dropTarget()) << c.what;  // the highlight ends with the drop
  }

  // The drop's result is the owner's.
  moveSucceeds = false;
  EXPECT_FALSE(dragOnto(sidebar_, rowRect(0).center(), *threads).done);
  EXPECT_EQ(dropped.size(), 1u);

  // A row that stops taking the threads before the drop refuses it.
  moveSucceeds = true;
  takesAtDrop = false;
  asked.clear();
  const DropResult changed = dragOnto(sidebar_, rowRect(0).center(), *threads);
  EXPECT_TRUE(changed.proposed);
  EXPECT_FALSE(changed.done);
  EXPECT_EQ(dropped.size(), 1u);
  takesAtDrop = true;

  // Hovering highlights the row; leaving ends it.
  QDragEnterEvent enter(rowRect(2).center(), Qt::MoveAction, threads.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sidebar_.table()->viewport(), &enter);
  EXPECT_EQ(sidebar_.dropTarget(), 2);
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(sidebar_.table()->viewport(), &leave);
  EXPECT_FALSE(sidebar_.dropTarget());

  // Without the owner's callbacks every drop is refused.
  sidebar_.onDrop = nullptr;
  EXPECT_EQ(dragOnto(sidebar_, rowRect(0).center(), *threads).done, false);
  sidebar_.canDrop = nullptr;
  const DropResult refused = dragOnto(sidebar_, rowRect(0).center(), *threads);
  EXPECT_FALSE(refused.proposed);
  EXPECT_FALSE(refused.done);
}

}  // namespace
}  // namespace velmorant::shell::sidebar
