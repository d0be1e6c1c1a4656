// Polled futures: ready at first poll, wakes before and after the continuation is stored, two
// polls, early completion, release while pending, failures of the work.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "abi/futures.hpp"
#include "abi/runtime_exports.h"

namespace velmorant::abi {
namespace {

struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::int8_t>> list;
};
Calls& calls() {
  static Calls c;
  return c;
}
void record(std::uint64_t data, std::int8_t value) {
  std::lock_guard lock(calls().mutex);
  calls().list.emplace_back(data, value);
}
std::vector<std::pair<std::uint64_t, std::int8_t>> take_calls() {
  std::lock_guard lock(calls().mutex);
  return std::exchange(calls().list, {});
}
using CallList = std::vector<std::pair<std::uint64_t, std::int8_t>>;

std::string text_of_status(CallStatus& status) {
  OwnedBuffer owned(std::exchange(status.error_buf, kZeroBuffer));
  return text_of(owned.get());
}

// A work that waits until its completer answers; `dropped` counts how often it was dropped.
struct Probe {
  int dropped = 0;
  int polls = 0;
  bool wake_during_poll = false;
};
class ProbeSource final : public operation_detail::Source<FutureOutcome> {
 public:
  ProbeSource(Probe& probe, Operation<FutureOutcome> inner) : probe_(probe), inner_(std::move(inner)) {}
  ~ProbeSource() override { ++probe_.dropped; }
  std::optional<FutureOutcome> poll(const Waker& waker) override {
    ++probe_.polls;
    auto out = inner_.poll(waker);
    if (!out && probe_.wake_during_poll) waker.wake();
    return out;
  }

 private:
  Probe& probe_;
  Operation<FutureOutcome> inner_;
};

struct Pending {
  std::uint64_t handle;
  Completer<FutureOutcome> completer;
};
Pending pending_future(Probe& probe, FutureKind kind = FutureKind::Buffer) {
  auto [operation, completer] = Operation<FutureOutcome>::pending(FutureOutcome::failed(unexpected_failure("dropped")));
  auto work = Operation<FutureOutcome>::from_source(std::make_unique<ProbeSource>(probe, std::move(operation)));
  return {make_future(kind, std::move(work)), completer};
}

TEST(Futures, ReadyAtFirstPollCallsTheContinuationBeforeReturning) {
  take_calls();
  const std::uint64_t f = make_ready_future(FutureKind::Buffer, buffer_outcome(std::string("hi")));
  velmorant_ffi_future_poll_buffer(f, &record, 7);
  EXPECT_EQ(take_calls(), (CallList{{7, 0}}));
  CallStatus status{0, kZeroBuffer};
  ByteBuffer out = velmorant_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(text_of(out), "hi");
  free_buffer(out);
  // A second completion has no outcome; polling afterwards is ready at once.
  out = velmorant_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_NE(status.error_buf.data, nullptr);
  EXPECT_EQ(status.error_buf.capacity, 0u);
  EXPECT_EQ(out.data, nullptr);
  velmorant_ffi_future_poll_buffer(f, &record, 8);
  EXPECT_EQ(take_calls(), (CallList{{8, 0}}));
  velmorant_ffi_future_free_buffer(f);
}

TEST(Futures, AWakeAfterTheContinuationIsStoredCallsItWithOne) {
  take_calls();
  Probe probe;
  auto [f, completer] = pending_future(probe);
  velmorant_ffi_future_poll_buffer(f, &record, 1);
  EXPECT_TRUE(take_calls().empty());
  std::thread answer([&] { completer.complete(buffer_outcome(std::string("done"))); });
  answer.join();
  EXPECT_EQ(take_calls(), (CallList{{1, 1}}));
  velmorant_ffi_future_poll_buffer(f, &record, 2);
  EXPECT_EQ(take_calls(), (CallList{{2, 0}}));
  EXPECT_EQ(probe.dropped, 1);  // the finished work is dropped at once
  CallStatus status{0, kZeroBuffer};
  ByteBuffer out = velmorant_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(text_of(out), "done");
  free_buffer(out);
  velmorant_ffi_future_free_buffer(f);
}

TEST(Futures, AWakeBeforeTheContinuationIsStoredCallsItAtOnce) {
  take_calls();
  Probe probe;
  probe.wake_during_poll = true;
  auto [f, completer] = pending_future(probe);
  velmorant_ffi_future_poll_buffer(f, &record, 3);
  EXPECT_EQ(take_calls(), (CallList{{3, 1}}));
  velmorant_ffi_future_free_buffer(f);
  EXPECT_EQ(take_calls(), CallList{});
  EXPECT_EQ(probe.dropped, 1);
}

TEST(Futures, ASecondPollReplacesTheStoredContinuation) {
  take_calls();
  Probe probe;
  auto [f, completer] = pending_future(probe);
  velmorant_ffi_future_poll_buffer(f, &record, 1);
  velmorant_ffi_future_poll_buffer(f, &record, 2);
  EXPECT_EQ(take_calls(), (CallList{{1, 1}}));
  velmorant_ffi_future_free_buffer(f);
  EXPECT_EQ(take_calls(), (CallList{{2, 0}}));
}

TEST(Futures, FreeWhilePendingCancelsTheWorkAndLateAnswersWakeNothing) {
  take_calls();
  Probe probe;
  auto [f, completer] = pending_future(probe);
  velmorant_ffi_future_poll_buffer(f, &record, 5);
  velmorant_ffi_future_free_buffer(f);
  EXPECT_EQ(take_calls(), (CallList{{5, 0}}));
  EXPECT_EQ(probe.dropped, 1);
  completer.complete(buffer_outcome(std::string("late")));
  EXPECT_TRUE(take_calls().empty());
  CallStatus status{0, kZeroBuffer};
  (void)velmorant_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 3);
  velmorant_ffi_future_poll_buffer(f, &record, 6);
  EXPECT_EQ(take_calls(), (CallList{{6, 0}}));
}

TEST(Futures, CompletingAPendingFutureIsCancelledAndEndsTheWork) {
  take_calls();
  Probe probe;
  auto [f, completer] = pending_future(probe, FutureKind::Void);
  velmorant_ffi_future_poll_void(f, &record, 1);
  CallStatus status{0, kZeroBuffer};
  velmorant_ffi_future_complete_void(f, &status);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(probe.dropped, 1);
  velmorant_ffi_future_poll_void(f, &record, 2);
  EXPECT_EQ(take_calls(), (CallList{{2, 0}}));
  velmorant_ffi_future_free_void(f);
  EXPECT_EQ(take_calls(), (CallList{{1, 0}}));  // the first poll's continuation, told at release
}

TEST(Futures, FailuresOfTheWorkAreCodeTwoWithTheirText) {
  struct Case {
    bool with_text;
    std::string expected;
  };
  for (const Case& c : {Case{true, "work failed"}, Case{false, "an unexpected failure with no description"}}) {
    take_calls();
    auto [operation, completer] = Operation<std::int32_t>::pending(0);
    completer.complete(1);
    const bool with_text = c.with_text;
    FutureWork work = std::move(operation).then([with_text](std::int32_t) -> FutureOutcome {
      if (with_text) throw std::runtime_error("work failed");
      throw 1;
    });
    const std::uint64_t f = make_future(FutureKind::Buffer, std::move(work));
    velmorant_ffi_future_poll_buffer(f, &record, 1);
    EXPECT_EQ(take_calls(), (CallList{{1, 0}}));
    CallStatus status{0, kZeroBuffer};
    ByteBuffer out = velmorant_ffi_future_complete_buffer(f, &status);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(text_of_status(status), c.expected);
    velmorant_ffi_future_free_buffer(f);
  }
}

TEST(Futures, HandleResultsAreReturnedOnceAndReleasedWhenNeverTaken) {
  struct Thing {};
  const std::size_t before = handles::live_count();
  static constexpr HandleKind kThing{"Thing"};
  const std::uint64_t object = handles::insert(std::make_shared<Thing>(), &kThing);
  const std::uint64_t f = make_ready_future(FutureKind::Handle, FutureOutcome::handle(object));
  velmorant_ffi_future_poll_handle(f, &record, 1);
  CallStatus status{0, kZeroBuffer};
  EXPECT_EQ(velmorant_ffi_future_complete_handle(f, &status), object);
  velmorant_ffi_future_free_handle(f);
  ASSERT_TRUE(handles::release(object, &kThing));
  const std::uint64_t other = handles::insert(std::make_shared<Thing>(), &kThing);
  const std::uint64_t g = make_ready_future(FutureKind::Handle, FutureOutcome::handle(other));
  velmorant_ffi_future_free_handle(g);
  EXPECT_EQ(handles::live_count(), before);
  take_calls();
}

TEST(Futures, AFutureOfOneKindIsUnknownToTheExportsOfAnother) {
  take_calls();
  const std::uint64_t f = make_ready_future(FutureKind::Void, FutureOutcome::done());
  velmorant_ffi_future_poll_buffer(f, &record, 4);
  EXPECT_EQ(take_calls(), (CallList{{4, 0}}));
  CallStatus status{0, kZeroBuffer};
  (void)velmorant_ffi_future_complete_buffer(f, &status);
  EXPECT_EQ(status.code, 3);
  velmorant_ffi_future_free_buffer(f);  // ignored: not a buffer future
  velmorant_ffi_future_poll_void(f, &record, 5);
  EXPECT_EQ(take_calls(), (CallList{{5, 0}}));
  status = {0, kZeroBuffer};
  velmorant_ffi_future_complete_void(f, &status);
  EXPECT_EQ(status.code, 0);
  velmorant_ffi_future_free_void(f);
}

}  // namespace
}  // namespace velmorant::abi
