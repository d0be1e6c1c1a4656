#include "velmorant/store/views/view_snapshot.hpp"

#include <gtest/gtest.h>

namespace velmorant::views {
namespace {

TEST(ViewSnapshot, IndexesEveryIdAtItsLastPositionAndKeepsTheTotal) {
  const Snapshot empty(4, {}, 9);
  EXPECT_TRUE(empty.ids.empty());
  EXPECT_TRUE(empty.index.empty());
  EXPECT_EQ(empty.generation, 4u);
  EXPECT_EQ(empty.total, 9u);

  const Snapshot s(2, {7, 3, 7}, 1);
  EXPECT_EQ(s.ids, (std::vector<std::int64_t>{7, 3, 7}));
  EXPECT_EQ(s.index.size(), 2u);
  EXPECT_EQ(s.index.at(7), 2u);
  EXPECT_EQ(s.index.at(3), 1u);
  EXPECT_EQ(s.total, 1u);  // held apart from the number of ids
}

}  // namespace
}  // namespace velmorant::views
