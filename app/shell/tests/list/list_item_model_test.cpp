// The item model over the list: counts without reading rows, passes small changes on row by row
// and larger ones as resets, and keeps Qt's item-model rules throughout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <numeric>

#include "list/support/fake_list.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/list_item_model.hpp"

namespace velmorant::shell::list {
namespace {

using testing::ListFixture;

TEST(ListItemModel, CountsWithoutReadingRows) {
  shell::testing::ThemeScope theme;
  ListFixture fixture(100'000);
  const std::int64_t afterCreate = fixture.list->pagesFetched;
  ListItemModel items;
  QAbstractItemModelTester tester(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
  items.setSource(fixture.model);
  EXPECT_EQ(items.rowCount(), 100'000);
  EXPECT_EQ(items.flags(items.index(50'000)) & Qt::ItemIsDragEnabled, Qt::ItemIsDragEnabled);
  EXPECT_EQ(fixture.list->pagesFetched, afterCreate);
  EXPECT_EQ(items.data(items.index(50'000), Qt::DisplayRole).toString(), "Subject of thread 51000");
  EXPECT_EQ(fixture.list->pagesFetched, afterCreate + 1);
}

TEST(ListItemModel, SmallChangesGoRowByRowLargerOnesReset) {
  shell::testing::ThemeScope theme;
  struct Case {
    const char* label;
    int removed;
    int inserted;
    bool reset;
    bool rowByRow;
  };
  const Case cases[] = {
      {"64 together", 32, 32, false, true},
      {"65 together", 33, 32, false, false},
      {"a reset with small lists", 1, 1, true, false},
      {"insertions only", 0, 10, false, true},
  };
  for (const Case& c : cases) {
    ListFixture fixture(1'000);
    ListItemModel items;
    items.setSource(fixture.model);
    QSignalSpy resets(&items, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&items, &QAbstractItemModel::rowsRemoved);
    QSignalSpy insertions(&items, &QAbstractItemModel::rowsInserted);
    bool viaRows = false;
    fixture.model->onChange = [&](const bindings::ViewChange& change) { viaRows = items.applyChange(change); };
    // Remove every other row from 10 on, insert new threads at every third index from 5 on.
    std::vector<std::uint32_t> removed;
    for (int i = 0; i < c.removed; ++i) removed.push_back(static_cast<std::uint32_t>(10 + 2 * i));
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) fixture.list->ids.erase(fixture.list->ids.begin() + *it);
    std::vector<std::uint32_t> inserted;
    for (int i = 0; i < c.inserted; ++i) {
      const auto at = static_cast<std::uint32_t>(5 + 3 * i);
      inserted.push_back(at);
      fixture.list->ids.insert(fixture.list->ids.begin() + at, 900'000 + i);
    }
    fixture.change(c.reset, removed, inserted, {0});
    EXPECT_EQ(viaRows, c.rowByRow) << c.label;
    EXPECT_EQ(items.rowCount(), static_cast<int>(fixture.list->ids.size())) << c.label;
    EXPECT_EQ(resets.size(), c.rowByRow ? 0 : 1) << c.label;
    if (c.rowByRow) {
      // Removals of single rows (every other index), insertions of single rows.
      EXPECT_EQ(removals.size(), c.removed) << c.label;
      EXPECT_EQ(insertions.size(), c.inserted) << c.label;
    }
    for (int i = 0; i < items.rowCount(); i += 97) {
      EXPECT_EQ(items.rowAt(i)->threadId, fixture.list->ids[static_cast<std::size_t>(i)]) << c.label << " row " << i;
    }
  }
}

TEST(ListItemModel, RunsOfRowsAreOneStepAndBadListsReload) {
  shell::testing::ThemeScope theme;
  ListFixture fixture(200);
  ListItemModel items;
  items.setSource(fixture.model);
  QSignalSpy removals(&items, &QAbstractItemModel::rowsRemoved);
  QSignalSpy resets(&items, &QAbstractItemModel::modelReset);
  fixture.model->onChange = [&](const bindings::ViewChange& change) { (void)items.applyChange(change); };
  fixture.list->ids.erase(fixture.list->ids.begin() + 20, fixture.list->ids.begin() + 30);
  std::vector<std::uint32_t> removed(10);
  std::iota(removed.begin(), removed.end(), 20u);
  fixture.change(false, removed, {});
  EXPECT_EQ(removals.size(), 1);
  EXPECT_EQ(items.rowCount(), 190);

  // Lists that do not add up to the new total reload instead of showing wrong rows.
  fixture.change(false, {}, {5});
  EXPECT_EQ(resets.size(), 1);
  EXPECT_EQ(items.rowCount(), 190);
}

}  // namespace
}  // namespace velmorant::shell::list
