// Asynchronous operations: results given once, the latest waker woken from the finishing thread,
// dropped completers, chained results, and the block-on executor.
#include "velmorant/ai/operation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "velmorant/ai/null_runtime.hpp"

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// Counts its wakes and remembers the thread of the last one.
struct WakeLog {
  std::atomic<int> wakes{0};
  std::atomic<std::thread::id> by{};
  Waker waker() {
    return Waker([this] {
      by = std::this_thread::get_id();
      ++wakes;
    });
  }
};

TEST(Operation, AFinishedOperationGivesItsResultOnceWithoutWaking) {
  Operation<std::string> op(std::string("done"));
  WakeLog log;
  EXPECT_EQ(op.poll(log.waker()), std::optional<std::string>("done"));
  EXPECT_EQ(op.poll(log.waker()), std::nullopt);
  EXPECT_EQ(log.wakes, 0);

  // An unconfigured runtime's calls are finished at their first poll.
  auto call = null_runtime()->generate({});
  auto r = call.poll(log.waker());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error(), AiError::not_configured("no model available"));
}

TEST(Operation, TheFinishingThreadWakesTheLatestWakerOnce) {
  auto [op, done] = Operation<int>::pending(-1);
  WakeLog first, latest;
  EXPECT_EQ(op.poll(first.waker()), std::nullopt);
  EXPECT_EQ(op.poll(latest.waker()), std::nullopt);
  std::thread::id finisher;
  std::thread t([&, done = done] {
    finisher = std::this_thread::get_id();
    done.complete(7);
    done.complete(8);  // the first answer counts
  });
  t.join();
  EXPECT_EQ(first.wakes, 0);
  EXPECT_EQ(latest.wakes, 1);
  EXPECT_EQ(latest.by.load(), finisher);
  EXPECT_EQ(op.poll(latest.waker()), std::optional<int>(7));
  EXPECT_EQ(op.poll(latest.waker()), std::nullopt);
  EXPECT_EQ(latest.wakes, 1);
}

TEST(Operation, AnsweredBeforeTheFirstPollAndDroppedUnanswered) {
  WakeLog log;
  {
    auto [op, done] = Operation<int>::pending(-1);
    done.complete(3);
    EXPECT_EQ(op.poll(log.waker()), std::optional<int>(3));
  }
  {
    auto [op, done] = Operation<int>::pending(-1);
    EXPECT_EQ(op.poll(log.waker()), std::nullopt);
    auto copy = done;
    { auto gone = std::move(done); }
    EXPECT_EQ(log.wakes, 0);  // a copy still holds it
    { auto gone = std::move(copy); }
    EXPECT_EQ(log.wakes, 1);
    EXPECT_EQ(op.poll(log.waker()), std::optional<int>(-1));
  }
  // A dropped model call fails rather than leaving its caller waiting.
  auto [call, done] = pending_call<GenOutcome>();
  { auto gone = std::move(done); }
  auto r = call.poll(Waker{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error(), AiError::failed("the request was dropped unanswered"));
}

TEST(Operation, ThenAppliesItsStepToTheResultOnTheFinishingPoll) {
  auto [op, done] = Operation<int>::pending(-1);
  int steps = 0;
  auto doubled = std::move(op).then([&steps](int v) {
    ++steps;
    return std::to_string(v * 2);
  });
  WakeLog log;
  EXPECT_EQ(doubled.poll(log.waker()), std::nullopt);
  EXPECT_EQ(steps, 0);
  done.complete(21);
  EXPECT_EQ(log.wakes, 1);
  EXPECT_EQ(doubled.poll(log.waker()), std::optional<std::string>("42"));
  EXPECT_EQ(doubled.poll(log.waker()), std::nullopt);
  EXPECT_EQ(steps, 1);
}

TEST(Operation, BlockOnParksUntilAnotherThreadAnswers) {
  for (auto delay : {0ms, 1ms, 20ms}) {
    SCOPED_TRACE(delay.count());
    auto [op, done] = Operation<int>::pending(-1);
    std::jthread answer([done = done, delay] {
      std::this_thread::sleep_for(delay);
      done.complete(5);
    });
    EXPECT_EQ(block_on(std::move(op)), 5);
  }
  // Finished at once: no waiting at all.
  EXPECT_EQ(block_on(Operation<int>(9)), 9);
}

}  // namespace
}  // namespace velmorant
