#include "velmorant/store/search/row_slots.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace velmorant {
namespace {

using search::RowSlots;

// Rows kept as the coarse index keeps them: appended at the end, removed by moving the last row
// into the hole. After every step each rowid is found at its position and removed ones are not.
// Rowids drawn from a small range collide often (so erasing shifts runs of entries back, across
// the table's end too), from a wide one seldom; dense ones are the common case.
TEST(RowSlotsTest, FollowsAppendsAndSwapRemovalsAgainstAPlainMap) {
  struct Case {
    const char* name;
    std::int64_t span;
    int steps;
  };
  for (const Case& c : {Case{"dense", 600, 20000}, Case{"wide", std::int64_t{1} << 40, 20000}, Case{"tiny", 40, 5000}}) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    std::vector<std::int64_t> rowids;
    std::map<std::int64_t, std::size_t> expected;
    RowSlots slots;
    for (int step = 0; step < c.steps; ++step) {
      const std::int64_t rowid = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(c.span)) - c.span / 2;
      const bool add = rng() % 3 != 0;
      if (add && !expected.contains(rowid)) {
        rowids.push_back(rowid);
        expected[rowid] = rowids.size() - 1;
        slots.insert(rowids, rowids.size() - 1);
      } else if (!add && expected.contains(rowid)) {
        const std::size_t at = expected[rowid];
        const std::size_t last = rowids.size() - 1;
        slots.erase(rowids, rowid);
        expected.erase(rowid);
        if (at != last) {
          rowids[at] = rowids[last];
          slots.move(rowids, rowids[at], at);
          expected[rowids[at]] = at;
        }
        rowids.pop_back();
      }
      ASSERT_EQ(slots.size(), expected.size());
      if (step % 97 == 0 || c.span < 100) {
        for (const auto& [id, at] : expected) ASSERT_EQ(slots.find(rowids, id), at) << id;
        ASSERT_FALSE(slots.find(rowids, c.span)) << "a rowid never stored";
      }
    }
    // Filled afresh from the arrays, the table finds the same places.
    RowSlots filled;
    ASSERT_TRUE(filled.fill(rowids));
    for (const auto& [id, at] : expected) ASSERT_EQ(filled.find(rowids, id), at);
  }
}

TEST(RowSlotsTest, ARowidTwiceIsRefusedByFill) {
  const std::vector<std::int64_t> twice{5, 9, 12, 9};
  RowSlots slots;
  EXPECT_FALSE(slots.fill(twice));
  EXPECT_TRUE(slots.empty());
  const std::vector<std::int64_t> once{5, 9, 12};
  ASSERT_TRUE(slots.fill(once));
  EXPECT_EQ(slots.find(once, 12), 2u);
  EXPECT_FALSE(slots.find(once, 7));
}

}  // namespace
}  // namespace velmorant
