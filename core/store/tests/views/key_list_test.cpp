/*
 * Runs the same random inserts and erases on a KeyList and on a sorted vector and requires equal
 * positions, sizes and contents throughout. Afterwards it checks slices, single rows and a list
 * emptied row by row.
 */
#include "velmorant/store/views/key_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace velmorant {
namespace {

// Small blocks, so that splits and emptied blocks happen within a few hundred rows; a plain
// sorted vector is the model.
TEST(KeyList, AgreesWithASortedVectorThroughRandomInsertsAndErases) {
  // The fixed seed repeats the same run each time, so a failing step number can be reproduced.
  std::mt19937 rng(20261216);
  std::vector<SnapshotRow> model;
  // Forty rows share thirty possible keys, so some keys must repeat and the ids have to settle
  // their order.
  for (int i = 0; i < 40; ++i) model.push_back({static_cast<std::int64_t>(rng() % 30), i});
  std::sort(model.begin(), model.end(), comes_before);
  KeyList list(model, 4);
  // New ids start above the seeded 0 to 39, so no two rows are equal and each insert has exactly
  // one right position.
  std::int64_t next_id = 1000;
  for (int step = 0; step < 3000; ++step) {
    // Three inserts to two erases on average make the list grow; an empty model must insert, as
    // the erase branch takes a remainder by its size.
    if (model.empty() || rng() % 5 < 3) {
      const SnapshotRow row{static_cast<std::int64_t>(rng() % 30), next_id++};
      const auto at = std::lower_bound(model.begin(), model.end(), row, comes_before);
      const auto expected = static_cast<std::size_t>(at - model.begin());
      model.insert(at, row);
      ASSERT_EQ(list.insert(row), expected) << "step " << step;
    } else {
      const std::size_t pos = rng() % model.size();
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
      list.erase(pos);
    }
    ASSERT_EQ(list.size(), model.size()) << "step " << step;
    if (step % 50 == 0 || model.size() < 3) {
      ASSERT_EQ(list.all(), model) << "step " << step;
      // Keys lie between 0 and 29, so -1 must count every row and 30 none.
      for (std::int64_t key : {-1, 0, 7, 15, 29, 30}) {
        const auto expected = std::partition_point(model.begin(), model.end(),
                                                   [&](const SnapshotRow& r) { return r.key >= key; }) -
                              model.begin();
        ASSERT_EQ(list.count_at_or_after(key), static_cast<std::size_t>(expected)) << "key " << key;
      }
    }
  }
  ASSERT_EQ(list.all(), model);
  const std::size_t mid = model.size() / 2;
  EXPECT_EQ(list.slice(mid, mid + 5), std::vector<SnapshotRow>(model.begin() + static_cast<std::ptrdiff_t>(mid),
                                                               model.begin() + static_cast<std::ptrdiff_t>(mid + 5)));
  EXPECT_TRUE(list.slice(mid, mid).empty());
  // An end past the list is cut off at its size, leaving just the last row.
  EXPECT_EQ(list.slice(model.size() - 1, model.size() + 10).size(), 1u);
  for (std::size_t p = 0; p < model.size(); ++p) ASSERT_EQ(list[p], model[p]);
  while (!list.empty()) list.erase(0);
  // A list emptied by erasing must still answer searches and take a new first row.
  EXPECT_EQ(list.lower_bound({5, 5}), 0u);
  EXPECT_EQ(list.insert({5, 5}), 0u);
}

}  // namespace
}  // namespace velmorant
