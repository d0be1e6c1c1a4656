/*
 * Checks that block_on hands a task's result back to the calling thread, and gives an empty
 * optional when the task throws, when the caller is itself a runtime thread, or when the runtime
 * stops before or during the task.
 */
#include "velmorant/sync/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmorant::engine {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeBlockOn, GivesTheTasksValueAfterItRanOnTheRuntime) {
  auto rt = *Runtime::start();
  EXPECT_FALSE(rt->owns_current_thread());
  std::function<Awaitable<int>()> task = [&]() -> Awaitable<int> {
    co_await sleep_for(5ms);
    // Read after the sleep, so it checks the thread the task resumed on; -1 would mean a thread
    // outside the runtime.
    co_return rt->owns_current_thread() ? 42 : -1;
  };
  EXPECT_EQ(block_on(*rt, std::move(task)), std::optional<int>(42));
}

TEST(RuntimeBlockOn, ATaskThatThrowsGivesNone) {
  auto rt = *Runtime::start();
  std::function<Awaitable<int>()> task = []() -> Awaitable<int> {
    throw std::runtime_error("lost");
    // Never reached, but it makes the lambda a coroutine: without it the throw would leave the
    // plain call, before any Awaitable existed.
    co_return 1;
  };
  EXPECT_EQ(block_on(*rt, std::move(task)), std::nullopt);
}

TEST(RuntimeBlockOn, ARuntimeThreadIsRefusedAtOnce) {
  auto rt = *Runtime::start();
  std::function<Awaitable<bool>()> outer = [&]() -> Awaitable<bool> {
    std::function<Awaitable<int>()> inner = []() -> Awaitable<int> { co_return 1; };
    // The inner task would give 1, so an empty result means it was refused.
    co_return !block_on(*rt, std::move(inner)).has_value();
  };
  EXPECT_EQ(block_on(*rt, std::move(outer)), std::optional<bool>(true));
}

TEST(RuntimeBlockOn, AStoppedRuntimeOrOneStoppingUnderTheTaskGivesNoneAndNeverHangs) {
  auto rt = *Runtime::start();
  std::atomic<bool> waiting{false};
  std::function<Awaitable<int>()> stuck = [&]() -> Awaitable<int> {
    // Set from inside the task, so that shutdown meets a task already under way and not one yet to
    // start.
    waiting = true;
    co_await sleep_for(1h);
    co_return 1;
  };
  auto blocked = std::async(std::launch::async, [&] { return block_on(*rt, std::move(stuck)); });
  while (!waiting.load()) std::this_thread::sleep_for(1ms);
  rt->shutdown();
  // Far shorter than the task's one-hour sleep, so being ready shows that shutdown ended the wait.
  ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), std::nullopt);

  std::function<Awaitable<int>()> late = []() -> Awaitable<int> { co_return 1; };
  EXPECT_EQ(block_on(*rt, std::move(late)), std::nullopt);
}

}  // namespace
}  // namespace velmorant::engine
