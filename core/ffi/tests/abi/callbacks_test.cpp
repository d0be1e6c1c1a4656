// Callback tables: registration, the status rules of a synchronous call, the proxy's release,
// and asynchronous calls with their result cells and dropped callbacks.
#include <gtest/gtest.h>

#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "abi/callbacks.hpp"
#include "abi/call.hpp"
#include "abi/foreign_call.hpp"

namespace velmorant::abi {
namespace {

// A table of the WallClock shape: release, clone, now_unix_ms.
struct ClockTable {
  void (*release)(std::uint64_t);
  std::uint64_t (*clone)(std::uint64_t);
  void (*now_unix_ms)(std::uint64_t, std::int64_t*, CallStatus*);
};

// What the first clock table does on a call: code 0 writes `value`, and a nonzero code reports
// that code with `message`. The released handles gather here too, so assigning `{}` resets both
// script and record.
struct ClockScript {
  std::int8_t code = 0;
  std::string message;
  std::int64_t value = 5;
  std::vector<std::uint64_t> released;
};
// The table's lambdas must convert to plain function pointers, so they cannot capture. Their state
// has to be reachable through a static such as this one.
ClockScript& script() {
  static ClockScript s;
  return s;
}

// The clone slot returns a different number than it was given (9 becomes 11), so a test can tell a
// clone from the original handle.
const ClockTable kClockTable{
    [](std::uint64_t handle) { script().released.push_back(handle); },
    [](std::uint64_t handle) { return handle + 2; },
    [](std::uint64_t, std::int64_t* out, CallStatus* status) {
      if (script().code == 0) {
        *out = script().value;
        return;
      }
      // `out` is left unwritten on failure, so the caller may read it only after it has checked
      // the status.
      status->code = script().code;
      status->error_buf = copy_buffer(std::string_view(script().message));
    }};
const ClockTable kSecondTable{
    kClockTable.release, kClockTable.clone,
    [](std::uint64_t, std::int64_t* out, CallStatus*) { *out = 99; }};

// What a generated proxy does for a synchronous method without declared error.
std::int64_t call_now(const ForeignHandle& handle) {
  // The table is looked up anew on each call instead of being kept with the handle. That is how a
  // proxy made earlier reaches a table registered later.
  const auto& table = table_of<ClockTable>(handle.which());
  CallStatus status{0, kZeroBuffer};
  std::int64_t out = 0;
  table.now_unix_ms(handle.handle(), &out, &status);
  // This has to come before the return: after a failed call `out` still holds its initial 0, which
  // would pass for a real time.
  check_callback_status(status);
  return out;
}

// Turns the outcome into text so that tests can compare it in one line. Only `CallbackFailure` is
// caught; another exception type goes through and fails the test.
std::string failure_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const CallbackFailure& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Callbacks, AnUnregisteredTableFailsTheCallAndLeavesTheHandle) {
  // Registrations outlast a single test, so each test sets the table it needs. Null here clears
  // one that an earlier test may have left.
  register_table(CallbackInterface::WallClock, nullptr);
  script() = {};
  {
    ForeignHandle handle(CallbackInterface::WallClock, 1);
    EXPECT_EQ(failure_of([&] { call_now(handle); }), "callback table pointer for WallClock was never set");
  }
  EXPECT_TRUE(script().released.empty());
}

// Code 1 yields a fixed text and the script's message does not appear in it. Codes 2 and 7 both
// report the message, so 2 is not special among the higher codes.
TEST(Callbacks, SynchronousStatusRules) {
  register_table(CallbackInterface::WallClock, &kClockTable);
  struct Case {
    std::int8_t code;
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "", "no failure"},
      {1, "ignored", "Callback interface method returned unexpected error"},
      {2, "boom", "Callback interface failure: boom"},
      {7, "boom", "Callback interface failure: boom"},
  };
  for (const auto& c : cases) {
    script() = {};
    script().code = c.code;
    script().message = c.message;
    ForeignHandle handle(CallbackInterface::WallClock, 3);
    // The inner comparison with 5 is reached only for code 0; for the other codes `call_now`
    // throws first and the outer comparison checks the text.
    EXPECT_EQ(failure_of([&] { EXPECT_EQ(call_now(handle), 5); }), c.expected) << int(c.code);
  }
}

// Both pointers share one `ForeignHandle`, so a single release of 9 is expected when the last
// goes. The second table reuses the first one's release slot, which is why that release is still
// recorded after the switch. The cloned 11 is never wrapped in a proxy, so it does not show up in
// the list.
TEST(Callbacks, ReleaseOnceAndALaterRegistrationServesOlderProxies) {
  register_table(CallbackInterface::WallClock, &kClockTable);
  script() = {};
  {
    auto shared = std::make_shared<ForeignHandle>(CallbackInterface::WallClock, 9);
    auto copy = shared;
    EXPECT_EQ(call_now(*copy), 5);
    register_table(CallbackInterface::WallClock, &kSecondTable);
    EXPECT_EQ(call_now(*shared), 99);
    EXPECT_EQ(shared->clone_handle(), 11u);
  }
  EXPECT_EQ(script().released, std::vector<std::uint64_t>{9});
}

TEST(Callbacks, AFailureIsContainedOnACoreThread) {
  register_table(CallbackInterface::WallClock, &kClockTable);
  script() = {};
  script().code = 2;
  script().message = "gone";
  bool ran = true;
  // An exception that leaves a thread's function ends the process, so `contain` has to stop it and
  // return false. `ran` starts as true so that only that result can pass the test, and the join
  // makes it readable without a lock.
  std::thread worker([&] {
    ForeignHandle handle(CallbackInterface::WallClock, 5);
    ran = contain("clock read", [&] { call_now(handle); });
  });
  worker.join();
  EXPECT_FALSE(ran);
}

// ---- asynchronous calls

struct PortError {
  std::string failed;
  friend bool operator==(const PortError&, const PortError&) = default;
};

}  // namespace

// A specialization cannot be declared inside the unnamed namespace, which does not enclose the
// primary template. The namespace is therefore closed above and reopened below.
template <>
struct Converter<PortError> {
  static void write(WireWriter& out, const PortError& e) {
    out.write<std::int32_t>(1);
    Converter<std::string>::write(out, e.failed);
  }
  // Accepts case 1 alone and then reads the text. Either step's failure is passed on as it is, so
  // a case number of 6 gives "Invalid PortError enum value: 6".
  static LiftResult<PortError> try_read(WireReader& in) {
    auto number = in.read_case(1, "PortError");
    if (!number) return std::unexpected(number.error());
    auto text = Converter<std::string>::try_read(in);
    if (!text) return std::unexpected(text.error());
    return PortError{*text};
  }
};

namespace {

// Shared by the fetch slot and the tests. `slot_calls` also numbers the drop records, so it must
// be reset for a test to expect 1001 again.
struct Async {
  std::mutex mutex;
  std::vector<std::uint64_t> pending;  // callback data words not answered yet
  std::vector<std::uint64_t> dropped;  // callback data of the out record, as called
  int slot_calls = 0;
  bool answer_inside = false;
};
Async& async() {
  static Async a;
  return a;
}

struct FetchTable {
  void (*release)(std::uint64_t);
  std::uint64_t (*clone)(std::uint64_t);
  void (*fetch)(std::uint64_t handle, ByteBuffer url, VelmorantForeignFutureCompleteBuffer complete,
                std::uint64_t callback_data, VelmorantForeignFutureDroppedCallback* dropped);
};

const FetchTable kFetchTable{
    [](std::uint64_t) {}, [](std::uint64_t h) { return h; },
    [](std::uint64_t, ByteBuffer url, VelmorantForeignFutureCompleteBuffer complete, std::uint64_t data,
       VelmorantForeignFutureDroppedCallback* dropped) {
      // The slot owns the lowered url it receives and has to free it, even though it does not read
      // it.
      free_buffer(url);
      std::lock_guard lock(async().mutex);
      ++async().slot_calls;
      // The word is 1000 plus the call's number, so the first call after a reset gives 1001. It is
      // separate from `data`, which identifies the call to the core.
      dropped->callback_data = 1000 + static_cast<std::uint64_t>(async().slot_calls);
      dropped->callback = [](std::uint64_t task) { async().dropped.push_back(task); };
      // The out record is filled in before this point, so it is complete even when the answer
      // comes before the slot returns. The mutex is still held during `complete`, so nothing
      // reached from there may lock it again.
      if (async().answer_inside) {
        complete(data, {lower(std::string("inside")), {0, kZeroBuffer}});
      } else {
        async().pending.push_back(data);
      }
    }};

using FetchResult = std::expected<std::string, PortError>;

// Only builds the operation; the slot is first called when it is polled. The url is captured by
// value because `start` runs after this function has returned.
Operation<FetchResult> fetch(std::string url) {
  ForeignStart start = [url](const void* table, std::uint64_t data, VelmorantForeignFutureDroppedCallback* dropped) {
    // The table arrives untyped, so the cast must match what was registered for this interface.
    // The slots ignore the handle 7.
    static_cast<const FetchTable*>(table)->fetch(7, lower(url), &complete_buffer, data, dropped);
  };
  std::function<FetchResult(ForeignAnswer)> finish = [](ForeignAnswer answer) {
    return foreign_result<std::string, PortError>(std::move(answer),
                                                  [](std::string m) { return PortError{std::move(m)}; });
  };
  return foreign_call<FetchResult>(CallbackInterface::PlatformWeightFetcher, std::move(start), std::move(finish));
}

std::uint64_t take_pending() {
  std::lock_guard lock(async().mutex);
  EXPECT_EQ(async().pending.size(), 1u);
  const std::uint64_t data = async().pending.back();
  async().pending.clear();
  return data;
}

void reset_async() {
  std::lock_guard lock(async().mutex);
  async().pending.clear();
  async().dropped.clear();
  async().slot_calls = 0;
  async().answer_inside = false;
}

TEST(ForeignCalls, AnAnswerFromAnotherThreadWakesTheWaiterAndTheOutRecordRunsOnce) {
  register_table(CallbackInterface::PlatformWeightFetcher, &kFetchTable);
  reset_async();
  auto op = fetch("u");
  int wakes = 0;
  const Waker waker([&] { ++wakes; });
  // The first poll calls the slot, which stores the data word and leaves the call unanswered.
  EXPECT_FALSE(op.poll(waker));
  const std::uint64_t data = take_pending();
  std::thread answer([&] { complete_buffer(data, {lower(std::string("ok")), {0, kZeroBuffer}}); });
  // Joining first lets the plain `wakes` counter be read here without a race.
  answer.join();
  EXPECT_EQ(wakes, 1);
  auto result = op.poll(waker);
  ASSERT_TRUE(result);
  EXPECT_EQ(**result, "ok");
  EXPECT_EQ(async().dropped, std::vector<std::uint64_t>{1001});
}

// The answer is already there when the slot returns, so no other thread has to wake the waiter.
// The out record still runs once.
TEST(ForeignCalls, AnAnswerInsideTheSlotIsTakenAtTheFirstWait) {
  register_table(CallbackInterface::PlatformWeightFetcher, &kFetchTable);
  reset_async();
  async().answer_inside = true;
  auto result = block_on(fetch("u"));
  EXPECT_EQ(*result, "inside");
  EXPECT_EQ(async().dropped, std::vector<std::uint64_t>{1001});
}

TEST(ForeignCalls, AnswersBecomeResultsOrTheCatchAllCase) {
  register_table(CallbackInterface::PlatformWeightFetcher, &kFetchTable);
  struct Case {
    const char* name;
    std::function<VelmorantForeignFutureResultBuffer()> answer;
    std::string failed;
  };
  const std::vector<Case> cases = {
      {"bad value", [] {
         // 0x61 is a whole character, while 0xE2 opens a three-byte sequence that never continues,
         // hence the error at index 1.
         const std::uint8_t bad[] = {0x61, 0xE2};
         return VelmorantForeignFutureResultBuffer{copy_buffer(std::span<const std::uint8_t>(bad)), {0, kZeroBuffer}};
       },
       "unexpected foreign error: incomplete utf-8 byte sequence from index 1"},
      {"code 2", [] { return VelmorantForeignFutureResultBuffer{kZeroBuffer, {2, copy_buffer(std::string_view("disk full"))}}; },
       "unexpected foreign error: disk full"},
      {"code 3", [] { return VelmorantForeignFutureResultBuffer{kZeroBuffer, {3, copy_buffer(std::string_view("disk full"))}}; },
       "unexpected foreign error: disk full"},
      {"declared", [] { return VelmorantForeignFutureResultBuffer{kZeroBuffer, {1, lower(PortError{"quota"})}}; },
       "quota"},
      {"bad declared", [] {
         // A big-endian 6 where the error's case number belongs; code 1 makes the core lift the
         // buffer as a `PortError`, and that fails.
         const std::uint8_t bad[] = {0, 0, 0, 6};
         return VelmorantForeignFutureResultBuffer{kZeroBuffer, {1, copy_buffer(std::span<const std::uint8_t>(bad))}};
       },
       "unexpected foreign error: the error could not be lifted from its buffer: Invalid PortError enum value: 6"},
      {"code 2 empty", [] { return VelmorantForeignFutureResultBuffer{kZeroBuffer, {2, kZeroBuffer}}; },
       "unexpected foreign error: "},
  };
  for (const auto& c : cases) {
    reset_async();
    auto op = fetch("u");
    EXPECT_FALSE(op.poll(Waker()));
    complete_buffer(take_pending(), c.answer());
    auto result = op.poll(Waker());
    ASSERT_TRUE(result) << c.name;
    // The outer value says the operation is ready and the inner one whether it succeeded, so this
    // asks for a finished call that holds an error.
    ASSERT_FALSE(*result) << c.name;
    EXPECT_EQ(result->error().failed, c.failed) << c.name;
    EXPECT_EQ(async().dropped.size(), 1u) << c.name;
  }
}

TEST(ForeignCalls, DroppingAWaitingCallTellsTheApplicationOnceAndALateAnswerIsDiscarded) {
  register_table(CallbackInterface::PlatformWeightFetcher, &kFetchTable);
  reset_async();
  // Declared outside the block so that the data word outlives the operation and can still be used
  // for the late answer.
  std::uint64_t data = 0;
  {
    auto op = fetch("u");
    EXPECT_FALSE(op.poll(Waker()));
    data = take_pending();
  }
  EXPECT_EQ(async().dropped, std::vector<std::uint64_t>{1001});
  complete_buffer(data, {lower(std::string("late")), {0, kZeroBuffer}});  // freed unread (ASan checks)
  EXPECT_EQ(async().dropped.size(), 1u);
}

TEST(ForeignCalls, AnOperationNeverAwaitedCallsNothingAndAMissingTableFailsAtOnce) {
  register_table(CallbackInterface::PlatformWeightFetcher, &kFetchTable);
  reset_async();
  { auto op = fetch("u"); }
  EXPECT_EQ(async().slot_calls, 0);
  EXPECT_TRUE(async().dropped.empty());
  register_table(CallbackInterface::PlatformWeightFetcher, nullptr);
  auto op = fetch("u");
  // The missing table comes out of `poll` as an exception, not as a `PortError` in the result.
  EXPECT_EQ(failure_of([&] { (void)op.poll(Waker()); }),
            "callback table pointer for PlatformWeightFetcher was never set");
  EXPECT_EQ(async().slot_calls, 0);
}

}  // namespace
}  // namespace velmorant::abi
