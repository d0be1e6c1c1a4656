// The generated core side of a small definition, called through its C exports: lifting failures
// name the argument and never run the body, declared errors, handles and their releases, callback
// tables (synchronous and asynchronous), futures of object and buffer results.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "abi/runtime_exports.h"
#include "sample_counter.hpp"
#include "velmorant/ffi/interface/converters.hpp"
#include "velmorant/velmorant.h"

namespace velmorant::abi {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Status {
  VelmorantCallStatus raw{0, kZeroBuffer};
  VelmorantCallStatus* operator&() { return &raw; }
  std::int8_t code() const { return raw.code; }
  std::string text() {
    OwnedBuffer owned(std::exchange(raw.error_buf, kZeroBuffer));
    return text_of(owned.get());
  }
};

ByteBuffer bytes(const Bytes& b) { return copy_buffer(std::span<const std::uint8_t>(b)); }
ByteBuffer text(std::string_view t) { return copy_buffer(t); }
ByteBuffer none() { return bytes({0}); }

std::uint64_t new_counter(std::int64_t start, ByteBuffer clock) {
  Status status;
  const std::uint64_t handle = velmorant_counter_new(start, clock, &status);
  EXPECT_EQ(status.code(), 0) << status.text();
  return handle;
}

// Calls a method the way the application does: clone, call (the call takes the clone over).
std::uint64_t cloned(std::uint64_t handle) {
  Status status;
  return velmorant_object_clone(handle, &status);
}

TEST(GeneratedExports, ConstructorMethodAndReleaseCountReferences) {
  const std::uint64_t counter = new_counter(10, none());
  EXPECT_EQ(counter % 2, 0u);
  Status status;
  EXPECT_EQ(velmorant_counter_add(cloned(counter), 5, &status), 15);
  EXPECT_EQ(velmorant_counter_add(cloned(counter), 1, &status), 16);
  EXPECT_EQ(Counter::alive, 1);
  velmorant_counter_free(counter, &status);
  EXPECT_EQ(Counter::alive, 0);
  // The handle is gone: a call on it is refused, not followed.
  EXPECT_EQ(velmorant_counter_add(counter, 1, &status), 0);
  EXPECT_EQ(status.code(), 2);
  EXPECT_EQ(status.text(), "Failed to convert arg 'self':\nunknown or released Counter handle " + std::to_string(counter));
}

TEST(GeneratedExports, LiftingFailuresNameTheArgumentAndTheBodyNeverRuns) {
  const std::uint64_t counter = new_counter(1, none());
  struct Case {
    ByteBuffer title;
    std::int8_t flag;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {bytes({0x61, 0xFF}), 1, "Failed to convert arg 'title':\ninvalid utf-8 sequence of 1 bytes from index 1"},
      {text("ok"), 2, "Failed to convert arg 'flag':\nunexpected byte for Boolean"},
      {ByteBuffer{1, 5, nullptr}, 1, "Failed to convert arg 'title':\ninvalid byte buffer: len 5 is above capacity 1"},
  };
  const int runs = Counter::body_runs;
  for (const auto& c : cases) {
    Status status;
    ByteBuffer out = velmorant_counter_note(cloned(counter), c.title, c.flag, &status);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(status.code(), 2);
    EXPECT_EQ(status.text(), c.expected);
  }
  EXPECT_EQ(Counter::body_runs, runs);
  Status status;
  velmorant_counter_free(counter, &status);
  EXPECT_EQ(Counter::alive, 0);  // failed calls released the receiver they took over
}

TEST(GeneratedExports, ValuesAndDeclaredErrorsCross) {
  const std::uint64_t counter = new_counter(7, none());
  Status status;
  ByteBuffer out = velmorant_counter_note(cloned(counter), text("hello"), 1, &status);
  ASSERT_EQ(status.code(), 0);
  auto note = try_lift<Note>(out);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, (Note{"hello", {"a", "b"}, 7u, {1, 2, 3}, true, Mood::busy}));
  out = velmorant_counter_note(cloned(counter), text("missing"), 0, &status);
  EXPECT_EQ(status.code(), 1);
  EXPECT_EQ(status.text(), std::string("\0\0\0\4", 4));
  Status fail;
  velmorant_counter_fail(cloned(counter), 5, &fail);
  EXPECT_EQ(fail.code(), 1);
  EXPECT_EQ(fail.text(), std::string("\0\0\0\5\0\0\0\3", 8));
  velmorant_counter_fail(cloned(counter), 9, &fail);
  EXPECT_EQ(fail.code(), 2);
  EXPECT_EQ(fail.text(), "an unexpected failure with no description");
  velmorant_counter_note(cloned(counter), text("throw"), 0, &fail);
  EXPECT_EQ(fail.text(), "note failed");
  velmorant_counter_free(counter, &status);
}

TEST(GeneratedExports, EnumerationsWithFieldsRoundTripAndBadCasesAreNamed) {
  const std::uint64_t counter = new_counter(0, none());
  const std::vector<Shape> shapes = {Shape{Shape::dot{}}, Shape{Shape::Circle{2.5}},
                                     Shape{Shape::Named{Note{"n", {}, std::nullopt, {}, false, Mood::away}, -3}}};
  Status status;
  ByteBuffer out = velmorant_counter_shapes(cloned(counter), lower(shapes), lower(std::optional<std::uint32_t>(2)), &status);
  ASSERT_EQ(status.code(), 0) << status.text();
  auto back = try_lift<std::vector<Shape>>(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<Shape>{shapes[0], shapes[1]}));
  out = velmorant_counter_shapes(cloned(counter), lower(shapes), none(), &status);
  EXPECT_EQ(*try_lift<std::vector<Shape>>(out), shapes);
  struct Case {
    Bytes shapes;
    Bytes limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0, 0, 0, 4}, {0}, "Failed to convert arg 'shapes':\nInvalid Shape enum value: 4"},
      {{0, 0, 0, 1, 0, 0, 0, 0}, {0}, "Failed to convert arg 'shapes':\nInvalid Shape enum value: 0"},
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, {0}, "Failed to convert arg 'shapes':\nInvalid Shape enum value: -1"},
      {{0, 0, 0, 1, 0, 0, 0, 2, 0, 0}, {0}, "Failed to convert arg 'shapes':\nnot enough bytes remaining in buffer (2 < 8)"},
      {{0x7F, 0xFF, 0xFF, 0xFF}, {0}, "Failed to convert arg 'shapes':\nnot enough bytes remaining in buffer (0 < 4)"},
      {{0, 0, 0, 0}, {2}, "Failed to convert arg 'limit':\nunexpected tag byte for Option"},
      {{0, 0, 0, 0, 1}, {0}, "Failed to convert arg 'shapes':\njunk data left in buffer after lifting (count: 1)"},
  };
  const int runs = Counter::body_runs;
  for (const auto& c : cases) {
    Status failed;
    velmorant_counter_shapes(cloned(counter), bytes(c.shapes), bytes(c.limit), &failed);
    EXPECT_EQ(failed.code(), 2);
    EXPECT_EQ(failed.text(), c.expected);
  }
  EXPECT_EQ(Counter::body_runs, runs);
  velmorant_counter_free(counter, &status);
}

TEST(GeneratedExports, EveryTruncationOfARecordFailsCleanly) {
  const Note note{"title", {"x", "yz"}, 9u, {4, 5}, true, Mood::calm};
  ByteBuffer full = lower(note);
  const Bytes all(full.data, full.data + full.len);
  free_buffer(full);
  for (std::size_t cut = 0; cut < all.size(); ++cut) {
    auto lifted = try_lift<Note>(std::span<const std::uint8_t>(all.data(), cut));
    ASSERT_FALSE(lifted) << cut;
    EXPECT_NE(lifted.error().message.find("not enough bytes remaining in buffer"), std::string::npos) << cut;
  }
  Bytes longer = all;
  longer.push_back(0);
  EXPECT_EQ(try_lift<Note>(std::span<const std::uint8_t>(longer)).error().message,
            "junk data left in buffer after lifting (count: 1)");
}

TEST(GeneratedExports, ObjectResultsAndArgumentsAreHandles) {
  const std::uint64_t counter = new_counter(4, none());
  Status status;
  const std::uint64_t child = velmorant_counter_child(cloned(counter), &status);
  ASSERT_EQ(status.code(), 0);
  EXPECT_NE(child, counter);
  EXPECT_EQ(Counter::alive, 2);
  EXPECT_EQ(velmorant_counter_merge(cloned(counter), cloned(child), &status), 44);
  EXPECT_EQ(velmorant_counter_merge(cloned(counter), 12345678, &status), 0);
  EXPECT_EQ(status.text(), "Failed to convert arg 'other':\nunknown or released Counter handle 12345678");
  velmorant_counter_free(child, &status);
  velmorant_counter_free(counter, &status);
  EXPECT_EQ(Counter::alive, 0);
}

// ---- callbacks

struct Tables {
  std::mutex mutex;
  std::vector<std::uint64_t> released;
  std::int8_t clock_code = 0;
  std::vector<std::pair<std::uint64_t, VelmorantForeignFutureCompleteBuffer>> token_calls;
  std::vector<std::uint64_t> dropped;
};
Tables& tables() {
  static Tables t;
  return t;
}

const VelmorantVtableWallClock kClock{
    [](std::uint64_t h) { tables().released.push_back(h); },
    [](std::uint64_t h) { return h + 2; },
    [](std::uint64_t, std::int64_t* out, VelmorantCallStatus* status) {
      if (tables().clock_code != 0) {
        status->code = tables().clock_code;
        status->error_buf = copy_buffer(std::string_view("boom"));
        return;
      }
      *out = 1234;
    }};

const VelmorantVtableSecureStore kStore{
    [](std::uint64_t h) { tables().released.push_back(h); }, [](std::uint64_t h) { return h; },
    [](std::uint64_t, VelmorantByteBuffer key, VelmorantByteBuffer* out, VelmorantCallStatus* status) {
      const std::string k = text_of(key);
      free_buffer(key);
      if (k == "present") *out = copy_buffer(std::span<const std::uint8_t>(Bytes{1, 0, 0, 0, 2, 7, 8}));
      if (k == "absent") *out = copy_buffer(std::span<const std::uint8_t>(Bytes{0}));
      if (k == "junk") *out = copy_buffer(std::span<const std::uint8_t>(Bytes{0, 0}));
      if (k == "declared") {
        status->code = 1;
        status->error_buf = lower(SampleStoreError{SampleStoreError::Unavailable{"locked"}});
      }
    },
    [](std::uint64_t, VelmorantByteBuffer key, std::uint8_t*, VelmorantCallStatus*) { free_buffer(key); }};

const VelmorantVtableTokenProvider kTokens{
    [](std::uint64_t h) { tables().released.push_back(h); }, [](std::uint64_t h) { return h; },
    [](std::uint64_t, VelmorantByteBuffer scope, VelmorantForeignFutureCompleteBuffer complete, std::uint64_t data,
       VelmorantForeignFutureDroppedCallback* dropped) {
      free_buffer(scope);
      std::lock_guard lock(tables().mutex);
      tables().token_calls.emplace_back(data, complete);
      dropped->callback_data = 77;
      dropped->callback = [](std::uint64_t task) { tables().dropped.push_back(task); };
    }};

struct Continuations {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::int8_t>> calls;
};
Continuations& continuations() {
  static Continuations c;
  return c;
}
void continuation(std::uint64_t data, std::int8_t value) {
  std::lock_guard lock(continuations().mutex);
  continuations().calls.emplace_back(data, value);
}
std::vector<std::pair<std::uint64_t, std::int8_t>> take_continuations() {
  std::lock_guard lock(continuations().mutex);
  return std::exchange(continuations().calls, {});
}

ByteBuffer some_handle(std::uint64_t handle) {
  WireWriter out;
  out.write<std::uint8_t>(1);
  out.write<std::uint64_t>(handle);
  return out.into_buffer();
}

TEST(GeneratedCallbacks, SynchronousCallsGoThroughTheRegisteredTable) {
  velmorant_init_callback_vtable_wall_clock(&kClock);
  tables().released.clear();
  tables().clock_code = 0;
  const std::uint64_t counter = new_counter(0, some_handle(5));
  Status status;
  EXPECT_EQ(velmorant_counter_now(cloned(counter), &status), 1234);
  tables().clock_code = 2;
  EXPECT_EQ(velmorant_counter_now(cloned(counter), &status), 0);
  EXPECT_EQ(status.code(), 2);
  EXPECT_EQ(status.text(), "Callback interface failure: boom");
  tables().clock_code = 1;
  velmorant_counter_now(cloned(counter), &status);
  EXPECT_EQ(status.text(), "Callback interface method returned unexpected error");
  EXPECT_TRUE(tables().released.empty());
  velmorant_counter_free(counter, &status);
  EXPECT_EQ(tables().released, std::vector<std::uint64_t>{5});
  // The callback object's own export reaches the same table.
  tables().clock_code = 0;
  EXPECT_EQ(velmorant_wall_clock_now_unix_ms(9, &status), 1234);
}

TEST(GeneratedCallbacks, DeclaredErrorsOfACallbackBecomeValues) {
  velmorant_init_callback_vtable_secure_store(&kStore);
  const std::uint64_t counter = new_counter(0, none());
  struct Case {
    std::string key;
    std::int8_t code;
    Bytes expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"present", 0, {1, 0, 0, 0, 2, 7, 8}, ""},
      {"absent", 0, {0}, ""},
      {"junk", 1, {}, "unexpected foreign error: junk data left in buffer after lifting (count: 1)"},
      {"declared", 1, {}, "unavailable: locked"},
  };
  for (const auto& c : cases) {
    Status status;
    ByteBuffer out = velmorant_counter_read_secret(cloned(counter), 11, text(c.key), &status);
    EXPECT_EQ(status.code(), c.code) << c.key;
    if (c.code == 0) {
      EXPECT_EQ(Bytes(out.data, out.data + out.len), c.expected) << c.key;
      free_buffer(out);
    } else {
      auto error = try_lift<CoreError>(status.raw.error_buf);
      status.raw.error_buf = kZeroBuffer;
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message, c.error) << c.key;
    }
  }
  Status status;
  velmorant_counter_free(counter, &status);
}

TEST(GeneratedCallbacks, AnAsynchronousCallbackAnswerCompletesThePolledFuture) {
  velmorant_init_callback_vtable_token_provider(&kTokens);
  tables().token_calls.clear();
  tables().dropped.clear();
  take_continuations();
  const std::uint64_t counter = new_counter(0, none());
  const std::uint64_t future = velmorant_counter_token(cloned(counter), 13, text("mail"));
  velmorant_ffi_future_poll_buffer(future, &continuation, 1);
  EXPECT_TRUE(take_continuations().empty());
  ASSERT_EQ(tables().token_calls.size(), 1u);
  auto [data, complete] = tables().token_calls.front();
  complete(data, {lower(SampleToken{"tok", 99}), {0, kZeroBuffer}});
  EXPECT_EQ((take_continuations()), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 1}}));
  velmorant_ffi_future_poll_buffer(future, &continuation, 2);
  EXPECT_EQ((take_continuations()), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{2, 0}}));
  Status status;
  ByteBuffer out = velmorant_ffi_future_complete_buffer(future, &status);
  ASSERT_EQ(status.code(), 0);
  EXPECT_EQ(*try_lift<SampleToken>(out), (SampleToken{"tok", 99}));
  velmorant_ffi_future_free_buffer(future);
  EXPECT_EQ(tables().dropped, std::vector<std::uint64_t>{77});
  velmorant_counter_free(counter, &status);
}

TEST(GeneratedCallbacks, FreeingAPendingFutureCancelsTheCallbackCall) {
  velmorant_init_callback_vtable_token_provider(&kTokens);
  tables().token_calls.clear();
  tables().dropped.clear();
  tables().released.clear();
  take_continuations();
  const std::uint64_t counter = new_counter(0, none());
  const std::uint64_t future = velmorant_counter_token(cloned(counter), 15, text("mail"));
  velmorant_ffi_future_poll_buffer(future, &continuation, 3);
  velmorant_ffi_future_free_buffer(future);
  EXPECT_EQ((take_continuations()), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{3, 0}}));
  EXPECT_EQ(tables().dropped, std::vector<std::uint64_t>{77});
  EXPECT_EQ(tables().released, std::vector<std::uint64_t>{15});
  auto [data, complete] = tables().token_calls.front();
  complete(data, {lower(SampleToken{"late", 1}), {0, kZeroBuffer}});  // discarded, nothing wakes
  EXPECT_TRUE(take_continuations().empty());
  Status status;
  velmorant_counter_free(counter, &status);
  EXPECT_EQ(Counter::alive, 0);
}

TEST(GeneratedCallbacks, AFailedLiftingOfAnAsynchronousCallIsReportedAtCompletion) {
  take_continuations();
  const std::uint64_t future = velmorant_counter_token(424242, 17, text("mail"));
  velmorant_ffi_future_poll_buffer(future, &continuation, 4);
  EXPECT_EQ((take_continuations()), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{4, 0}}));
  Status status;
  (void)velmorant_ffi_future_complete_buffer(future, &status);
  EXPECT_EQ(status.code(), 2);
  EXPECT_EQ(status.text(), "Failed to convert arg 'self':\nunknown or released Counter handle 424242");
  velmorant_ffi_future_free_buffer(future);
}

TEST(GeneratedFutures, AHandleFutureGivesANewObject) {
  take_continuations();
  const std::uint64_t counter = new_counter(3, none());
  const std::uint64_t future = velmorant_counter_later(cloned(counter), 4);
  velmorant_ffi_future_poll_handle(future, &continuation, 5);
  EXPECT_TRUE(take_continuations().empty());
  Counter::pending_later->complete(std::make_shared<Counter>(0, nullptr));
  Counter::pending_later.reset();
  EXPECT_EQ((take_continuations()), (std::vector<std::pair<std::uint64_t, std::int8_t>>{{5, 1}}));
  velmorant_ffi_future_poll_handle(future, &continuation, 6);
  Status status;
  const std::uint64_t made = velmorant_ffi_future_complete_handle(future, &status);
  ASSERT_EQ(status.code(), 0);
  velmorant_ffi_future_free_handle(future);
  EXPECT_EQ(velmorant_counter_add(made, 0, &status), 7);  // the call took over the only reference
  velmorant_counter_free(counter, &status);
  EXPECT_EQ(Counter::alive, 0);
  take_continuations();
}

TEST(GeneratedFunctions, FreeFunctionsLiftTheirArguments) {
  Status status;
  ByteBuffer out = velmorant_func_echo(text("h\xC3\xA9"), &status);
  EXPECT_EQ(text_of(out), "h\xC3\xA9");
  free_buffer(out);
  out = velmorant_func_echo(bytes({0xE2, 0x82}), &status);
  EXPECT_EQ(status.text(), "Failed to convert arg 'text':\nincomplete utf-8 byte sequence from index 0");
  EXPECT_EQ(velmorant_func_flip(0, &status), 1);
  EXPECT_EQ(velmorant_func_flip(2, &status), 0);
  EXPECT_EQ(status.text(), "Failed to convert arg 'value':\nunexpected byte for Boolean");
  out = velmorant_func_describe(lower(Mood::away), lower(std::optional<Shape>(Shape{Shape::dot{}})), &status);
  EXPECT_EQ(text_of(out), "away dot");
  free_buffer(out);
  out = velmorant_func_describe(bytes({0, 0, 0, 4}), none(), &status);
  EXPECT_EQ(status.text(), "Failed to convert arg 'mood':\nInvalid Mood enum value: 4");
  EXPECT_EQ(velmorant_checksum_func_echo(), velmorant_checksum_func_echo());
  EXPECT_NE(velmorant_checksum_func_echo(), velmorant_checksum_func_flip());
}

}  // namespace
}  // namespace velmorant::abi
