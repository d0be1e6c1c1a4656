// Merging waiting change reports and waiting for the views to catch up.
#include <gtest/gtest.h>

#include <thread>

#include "velmorant/store/views/views.hpp"

namespace velmorant::views {
namespace {

TEST(MergeChanges, UnitesSetsOrsMarksAndKeepsBackgroundOnlyWhenBothAre) {
  ChangeSummary earlier;
  earlier.threads = {1, 2};
  earlier.containers = {10};
  earlier.background = true;
  ChangeSummary later;
  later.threads = {2, 3};
  later.accounts = {7};
  later.label_accounts = {7};
  later.outbox = true;
  later.background = true;
  merge_changes(earlier, later);
  EXPECT_EQ(earlier.threads, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(earlier.containers, (std::set<std::int64_t>{10}));
  EXPECT_EQ(earlier.accounts, (std::set<std::int64_t>{7}));
  EXPECT_EQ(earlier.label_accounts, (std::set<std::int64_t>{7}));
  EXPECT_TRUE(earlier.outbox);
  EXPECT_FALSE(earlier.ai_work);
  EXPECT_TRUE(earlier.background);

  // An empty, interactive report changes nothing but the background mark.
  const ChangeSummary before = earlier;
  merge_changes(earlier, ChangeSummary{});
  ChangeSummary expected = before;
  expected.background = false;
  EXPECT_EQ(earlier, expected);
}

TEST(WaitGeneration, ReturnsAtOnceForReachedTargetsAndWhenTheLockIsPoisoned) {
  ViewProgress progress;
  progress.processed = 4;
  wait_generation(progress, 0);
  wait_generation(progress, 4);

  // A waiter already blocked leaves on its next wake once the lock is poisoned.
  std::thread waiter([&] { wait_generation(progress, 100); });
  {
    std::lock_guard<std::mutex> guard(progress.lock.raw());
    progress.lock.poison();
  }
  progress.advanced.notify_all();
  waiter.join();
  wait_generation(progress, 1000);  // poisoned before the call: no wait at all
}

TEST(WaitGeneration, WakesWhenTheCounterReachesTheTarget) {
  ViewProgress progress;
  std::thread waiter([&] { wait_generation(progress, 2); });
  for (int i = 0; i < 2; ++i) {
    {
      std::lock_guard<std::mutex> guard(progress.lock.raw());
      ++progress.processed;
    }
    progress.advanced.notify_all();
  }
  waiter.join();
  EXPECT_EQ(progress.processed, 2u);
}

}  // namespace
}  // namespace velmorant::views
