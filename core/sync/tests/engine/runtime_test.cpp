#include "velmorant/sync/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/all_at_once.hpp"

namespace velmorant::engine {
namespace {

using namespace std::chrono_literals;

// Calls that answer in the reverse order of the calls, each waiting for the one after it to end
// (gone one by one, the first would wait in vain): every call starts before the first one ends,
// and the values still come back in call order.
TEST(AllAtOnce, StartsEveryCallBeforeAnyEndsAndGivesTheValuesInCallOrder) {
  auto rt = *Runtime::start();
  std::function<Awaitable<std::vector<std::string>>()> task = []() -> Awaitable<std::vector<std::string>> {
    auto events = std::make_shared<std::vector<std::string>>();
    auto ended = std::make_shared<std::vector<bool>>(4, false);
    (*ended)[3] = true;
    std::vector<std::function<Awaitable<int>()>> calls;
    for (int i = 0; i < 3; ++i) {
      calls.push_back([events, ended, i]() -> Awaitable<int> {
        events->push_back("start " + std::to_string(i));
        for (int tries = 0; !(*ended)[i + 1] && tries < 5000; ++tries) co_await sleep_for(1ms);
        events->push_back("end " + std::to_string(i));
        (*ended)[i] = true;
        co_return i * 10;
      });
    }
    auto values = co_await all_at_once(std::move(calls));
    std::vector<std::string> out = *events;
    for (int v : values) out.push_back(std::to_string(v));
    co_return out;
  };
  const std::vector<std::string> expected{"start 0", "start 1", "start 2", "end 2", "end 1",
                                          "end 0",   "0",       "10",      "20"};
  EXPECT_EQ(block_on(*rt, std::move(task)), std::optional(expected));
}

// A call that throws: the others still run to their end before the exception reaches the caller.
TEST(AllAtOnce, AnExceptionOfOneCallReachesTheCallerAfterTheOthersEnded) {
  auto rt = *Runtime::start();
  auto ended = std::make_shared<std::atomic<int>>(0);
  std::function<Awaitable<std::string>()> task = [ended]() -> Awaitable<std::string> {
    std::vector<std::function<Awaitable<int>()>> calls;
    calls.push_back([]() -> Awaitable<int> {
      throw std::runtime_error("refused");
      co_return 0;
    });
    calls.push_back([ended]() -> Awaitable<int> {
      co_await sleep_for(20ms);
      ++*ended;
      co_return 1;
    });
    try {
      co_await all_at_once(std::move(calls));
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what()) + " after " + std::to_string(ended->load());
    }
    co_return "no exception";
  };
  EXPECT_EQ(block_on(*rt, std::move(task)), std::optional<std::string>("refused after 1"));
}

TEST(AllAtOnce, NoCallsGiveNoValues) {
  auto rt = *Runtime::start();
  std::function<Awaitable<std::size_t>()> task = []() -> Awaitable<std::size_t> {
    auto values = co_await all_at_once(std::vector<std::function<Awaitable<int>()>>{});
    co_return values.size();
  };
  EXPECT_EQ(block_on(*rt, std::move(task)), std::optional<std::size_t>(0));
}

TEST(RuntimeBlockOn, GivesTheTasksValueAfterItRanOnTheRuntime) {
  auto rt = *Runtime::start();
  EXPECT_FALSE(rt->owns_current_thread());
  std::function<Awaitable<int>()> task = [&]() -> Awaitable<int> {
    co_await sleep_for(5ms);
    co_return rt->owns_current_thread() ? 42 : -1;
  };
  EXPECT_EQ(block_on(*rt, std::move(task)), std::optional<int>(42));
}

TEST(RuntimeBlockOn, ATaskThatThrowsGivesNone) {
  auto rt = *Runtime::start();
  std::function<Awaitable<int>()> task = []() -> Awaitable<int> {
    throw std::runtime_error("lost");
    co_return 1;
  };
  EXPECT_EQ(block_on(*rt, std::move(task)), std::nullopt);
}

TEST(RuntimeBlockOn, ARuntimeThreadIsRefusedAtOnce) {
  auto rt = *Runtime::start();
  std::function<Awaitable<bool>()> outer = [&]() -> Awaitable<bool> {
    std::function<Awaitable<int>()> inner = []() -> Awaitable<int> { co_return 1; };
    co_return !block_on(*rt, std::move(inner)).has_value();
  };
  EXPECT_EQ(block_on(*rt, std::move(outer)), std::optional<bool>(true));
}

TEST(RuntimeBlockOn, AStoppedRuntimeOrOneStoppingUnderTheTaskGivesNoneAndNeverHangs) {
  auto rt = *Runtime::start();
  std::atomic<bool> waiting{false};
  std::function<Awaitable<int>()> stuck = [&]() -> Awaitable<int> {
    waiting = true;
    co_await sleep_for(1h);
    co_return 1;
  };
  auto blocked = std::async(std::launch::async, [&] { return block_on(*rt, std::move(stuck)); });
  while (!waiting.load()) std::this_thread::sleep_for(1ms);
  rt->shutdown();
  ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), std::nullopt);

  std::function<Awaitable<int>()> late = []() -> Awaitable<int> { co_return 1; };
  EXPECT_EQ(block_on(*rt, std::move(late)), std::nullopt);
}

}  // namespace
}  // namespace velmorant::engine
