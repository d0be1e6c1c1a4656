/*
 * Checks that VL_ALWAYS and VL_NEVER evaluate their condition once and return its value, that
 * VL_ASSERT evaluates only in debug builds, and that a broken check ends a debug build.
 */
#include "velmorant/store/foundation/check.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(Check, DefensiveConditionsKeepTheirValueWhenTheyHold) {
  int evaluated = 0;
  auto counted = [&](bool v) {
    ++evaluated;
    return v;
  };
  EXPECT_TRUE(VL_ALWAYS(counted(true)));
  EXPECT_FALSE(VL_NEVER(counted(false)));
  EXPECT_EQ(evaluated, 2);  // each condition is evaluated once
  VL_ASSERT(counted(true));
#ifndef NDEBUG
  EXPECT_EQ(evaluated, 3);
#else
  EXPECT_EQ(evaluated, 2);  // not evaluated outside debug builds
#endif
}

#ifndef NDEBUG
TEST(CheckDeathTest, ABrokenInvariantStopsADebugBuildWithTheExpression) {
  // Threadsafe style runs the test binary again for each death check instead of continuing in a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int two = 2;
  EXPECT_DEATH(VL_ASSERT(two == 3), "invariant failed: two == 3");
  EXPECT_DEATH((void)VL_ALWAYS(two < 0), "invariant failed: two < 0");
  EXPECT_DEATH((void)VL_NEVER(two > 0), "invariant failed: two > 0");
}
#endif

}  // namespace
}  // namespace velmorant
