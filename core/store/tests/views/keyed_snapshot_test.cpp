#include "velmorant/store/views/keyed_snapshot.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(KeyedSnapshot, FindsPositionsByKeyThenIdDescending) {
  const KeyedSnapshot snap(4, {{30, 7}, {30, 5}, {10, 9}, {10, 2}});
  EXPECT_EQ(snap.generation, 4u);
  struct Case {
    std::int64_t thread;
    std::optional<std::size_t> position;
  };
  const Case cases[] = {{7, 0}, {5, 1}, {9, 2}, {2, 3}, {8, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    EXPECT_EQ(snap.position_of(c.thread), c.position);
  }
}

TEST(KeyedSnapshot, EmptyAndInconsistentSnapshotsFindNothing) {
  const KeyedSnapshot empty;
  EXPECT_EQ(empty.position_of(1), std::nullopt);
  // A thread listed twice is indexed at its later key; the earlier row is not reported.
  const KeyedSnapshot twice(1, {{50, 3}, {20, 3}});
  EXPECT_EQ(twice.index.at(3), 20);
  EXPECT_EQ(twice.position_of(3), 1u);
}

}  // namespace
}  // namespace velmorant
