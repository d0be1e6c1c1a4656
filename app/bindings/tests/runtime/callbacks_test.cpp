/*
 * Runs the callback runtime against the fake core, with test code playing both the application's
 * callback object and the core that calls it. Synchronous entries look an object up by handle, run
 * its function and turn the outcome into a status code plus a result or error buffer. Asynchronous
 * calls run a body on a task and report through a completion function, with a drop record to stop
 * them early. Both paths use the same codes: 0 for a result, 1 for a declared TestError, 2 for
 * another failure, sent as text. The fixture's live-buffer count ties the tests together, since a
 * buffer nobody consumed shows up there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_core.hpp"
#include "support/test_error.hpp"
#include "velmorant/bindings/runtime/callbacks.hpp"

namespace velmorant::bindings {
namespace {

using namespace std::chrono_literals;
using testing::fakeCore;
using testing::TestError;
using Raw = std::vector<std::uint8_t>;

// A callback object and its interface's map, as the generated code declares them.
struct Store {
  std::function<std::expected<std::string, TestError>(const std::string&)> get;
};
// The map is a function-local static, so it is shared by the tests in this process and outlives
// each of them; a test therefore removes the handle it inserted.
struct StoreTraits {
  static constexpr std::string_view kName = "Store";
  static HandleMap<Store>& handles() {
    static HandleMap<Store> map;
    return map;
  }
};

// The body of a synchronous entry `get(key: string) -> string throws TestError`.
auto getBody(std::uint64_t handle, VelmorantByteBuffer key) {
  // Captures the key buffer by value, but lifting consumes the memory behind it, so the returned
  // function is meant to run once per buffer.
  return [handle, key]() -> std::expected<std::string, Error<TestError>> {
    // Lifted before the handle lookup, so the key's buffer is consumed even when the handle turns
    // out to be stale.
    auto liftedKey = TopLevel<std::string>::lift(key);
    auto store = callbackObject<StoreTraits>(handle);
    // The error type inside Error<TestError> picks the status code: a BindingError from the lookup
    // ends up as 2, while a TestError from the object's own function ends up as 1.
    if (!store) return std::unexpected(Error<TestError>(store.error()));
    auto value = (*store)->get(*liftedKey);
    if (!value) return std::unexpected(Error<TestError>(value.error()));
    return *value;
  };
}

// Takes over the buffer: the tests never free one themselves, so a buffer must be read through
// here at most once.
std::string textOf(VelmorantByteBuffer buffer) { return *TopLevel<std::string>::lift(buffer); }

// The tests' leak check. Keys, results and error buffers all come from the fake core, so zero live
// buffers at the end means each one was lifted or freed on its path.
class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override { fakeCore().reset(); }
  void TearDown() override { EXPECT_EQ(fakeCore().live(), 0u); }
};

// Takes one object through four outcomes: "a" returns a value (0), "missing" returns the declared
// error (1), "throws" throws (2, with the exception's text), and a removed handle fails in the
// lookup (2, with the binding error's text).
TEST_F(Callbacks, ASynchronousEntryReportsResultDeclaredErrorOrFailure) {
  auto store = std::make_shared<Store>();
  store->get = [](const std::string& key) -> std::expected<std::string, TestError> {
    if (key == "missing") return std::unexpected(TestError{TestError::NotFound{}});
    if (key == "throws") throw std::runtime_error("keyring locked");
    return "value of " + key;
  };
  auto handle = StoreTraits::handles().insert(store);

  VelmorantByteBuffer out{};
  VelmorantCallStatus status{};
  runSyncCallback<std::string, TestError>(&out, &status, getBody(handle, TopLevel<std::string>::lower("a")));
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(textOf(out), "value of a");

  runSyncCallback<std::string, TestError>(&out, &status, getBody(handle, TopLevel<std::string>::lower("missing")));
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(*liftFromBuffer<TestError>(status.error_buf), TestError{TestError::NotFound{}});

  // Clears the code and the already consumed error buffer, so the next expectations can only see
  // what the next call writes.
  status = {};
  runSyncCallback<std::string, TestError>(&out, &status, getBody(handle, TopLevel<std::string>::lower("throws")));
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(textOf(status.error_buf), "keyring locked");

  status = {};
  ASSERT_TRUE(StoreTraits::handles().remove(handle).has_value());
  // Still holds the pointer from the first, successful call; clearing it lets the null check below
  // prove that a failing call does not write the result slot.
  out = {};
  runSyncCallback<std::string, TestError>(&out, &status, getBody(handle, TopLevel<std::string>::lower("a")));
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(textOf(status.error_buf), "unexpectedStaleHandle");
  EXPECT_EQ(out.data, nullptr) << "the result slot is left untouched";
}

// 0xC3 announces a two-byte character, but 0x28 is "(" and no continuation byte. The lone 0xC3
// becomes U+FFFD (EF BF BD) and the "(" is kept, so the callback gets text and no error.
TEST_F(Callbacks, InvalidUtf8ArgumentsArriveRepaired) {
  auto store = std::make_shared<Store>();
  store->get = [](const std::string& key) -> std::expected<std::string, TestError> { return key; };
  auto handle = StoreTraits::handles().insert(store);
  VelmorantByteBuffer out{};
  VelmorantCallStatus status{};
  runSyncCallback<std::string, TestError>(&out, &status, getBody(handle, fakeCore().buffer({0xC3, 0x28})));
  EXPECT_EQ(textOf(out), "\xEF\xBF\xBD(");
  (void)StoreTraits::handles().remove(handle);
}

// Records what the core's completion function received.
struct Completions {
  // Guards got, because completions arrive from the tasks' threads while the test waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::int8_t, std::string>> got;  // code, result or error text

  // Plays the core's side: data is the address of a Completions, which must outlive the tasks that
  // report to it. The code decides which buffer is read, and lifting that buffer also releases it.
  static void complete(std::uint64_t data, VelmorantForeignFutureResultBuffer result) {
    auto* self = reinterpret_cast<Completions*>(data);
    std::string text;
    if (result.call_status.code == 0) {
      text = textOf(result.return_value);
    } else if (result.call_status.code == 1) {
      text = liftFromBuffer<TestError>(result.call_status.error_buf)->description();
    } else {
      text = textOf(result.call_status.error_buf);
    }
    std::lock_guard lock(self->mutex);
    self->got.emplace_back(result.call_status.code, text);
    self->changed.notify_all();
  }
  // The predicate covers completions that arrived before the wait began, and the five-second limit
  // turns a lost completion into a failure instead of a hang.
  void waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return got.size() >= count; }));
  }
};

// Starts three tasks that share one recorder, one for each status code, then drops them all after
// they have finished.
TEST_F(Callbacks, AnAsynchronousMethodCompletesExactlyOnceWithItsOutcome) {
  Completions completions;
  auto data = reinterpret_cast<std::uint64_t>(&completions);
  auto ok = startForeignCall<std::string, TestError>(&Completions::complete, data,
      [](std::stop_token) -> std::expected<std::string, Error<TestError>> { return "token"; });
  auto declared = startForeignCall<std::string, TestError>(&Completions::complete, data,
      [](std::stop_token) -> std::expected<std::string, Error<TestError>> {
        return std::unexpected(TestError{TestError::Failed{"denied"}});
      });
  auto stale = startForeignCall<std::string, TestError>(&Completions::complete, data,
      [](std::stop_token) -> std::expected<std::string, Error<TestError>> {
        return std::unexpected(BindingError::unexpectedStaleHandle());
      });
  completions.waitFor(3);
  // The tasks finish in any order. Sorting pairs compares the code first, which gives the fixed
  // order 0, 1, 2.
  std::sort(completions.got.begin(), completions.got.end());
  EXPECT_EQ(completions.got, (std::vector<std::pair<std::int8_t, std::string>>{
                                 {0, "token"},
                                 {1, "VelmorantCore.TestError.Failed(message: \"denied\")"},
                                 {2, "unexpectedStaleHandle"}}));
  // The record carries an odd handle for the task, not a pointer, so a drop that comes after the
  // task has ended can be recognised.
  EXPECT_TRUE(isApplicationHandle(ok.callback_data));
  EXPECT_EQ(ok.callback, &dropForeignTask);
  for (auto record : {ok, declared, stale}) record.callback(record.callback_data);
  // Leaves time for a wrong extra completion to arrive before the count is checked again.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(completions.got.size(), 3u) << "dropping a finished task completes nothing more";
}

// A drop only requests a stop. The body notices it, returns the cancelled error, and that still
// goes out as the one completion, with code 2.
TEST_F(Callbacks, DroppingTheFutureStopsTheRunningTaskWhichStillCompletesOnce) {
  Completions completions;
  std::promise<void> started;
  auto record = startForeignCall<std::string, TestError>(
      &Completions::complete, reinterpret_cast<std::uint64_t>(&completions),
      [&](std::stop_token stop) -> std::expected<std::string, Error<TestError>> {
        started.set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return std::unexpected(BindingError::cancelled());
      });
  // Waits until the body is really running; without this the drop could come before the body had
  // started, and a different path would be tested.
  started.get_future().wait();
  record.callback(record.callback_data);
  completions.waitFor(1);
  EXPECT_EQ(completions.got[0], (std::pair<std::int8_t, std::string>{2, "The call was cancelled"}));

  ::testing::internal::CaptureStdout();
  // The task is gone by now, so a second drop of the same record finds nothing, prints a line and
  // does not complete again.
  record.callback(record.callback_data);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("no task"), std::string::npos);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(completions.got.size(), 1u);
}

// The exception leaves the body on the task's thread, where it must be caught and reported as code
// 2 with its text.
TEST_F(Callbacks, AMethodThatFailsWithAnExceptionReportsItsText) {
  Completions completions;
  // A void result has only a status, so the adapter puts it beside an empty return value to reuse
  // the recorder. With code 2 only the error buffer is read. The plus sign turns the lambda into a
  // plain function pointer.
  startForeignCall<void, TestError>(
      +[](std::uint64_t data, VelmorantForeignFutureResultVoid result) {
        Completions::complete(data, VelmorantForeignFutureResultBuffer{{}, result.call_status});
      },
      reinterpret_cast<std::uint64_t>(&completions),
      [](std::stop_token) -> std::expected<void, Error<TestError>> {
        throw std::runtime_error("network unreachable");
      });
  completions.waitFor(1);
  EXPECT_EQ(completions.got[0], (std::pair<std::int8_t, std::string>{2, "network unreachable"}));
}

}  // namespace
}  // namespace velmorant::bindings
