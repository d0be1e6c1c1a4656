#include "velmorant/store/foundation/thread_name.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace velmorant {
namespace {

// The calling thread's policy as the kernel has it (on Linux, pid 0 is the calling thread).
int policy_here() { return sched_getscheduler(0); }

TEST(ThreadPriority, OnlyTheCallingThreadIsLeftToIdleTime) {
  const int before = policy_here();
  int inside = -1;
  std::thread background([&] {
    detail::run_current_thread_at_idle_priority();
    inside = policy_here();
  });
  background.join();
  EXPECT_EQ(inside, SCHED_IDLE);
  // The process's other threads (the window's among them) keep theirs.
  EXPECT_EQ(policy_here(), before);
  EXPECT_NE(before, SCHED_IDLE);
}

}  // namespace
}  // namespace velmorant
