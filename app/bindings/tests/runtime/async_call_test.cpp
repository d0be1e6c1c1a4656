/*
 * Drives futures of the fake core with driveFuture and checks both the outcome the caller gets and
 * what became of the future: polls, continuation calls, completion and freeing. The tests play the
 * core's part with makeFuture, wake and finish, and read the outcome through wait or onComplete. A
 * wake leads to another poll, a finish lets the call complete and free the future, and cancelling
 * or dropping a pending call frees it without completing it. Pending continuations are counted
 * outside any one call, so the fixture waits for them to drain before the next test resets the
 * core.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "support/fake_core.hpp"
#include "support/test_error.hpp"
#include "velmorant/bindings/runtime/async_call.hpp"

namespace velmorant::bindings {
namespace {

using namespace std::chrono_literals;
using testing::fakeCore;
using testing::TestError;
using Raw = std::vector<std::uint8_t>;
using StringCall = AsyncCall<std::string, TestError>;

class AsyncCalls : public ::testing::Test {
 protected:
  void SetUp() override { fakeCore().reset(); }
  void TearDown() override {
    // Drained: every continuation came back and every buffer was released.
    for (int i = 0; i < 200 && FutureDriver::pendingContinuations() != 0; ++i) {
      // A continuation may still be on its way when the test body ends, so the count gets about a
      // second (200 times 5 ms) to reach zero.
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(FutureDriver::pendingContinuations(), 0u);
    EXPECT_EQ(fakeCore().live(), 0u);
  }
};

TEST_F(AsyncCalls, AFutureReadyAtTheFirstPollIsPolledOnceCompletedAndFreed) {
  auto future = fakeCore().makeFuture(0);
  // Finished before the call exists, so the first poll already finds the result and no wake is
  // needed.
  fakeCore().finish(future, 0, {'o', 'k'});
  auto call = driveFuture<std::string, TestError>(future, FutureKind::buffer);
  EXPECT_EQ(*call.wait(), "ok");
  auto seen = fakeCore().future(future);
  EXPECT_EQ(seen.polls, 1);
  EXPECT_EQ(seen.continuationCalls, 1);
  EXPECT_TRUE(seen.completed);
  EXPECT_TRUE(seen.freed);
}

TEST_F(AsyncCalls, EachWakePollsAgainUntilTheResultIsReady) {
  auto future = fakeCore().makeFuture(0);
  fakeCore().wake(future);  // woken before any continuation was stored
  auto call = driveFuture<std::string, TestError>(future, FutureKind::buffer);
  // The driver may poll from another thread, so the test watches the counter for a limited time
  // instead of expecting the second poll at once.
  for (int i = 0; i < 100 && fakeCore().future(future).polls < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(call.isReady());
  fakeCore().wake(future);  // wakes the stored continuation
  for (int i = 0; i < 100 && fakeCore().future(future).polls < 3; ++i) std::this_thread::sleep_for(1ms);
  fakeCore().finish(future, 0, {'d', 'o', 'n', 'e'});
  EXPECT_EQ(*call.wait(), "done");
  auto seen = fakeCore().future(future);
  // The early wake answers poll one, the second wake answers poll two, and finish answers poll
  // three: three polls, each with one continuation call.
  EXPECT_EQ(seen.polls, 3);
  EXPECT_EQ(seen.continuationCalls, 3);
}

TEST_F(AsyncCalls, FailuresOfTheCompletionStillFreeTheFuture) {
  struct Case {
    const char* name;
    std::int8_t code;
    Raw error;
    Error<TestError> expected;
  };
  // The declared error is encoded as its case number, here 1 for NotFound, while a core failure
  // carries bare message text with no count in front.
  const Case cases[] = {
      {"declared error", 1, {0, 0, 0, 1}, TestError{TestError::NotFound{}}},
      {"core failure", 2, {'b', 'a', 'd'}, BindingError::corePanic("bad")},
      {"cancelled by the core", 3, {}, BindingError::cancelled()},
  };
  for (const auto& c : cases) {
    auto future = fakeCore().makeFuture(0);
    fakeCore().finish(future, c.code, {}, c.error);
    auto call = driveFuture<std::string, TestError>(future, FutureKind::buffer);
    ASSERT_FALSE(call.wait().has_value()) << c.name;
    // Waiting again is allowed and gives the same outcome, as the call keeps it.
    EXPECT_EQ(call.wait().error(), c.expected) << c.name;
    EXPECT_TRUE(fakeCore().future(future).freed) << c.name;
  }
}

TEST_F(AsyncCalls, CancellingAPendingCallFreesTheFutureAndReportsCancellation) {
  auto future = fakeCore().makeFuture(0);
  auto call = driveFuture<std::string, TestError>(future, FutureKind::buffer);
  call.cancel();
  // The call is ready as soon as cancel returns, although the core never finished the future.
  ASSERT_TRUE(call.isReady());
  EXPECT_EQ(call.wait().error(), Error<TestError>(BindingError::cancelled()));
  auto seen = fakeCore().future(future);
  EXPECT_TRUE(seen.freed);
  EXPECT_FALSE(seen.completed) << "a freed future is never completed";
  call.cancel();  // a second cancel changes nothing
}

TEST_F(AsyncCalls, DroppingTheCallBeforeItsResultCancelsTheCoreWork) {
  auto future = fakeCore().makeFuture(0);
  // Lives outside the block below because the callback refers to it and runs as the call is
  // dropped, or later.
  std::promise<Error<TestError>> told;
  {
    auto call = driveFuture<std::string, TestError>(future, FutureKind::buffer);
    call.onComplete([&](const StringCall::Outcome& outcome) { told.set_value(outcome.error()); });
  }
  EXPECT_TRUE(fakeCore().future(future).freed);
  EXPECT_EQ(told.get_future().get(), Error<TestError>(BindingError::cancelled()));
  fakeCore().finish(future, 0, {'l', 'a', 't', 'e'});  // the core finishing late changes nothing
  EXPECT_FALSE(fakeCore().future(future).completed);
}

TEST_F(AsyncCalls, TheCompletionCallbackRunsOnceWhetherGivenBeforeOrAfterTheResult) {
  auto future = fakeCore().makeFuture(0);
  auto call = driveFuture<std::string, TestError>(future, FutureKind::buffer);
  // Atomic because the callback may run on a thread other than the test's.
  std::atomic<int> calls = 0;
  std::promise<std::string> got;
  call.onComplete([&](const StringCall::Outcome& outcome) {
    ++calls;
    got.set_value(*outcome);
  });
  fakeCore().finish(future, 0, {'x'});
  EXPECT_EQ(got.get_future().get(), "x");
  int later = 0;
  // With the result already there, the callback runs before onComplete returns, which is why a
  // plain int can be read on the next line.
  call.onComplete([&](const StringCall::Outcome& outcome) { later += outcome.has_value(); });
  EXPECT_EQ(later, 1);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(AsyncCalls, HandleAndVoidFuturesUseTheirOwnExports) {
  // The number given to makeFuture goes with the kind of result: 0 for a buffer, 1 for a handle, 2
  // for nothing. It pairs with the FutureKind passed to the driver.
  auto handleFuture = fakeCore().makeFuture(1);
  fakeCore().finish(handleFuture, 0, {}, {}, 0x4000);
  auto handleCall = driveFuture<std::uint64_t, TestError>(handleFuture, FutureKind::handle);
  EXPECT_EQ(*handleCall.wait(), 0x4000u);

  auto voidFuture = fakeCore().makeFuture(2);
  auto voidCall = driveFuture<void, TestError>(voidFuture, FutureKind::none);
  // Running out of time only reports false. The call stays pending and can still succeed below.
  EXPECT_FALSE(voidCall.waitFor(10ms));
  fakeCore().finish(voidFuture, 0, {});
  EXPECT_TRUE(voidCall.wait().has_value());
}

TEST_F(AsyncCalls, ManyCallsFinishingFromOtherThreadsEachGetTheirOwnResult) {
  std::vector<std::uint64_t> futures;
  std::vector<StringCall> calls;
  for (int i = 0; i < 64; ++i) {
    futures.push_back(fakeCore().makeFuture(0));
    // The vector relocates earlier calls as it grows, so a call must still get its result after
    // being moved.
    calls.push_back(driveFuture<std::string, TestError>(futures.back(), FutureKind::buffer));
  }
  {
    // The threads are joined at the end of this block, so every future is finished before the
    // results are read.
    std::vector<std::jthread> finishers;
    for (int t = 0; t < 4; ++t) {
      finishers.emplace_back([&, t] {
        // Each thread takes every fourth index, for example 1, 5, 9 up to 61 for thread 1, so no
        // future is finished twice.
        for (int i = t; i < 64; i += 4) {
          fakeCore().wake(futures[i]);
          // Lengths run from 0 to 6, so neighbouring calls expect different texts and a mixed-up
          // result shows; call 7 expects an empty one.
          fakeCore().finish(futures[i], 0, Raw(static_cast<std::size_t>(i % 7), 'a'));
        }
      });
    }
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(*calls[i].wait(), std::string(i % 7, 'a')) << i;
}

}  // namespace
}  // namespace velmorant::bindings
