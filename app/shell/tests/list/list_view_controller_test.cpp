// The list controller over a fake list: the cursor kept on its thread through changes, checks and
// the selection bar, clicks in and out of the checkbox column, drags, the empty view, and a long
// list read only where it is painted.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QPixmap>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "list/support/fake_list.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/folder_bar.hpp"
#include "velmorant/shell/list/list_item_model.hpp"
#include "velmorant/shell/list/list_table_view.hpp"
#include "velmorant/shell/list/list_view_controller.hpp"
#include "velmorant/shell/list/thread_drag.hpp"

namespace velmorant::shell::list {
namespace {

using testing::ListFixture;

class ListViewControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_.resize(800, 600);
    controller_.onListChanged = [this] { ++listChanges_; };
  }
  // Shows a list of `rows` and paints it once.
  ListFixture& show(std::int64_t rows, bindings::ViewSpec spec = bindings::ViewSpec{bindings::ViewSpec::Inbox{7}}) {
    fixture_ = std::make_unique<ListFixture>(rows, std::move(spec));
    controller_.setModel(fixture_->model);
    controller_.show();
    QApplication::processEvents();
    return *fixture_;
  }
  // Moves thread ids in the fake list and sends the change.
  void removeAt(std::vector<std::uint32_t> indices) {
    std::sort(indices.rbegin(), indices.rend());
    for (const auto i : indices) fixture_->list->ids.erase(fixture_->list->ids.begin() + i);
    fixture_->change(false, indices, {});
  }
  void insertAt(const std::vector<std::uint32_t>& indices) {
    for (const auto i : indices) fixture_->list->ids.insert(fixture_->list->ids.begin() + i, 500'000 + i);
    fixture_->change(false, {}, indices);
  }

  shell::testing::ThemeScope theme_;
  std::unique_ptr<ListFixture> fixture_;
  ListViewController controller_;
  int listChanges_ = 0;
};

TEST_F(ListViewControllerTest, CursorFollowsItsThreadThroughChanges) {
  show(300);
  controller_.moveCursor(10);
  EXPECT_EQ(controller_.cursorThread(), 1010);
  insertAt({0, 1, 2});
  EXPECT_EQ(controller_.cursor(), 13);
  EXPECT_EQ(controller_.cursorThread(), 1010);

  // The cursor row removed: the index stays, now on the next thread.
  removeAt({13});
  EXPECT_EQ(controller_.cursor(), 13);
  EXPECT_EQ(controller_.cursorThread(), 1011);

  // The cursor on the last row, which goes: the new last row.
  controller_.moveCursor(10'000);
  const int last = controller_.cursor();
  EXPECT_EQ(last, static_cast<int>(fixture_->list->ids.size()) - 1);
  removeAt({static_cast<std::uint32_t>(last)});
  EXPECT_EQ(controller_.cursor(), last - 1);
  EXPECT_EQ(controller_.table()->selectionModel()->currentIndex().row(), last - 1);
}

TEST_F(ListViewControllerTest, AResetFindsTheThreadWithinAHundredRows) {
  struct Case {
    int shift;
    int expected;
  };
  for (const Case c : {Case{100, 110}, Case{101, 10}}) {
    show(400);
    controller_.moveCursor(10);
    // The cursor's thread moves `shift` rows further down.
    for (int i = 0; i < c.shift; ++i) fixture_->list->ids.insert(fixture_->list->ids.begin(), 700'000 + i);
    fixture_->list->ids.resize(400);
    fixture_->change(true, {}, {});
    EXPECT_EQ(controller_.cursor(), c.expected) << c.shift;
  }
}

TEST_F(ListViewControllerTest, AMovedCursorThreadLeavesTheCursorOnTheRowThatTookItsPlace) {
  show(50);
  controller_.moveCursor(5);
  // Thread 1005 moves to the top: reported as a removal and an insertion.
  fixture_->list->ids.erase(fixture_->list->ids.begin() + 5);
  fixture_->list->ids.insert(fixture_->list->ids.begin(), 1005);
  fixture_->change(false, {5}, {0});
  // Carried: 5, less no removal above it, plus one for the insertion at 0; no search is made.
  EXPECT_EQ(controller_.cursor(), 6);
  EXPECT_EQ(controller_.cursorThread(), 1006);
}

TEST_F(ListViewControllerTest, EmptiedListShowsTheEmptyViewAndChecksSurvive) {
  show(3);
  controller_.setEmptyContent(EmptyStateView::FolderEmpty{"Archive"});
  controller_.toggleCheck(1);
  const std::vector<std::int64_t> checked{1001};
  fixture_->list->ids.clear();
  fixture_->change(true, {}, {});
  EXPECT_EQ(controller_.cursor(), 0);
  EXPECT_FALSE(controller_.cursorThread());
  EXPECT_FALSE(controller_.emptyView()->isHidden());
  EXPECT_TRUE(controller_.table()->isHidden());
  EXPECT_EQ(controller_.emptyView()->title()->text(), "Archive is empty");
  EXPECT_FALSE(controller_.table()->selectionModel()->hasSelection());
  EXPECT_EQ(controller_.targetThreads(), checked);
}

TEST_F(ListViewControllerTest, ChecksBringTheSelectionBarAndItsOffer) {
  show(250);
  controller_.setPlaceName("Inbox");
  controller_.setSelectAllKey(QString("Ctrl+A"));
  controller_.setSelectionHints({{"E", "archive"}, {"H", "snooze"}});
  EXPECT_EQ(controller_.scrollTop(), 0);
  const QRect before = controller_.table()->geometry();
  controller_.toggleCheck(2);
  ASSERT_NE(controller_.selectionBar(), nullptr);
  EXPECT_FALSE(controller_.selectionBar()->isHidden());
  EXPECT_EQ(controller_.table()->geometry().top(), before.top() + 32);
  EXPECT_EQ(controller_.selectionBar()->title()->text(), "1 thread selected");
  EXPECT_EQ(controller_.selectionBar()->offerButton()->text(), "Select all 250 threads in Inbox");

  bool cleared = false;
  bool selectAll = false;
  controller_.onClearSelection = [&] { cleared = true; };
  controller_.onSelectAllInView = [&] { selectAll = true; };
  controller_.selectionBar()->offerButton()->click();
  EXPECT_TRUE(selectAll);
  ASSERT_TRUE(controller_.checkAll());
  EXPECT_TRUE(controller_.allChecked());
  controller_.updateSelectionBar();
  EXPECT_EQ(controller_.selectionBar()->title()->text(), "All 250 threads in Inbox are selected");
  controller_.selectionBar()->offerButton()->click();
  EXPECT_TRUE(cleared);

  controller_.setChecked({});
  EXPECT_TRUE(controller_.selectionBar()->isHidden());
  EXPECT_EQ(controller_.table()->geometry(), before);

  // Ids the list cannot give: nothing changes.
  fixture_->list->failIds = true;
  EXPECT_FALSE(controller_.checkAll());
  EXPECT_TRUE(controller_.checked().empty());
}

TEST_F(ListViewControllerTest, NoOfferForOneRowOrASyntheticList) {
  for (const auto& spec : {bindings::ViewSpec{bindings::ViewSpec::Synthetic{40, 1}},
                           bindings::ViewSpec{bindings::ViewSpec::Inbox{7}}}) {
    const bool synthetic = std::holds_alternative<bindings::ViewSpec::Synthetic>(spec.value);
    show(synthetic ? 40 : 1, spec);
    controller_.toggleCheck(0);
    ASSERT_NE(controller_.selectionBar(), nullptr);
    EXPECT_TRUE(controller_.selectionBar()->offerButton()->isHidden());
  }
}

TEST_F(ListViewControllerTest, CheckVisibleLeavesOutTheBottomStripAndCountsWholeRows) {
  show(1'000);
  const std::vector<int> rows = controller_.visibleRows();
  ASSERT_FALSE(rows.empty());
  const int viewport = controller_.table()->viewport()->height();
  const int fit = (viewport - 32) / Theme::rowHeight();
  EXPECT_EQ(static_cast<int>(rows.size()), fit);
  EXPECT_TRUE(controller_.checkVisible());
  EXPECT_EQ(controller_.checked().size(), rows.size());
  EXPECT_TRUE(controller_.allVisibleChecked() || controller_.visibleRows().size() > rows.size());
}

TEST_F(ListViewControllerTest, ClicksToggleInTheCheckColumnAndOpenOutsideIt) {
  show(20);
  std::vector<int> activated;
  controller_.onActivate = [&](int row) { activated.push_back(row); };
  controller_.rowClicked(3, 20, Qt::NoModifier);
  EXPECT_EQ(activated, std::vector<int>{3});
  EXPECT_TRUE(controller_.checked().empty());

  controller_.rowClicked(4, 5, Qt::ControlModifier);  // Ctrl-click anywhere toggles
  EXPECT_TRUE(controller_.checked().contains(1004));
  controller_.rowClicked(5, 38, Qt::NoModifier);  // 38 is still in the column while selecting
  EXPECT_TRUE(controller_.checked().contains(1005));
  controller_.rowClicked(6, 39, Qt::NoModifier);  // 39 opens
  EXPECT_EQ(activated, (std::vector<int>{3, 6}));
  EXPECT_EQ(controller_.cursor(), 6);

  // Through the table: a real click on row 2's text, and one below the last row.
  auto* table = controller_.table();
  const QRect second = table->visualRect(controller_.itemModel()->index(2));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  EXPECT_EQ(activated.back(), 2);
  activated.clear();
  controller_.resize(800, 2000);
  QApplication::processEvents();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(400, table->viewport()->height() - 5));
  EXPECT_TRUE(activated.empty());
}

TEST_F(ListViewControllerTest, DragsCarryTheRowOrEveryCheckedThread) {
  show(20);
  controller_.toggleCheck(1);
  controller_.toggleCheck(2);
  auto payloadOf = [&](int row) {
    std::unique_ptr<QMimeData> data(controller_.itemModel()->mimeData({controller_.itemModel()->index(row)}));
    return ThreadDrag::payload(data.get());
  };
  EXPECT_EQ(payloadOf(5), (ThreadDrag::Payload{7, {1005}}));
  EXPECT_EQ(payloadOf(2), (ThreadDrag::Payload{7, {1001, 1002}}));
}

TEST_F(ListViewControllerTest, ModelsComeAndGo) {
  std::vector<std::shared_ptr<models::ListModel>> replaced;
  controller_.onReplaced = [&](std::shared_ptr<models::ListModel> old) { replaced.push_back(std::move(old)); };
  auto& first = show(10);
  const auto firstModel = first.model;
  controller_.toggleCheck(3);
  controller_.moveCursor(4);
  controller_.setModel(firstModel);  // the same model again: starts over, not replaced
  EXPECT_EQ(controller_.cursor(), 0);
  EXPECT_TRUE(controller_.checked().empty());
  EXPECT_TRUE(replaced.empty());
  show(5);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0], firstModel);
  EXPECT_FALSE(firstModel->onChange);
  controller_.clearModel();
  EXPECT_EQ(replaced.size(), 2u);
  EXPECT_TRUE(controller_.targetThreads().empty());
  EXPECT_FALSE(controller_.emptyView()->isHidden());

  // Without a model nothing acts.
  EXPECT_FALSE(controller_.toggleCheck(0));
  EXPECT_FALSE(controller_.checkAll());
  EXPECT_FALSE(controller_.allChecked());
  controller_.moveCursor(3);
  EXPECT_EQ(controller_.cursor(), 0);
}

TEST_F(ListViewControllerTest, EmptyContentAndFolderBar) {
  show(0);
  controller_.setTopBar({ListViewController::TopBar::Kind::folder, "Receipts"});
  EXPECT_FALSE(controller_.folderBar()->isHidden());
  EXPECT_EQ(controller_.folderBar()->accessibleName(), "Receipts, 0 threads · newest first");
  controller_.setEmptyContent(EmptyStateView::SearchEmpty{"tax"});
  EXPECT_EQ(controller_.emptyView()->artName(), "magnifyingglass");
  const QString shown = controller_.emptyView()->title()->text();
  controller_.setEmptyContent(EmptyStateView::SearchEmpty{"tax"});
  EXPECT_EQ(controller_.emptyView()->title()->text(), shown);
  controller_.setTopBar({ListViewController::TopBar::Kind::none, {}});
  EXPECT_EQ(controller_.topBarHeight(), 0);
  EXPECT_EQ(controller_.table()->geometry().top(), 0);
}

TEST_F(ListViewControllerTest, ALongListIsReadOnlyWherePainted) {
  show(100'000);
  const std::int64_t start = fixture_->list->pagesFetched;
  auto* table = controller_.table();
  QScrollBar* bar = table->verticalScrollBar();
  for (int step = 0; step < 20; ++step) {
    bar->setValue(bar->maximum() * step / 19);
    table->viewport()->repaint();
  }
  // About one page for each stop (a viewport is 14 rows: at most two pages each).
  EXPECT_LE(fixture_->list->pagesFetched - start, 40);
  EXPECT_GE(fixture_->list->pagesFetched - start, 15);
  EXPECT_EQ(controller_.itemModel()->rowCount(), 100'000);
}

TEST_F(ListViewControllerTest, FarRowsArePlacedRightAfterAReload) {
  show(100'000);
  auto* table = controller_.table();
  const int height = Theme::rowHeight();
  const int viewport = table->viewport()->height();
  EXPECT_EQ(table->verticalScrollBar()->maximum(), 100'000 * height - viewport);
  struct Case {
    int row;
    QAbstractItemView::ScrollHint hint;
  };
  for (const Case c : {Case{99'999, QAbstractItemView::EnsureVisible}, Case{0, QAbstractItemView::EnsureVisible},
                       Case{50'000, QAbstractItemView::PositionAtCenter}, Case{70'001, QAbstractItemView::PositionAtTop},
                       Case{12, QAbstractItemView::PositionAtBottom}}) {
    // A reload, and the row asked for before the event loop turns.
    fixture_->change(true, {}, {});
    const QModelIndex index = controller_.itemModel()->index(c.row);
    table->scrollTo(index, c.hint);
    const QRect frame = table->visualRect(index);
    EXPECT_EQ(frame.height(), height) << c.row;
    EXPECT_EQ(frame.width(), table->viewport()->width()) << c.row;
    EXPECT_TRUE(table->viewport()->rect().contains(frame)) << c.row;
    EXPECT_EQ(table->rowAt(frame.center()), c.row);
    EXPECT_EQ(table->rowAt(frame.topLeft()), c.row);
    EXPECT_EQ(table->rowAt(frame.bottomLeft() + QPoint(0, 1)), c.row == 99'999 ? -1 : c.row + 1);
    if (c.hint == QAbstractItemView::PositionAtTop) EXPECT_EQ(frame.top(), 0);
    if (c.hint == QAbstractItemView::PositionAtBottom && c.row * height > viewport) EXPECT_EQ(frame.bottom(), viewport - 1);
    if (c.hint == QAbstractItemView::PositionAtCenter) EXPECT_LE(std::abs(frame.center().y() - viewport / 2), height);
    const auto [first, last] = table->visibleRowRange();
    EXPECT_TRUE(first <= c.row && c.row <= last) << c.row;
  }

  // The cursor moved to the last row scrolls it in; painting reads only the rows shown there.
  const std::int64_t before = fixture_->list->pagesFetched;
  controller_.moveCursor(99'999);
  table->viewport()->repaint();
  EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
  EXPECT_EQ(table->visibleRowRange().second, 99'999);
  EXPECT_LE(fixture_->list->pagesFetched - before, 2);
}

TEST_F(ListViewControllerTest, TheScrollRangeFollowsTheRowsAndTheirHeight) {
  show(200);
  auto* table = controller_.table();
  QScrollBar* bar = table->verticalScrollBar();
  const int viewport = table->viewport()->height();
  EXPECT_EQ(bar->maximum(), 200 * Theme::rowHeight() - viewport);
  EXPECT_EQ(bar->singleStep(), Theme::rowHeight());
  EXPECT_EQ(bar->pageStep(), viewport);

  // Rows removed one by one, then the list shorter than the viewport: no range.
  removeAt({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 190 * Theme::rowHeight() - viewport; }));
  fixture_->list->ids.resize(3);
  fixture_->change(true, {}, {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 0; }));
  EXPECT_EQ(table->rowAt(QPoint(10, 3 * Theme::rowHeight() + 1)), -1);

  // Two lines a row: taller rows, a longer range.
  fixture_->list->ids.resize(200);
  fixture_->change(true, {}, {});
  const int oneLine = Theme::rowHeight();
  (void)theme_.defaults()->setInteger(Theme::rowLinesKey, 1);
  Q_EMIT Theme::notifier().densityChanged();
  ASSERT_GT(Theme::rowHeight(), oneLine);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == 200 * Theme::rowHeight() - viewport; }));
  EXPECT_EQ(table->rowHeight(), Theme::rowHeight());
  EXPECT_EQ(table->visualRect(controller_.itemModel()->index(3)).top(), 3 * Theme::rowHeight() - bar->value());
}

TEST_F(ListViewControllerTest, TheNextScreenIsPreparedBetweenFramesOnlyAfterAScroll) {
  struct Case {
    int startScreen;  // the screen shown first (in viewport heights from the top)
    int step;         // screens moved at each frame
  };
  for (const Case c : {Case{0, 1}, Case{40, -1}}) {
    show(1'000);
    auto* table = controller_.table();
    QScrollBar* bar = table->verticalScrollBar();
    const int screen = table->viewport()->height();
    bar->setValue(c.startScreen * screen);
    table->viewport()->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table->preparing(); }));

    // At rest nothing is read ahead, however often the event loop turns.
    const std::int64_t atRest = fixture_->list->pagesFetched;
    QApplication::processEvents();
    EXPECT_FALSE(table->preparing());
    EXPECT_EQ(fixture_->list->pagesFetched, atRest);

    // A scroll: the screen after it in the same direction is read and laid out between frames, so
    // the frame that shows it reads no page and shapes no text.
    bar->setValue(bar->value() + c.step * screen);
    table->viewport()->repaint();
    EXPECT_TRUE(table->preparing()) << c.step;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table->preparing(); }));
    const std::int64_t pages = fixture_->list->pagesFetched;
    const std::int64_t shaped = controller_.delegate()->rowView().textsLaidOut();
    bar->setValue(bar->value() + c.step * screen);
    table->viewport()->repaint();
    EXPECT_EQ(fixture_->list->pagesFetched, pages) << c.step;
    EXPECT_EQ(controller_.delegate()->rowView().textsLaidOut(), shaped) << c.step;
  }
}

// Rows draw on the list's colour, which the viewport fills under them and below the last row:
// after a long list scrolled to its end is cut to three rows, and after a switch to dark, no pixel
// of an earlier drawing or of the other appearance shows there.
TEST_F(ListViewControllerTest, TheAreaUnderAShortListIsTheListsColour) {
  show(200);
  auto* table = controller_.table();
  table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
  table->viewport()->repaint();
  fixture_->list->ids.resize(3);
  fixture_->change(true, {}, {});
  const auto plain = [&](const char* step) {
    QApplication::processEvents();
    // The picture has the screen's pixels: twice as many each way at scale 2.
    const QImage picture = table->viewport()->grab().toImage();
    const double ratio = picture.devicePixelRatio();
    const QRgb base = Theme::surfaceList().resolve().rgba();
    const int rowsEnd = static_cast<int>(std::ceil(3 * table->rowHeight() * ratio));
    const int margin = static_cast<int>(std::floor(4 * ratio));
    ASSERT_LT(rowsEnd, picture.height()) << step;
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        // Below the rows, and the left margin beside them, which no row draws on.
        if ((y >= rowsEnd || x < margin) && picture.pixel(x, y) != base) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << step;
  };
  plain("light");
  Theme::setAppearance(Appearance{.dark = true}, false);
  plain("dark");
}

TEST_F(ListViewControllerTest, RowsSpeakAsListItemsWhereTheyAreDrawn) {
  show(100'000);
  auto* table = controller_.table();
  controller_.moveCursor(80'000);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(table);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->childCount(), 100'000);
  const QRect frame = table->visualRect(controller_.itemModel()->index(80'000));
  QAccessibleInterface* row = list->childAt(table->viewport()->mapToGlobal(frame.center()).x(),
                                            table->viewport()->mapToGlobal(frame.center()).y());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::ListItem);
  EXPECT_EQ(row->text(QAccessible::Name),
            controller_.itemModel()->index(80'000).data(Qt::AccessibleTextRole).toString());
  EXPECT_EQ(row->rect(), QRect(table->viewport()->mapToGlobal(frame.topLeft()), frame.size()));
  EXPECT_TRUE(row->state().selected);
}

}  // namespace
}  // namespace velmorant::shell::list
