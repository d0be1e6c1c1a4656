// The exports of callback objects through libvelmorant.so: each synchronous method called on an
// application object's handle reaches the registered table with the values it was given and hands
// back what the table answered, the handle released exactly once; declared errors and failures of
// the application's methods; an asynchronous method answered, refused and dropped; handles the
// core never made refused by its clone and release.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "c_abi_support.hpp"
#include "velmorant/testing/wire_samples.hpp"
#include "velmorant/velmorant.h"

namespace {

using namespace velmorant::c_abi_testing;
namespace samples = velmorant::wire_samples;

VelmorantByteBuffer text_in(const std::string& text) { return copy_in(Bytes(text.begin(), text.end())); }

// Takes the buffer over: its bytes.
Bytes take(VelmorantByteBuffer buffer) {
  Bytes out(buffer.data, buffer.data + buffer.len);
  velmorant_ffi_buffer_free(buffer, nullptr);
  return out;
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes sample_of(std::string_view type, std::uint64_t seed) { return samples::find(type)->sample(seed).bytes; }
Bytes argument_of(std::string_view callable, std::string_view argument, std::uint64_t seed) {
  return samples::find_argument(callable, argument)->sample(seed).bytes;
}

// What the application's tables answer, and what they were asked.
struct Application {
  std::mutex mutex;
  std::vector<std::string> calls;                 // "<method> <handle> <arguments>"
  std::map<std::uint64_t, int> releases;          // by handle
  std::int8_t code = 0;                           // the status the next synchronous method sets
  Bytes error;                                    // its error buffer (codes 1 and 2)
  Bytes result;                                   // the buffer a method with a result gives
  std::int64_t now = 0;
  // The pending asynchronous calls: completion function and callback data.
  std::vector<std::pair<VelmorantForeignFutureCompleteBuffer, std::uint64_t>> pending;
  std::vector<std::uint64_t> dropped;             // dropped callbacks seen, by their data

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Sets the scripted status; true when the method is to give its result.
  bool answer(VelmorantCallStatus* status) {
    if (code == 0) return true;
    status->code = code;
    status->error_buf = copy_in(error);
    return false;
  }
};
Application* app = nullptr;

std::string said(const char* method, std::uint64_t handle, const std::string& rest = "") {
  return std::string(method) + " " + std::to_string(handle) + (rest.empty() ? "" : " " + rest);
}

void release(std::uint64_t handle) {
  std::lock_guard lock(app->mutex);
  ++app->releases[handle];
}
std::uint64_t clone(std::uint64_t handle) { return handle; }

using Status = VelmorantCallStatus;

const VelmorantVtableBodyObserver kBody{
    &release, &clone,
    [](std::uint64_t h, std::int64_t m, std::uint8_t*, Status* s) {
      app->record(said("body_ready", h, std::to_string(m)));
      app->answer(s);
    },
    [](std::uint64_t h, std::int64_t m, std::uint8_t*, Status* s) {
      app->record(said("body_failed", h, std::to_string(m)));
      app->answer(s);
    },
    [](std::uint64_t h, std::int64_t a, VelmorantByteBuffer state, std::uint8_t*, Status* s) {
      app->record(said("attachment_changed", h, std::to_string(a) + " " + hex(take(state))));
      app->answer(s);
    }};
const VelmorantVtableErrorLog kLog{&release, &clone, [](std::uint64_t h, VelmorantByteBuffer r, std::uint8_t*, Status* s) {
                                     app->record(said("report", h, hex(take(r))));
                                     app->answer(s);
                                   }};
const VelmorantVtablePlatformAiProgress kProgress{
    &release, &clone, [](std::uint64_t h, VelmorantByteBuffer line, std::uint8_t*, Status* s) {
      app->record(said("progress", h, text_of(take(line))));
      app->answer(s);
    }};
const VelmorantVtablePlatformAiTrace kTrace{
    &release, &clone,
    [](std::uint64_t h, std::uint8_t lane, std::uint32_t rows, std::uint8_t*, Status* s) {
      app->record(said("batch_start", h, std::to_string(lane) + " " + std::to_string(rows)));
      app->answer(s);
    },
    [](std::uint64_t h, std::uint8_t lane, std::uint32_t rows, std::uint8_t*, Status* s) {
      app->record(said("batch_end", h, std::to_string(lane) + " " + std::to_string(rows)));
      app->answer(s);
    }};
const VelmorantVtablePlatformEmbedding kEmbedding{
    &release, &clone,
    [](std::uint64_t h, VelmorantByteBuffer* out, Status* s) {
      app->record(said("model_id", h));
      if (app->answer(s)) *out = copy_in(app->result);
    },
    nullptr, nullptr,
    [](std::uint64_t h, std::uint8_t*, Status* s) {
      app->record(said("unload", h));
      app->answer(s);
    }};
const VelmorantVtablePlatformGeneration kGeneration{
    &release, &clone,
    [](std::uint64_t h, VelmorantByteBuffer* out, Status* s) {
      app->record(said("caps", h));
      if (app->answer(s)) *out = copy_in(app->result);
    },
    [](std::uint64_t h, VelmorantByteBuffer* out, Status* s) {
      app->record(said("model_key", h));
      if (app->answer(s)) *out = copy_in(app->result);
    },
    nullptr, nullptr};
const VelmorantVtablePlatformWeightFetcher kFetcher{&release, &clone, nullptr,
                                                    [](std::uint64_t h, std::uint8_t*, Status* s) {
                                                      app->record(said("cancel", h));
                                                      app->answer(s);
                                                    }};
const VelmorantVtableSecureStore kStore{
    &release, &clone,
    [](std::uint64_t h, VelmorantByteBuffer key, VelmorantByteBuffer* out, Status* s) {
      app->record(said("get", h, text_of(take(key))));
      if (app->answer(s)) *out = copy_in(app->result);
    },
    [](std::uint64_t h, VelmorantByteBuffer key, VelmorantByteBuffer value, std::uint8_t*, Status* s) {
      app->record(said("set", h, text_of(take(key)) + " " + hex(take(value))));
      app->answer(s);
    },
    [](std::uint64_t h, VelmorantByteBuffer key, std::uint8_t*, Status* s) {
      app->record(said("delete", h, text_of(take(key))));
      app->answer(s);
    }};
const VelmorantVtableSyncObserver kSync{
    &release, &clone,
    [](std::uint64_t h, VelmorantByteBuffer st, std::uint8_t*, Status* s) {
      app->record(said("status_changed", h, hex(take(st))));
      app->answer(s);
    },
    [](std::uint64_t h, std::int64_t a, std::uint8_t*, Status* s) {
      app->record(said("account_changed", h, std::to_string(a)));
      app->answer(s);
    },
    [](std::uint64_t h, std::int64_t a, std::uint8_t*, Status* s) {
      app->record(said("labels_changed", h, std::to_string(a)));
      app->answer(s);
    }};
const VelmorantVtableTokenProvider kTokens{
    &release, &clone,
    [](std::uint64_t h, VelmorantByteBuffer request, VelmorantForeignFutureCompleteBuffer complete, std::uint64_t data,
       VelmorantForeignFutureDroppedCallback* dropped) {
      app->record(said("access_token", h, hex(take(request))));
      std::lock_guard lock(app->mutex);
      app->pending.emplace_back(complete, data);
      dropped->callback_data = h;
      dropped->callback = [](std::uint64_t data) {
        std::lock_guard hold(app->mutex);
        app->dropped.push_back(data);
      };
    }};
const VelmorantVtableViewObserver kView{&release, &clone,
                                        [](std::uint64_t h, VelmorantByteBuffer c, std::uint8_t*, Status* s) {
                                          app->record(said("changed", h, hex(take(c))));
                                          app->answer(s);
                                        }};
const VelmorantVtableWallClock kClock{&release, &clone, [](std::uint64_t h, std::int64_t* out, Status* s) {
                                        app->record(said("now_ms", h));
                                        if (app->answer(s)) *out = app->now;
                                      }};

class CallbackObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &application_;
    velmorant_init_callback_vtable_body_observer(&kBody);
    velmorant_init_callback_vtable_error_log(&kLog);
    velmorant_init_callback_vtable_platform_ai_progress(&kProgress);
    velmorant_init_callback_vtable_platform_ai_trace(&kTrace);
    velmorant_init_callback_vtable_platform_embedding(&kEmbedding);
    velmorant_init_callback_vtable_platform_generation(&kGeneration);
    velmorant_init_callback_vtable_platform_weight_fetcher(&kFetcher);
    velmorant_init_callback_vtable_secure_store(&kStore);
    velmorant_init_callback_vtable_sync_observer(&kSync);
    velmorant_init_callback_vtable_token_provider(&kTokens);
    velmorant_init_callback_vtable_view_observer(&kView);
    velmorant_init_callback_vtable_wall_clock(&kClock);
  }
  void TearDown() override { app = nullptr; }

  std::uint64_t next_handle() { return next_ += 2; }
  std::vector<std::string> calls() { return std::exchange(application_.calls, {}); }
  int releases(std::uint64_t handle) { return application_.releases[handle]; }

  Application application_;
  std::uint64_t next_ = 1001;  // odd: the application's handles
};

std::string message_of(VelmorantCallStatus& status) {
  return text_of(take(std::exchange(status.error_buf, VelmorantByteBuffer{0, 0, nullptr})));
}

// Every synchronous method of every callback interface, on the application's object.
TEST_F(CallbackObjects, SynchronousMethodsReachTheApplicationsTableAndReleaseTheHandleOnce) {
  const Bytes state = argument_of("body_observer_attachment_changed", "state", 3);
  const Bytes report = argument_of("error_log_report", "report", 4);
  const Bytes value = argument_of("secure_store_set", "value", 5);
  const Bytes sync_status = argument_of("sync_observer_status_changed", "status", 6);
  const Bytes change = argument_of("view_observer_changed", "change", 7);
  const Bytes caps = sample_of("GenCaps", 8);
  const Bytes model_key = sample_of("GenModelKey", 9);
  const Bytes secret{1, 0, 0, 0, 3, 'k', 'e', 'y'};

  struct Case {
    std::string method;
    Bytes answer;  // what the table gives back, for the methods with a result
    std::function<std::string(std::uint64_t, Status*)> call;  // the export's result, as text
    std::string arguments;                                      // what the table saw after the handle
    std::string result;
  };
  const std::vector<Case> cases = {
      {"body_ready", {}, [](auto h, auto s) { return velmorant_body_observer_body_ready(h, 42, s), std::string(); },
       "42", ""},
      {"body_failed", {}, [](auto h, auto s) { return velmorant_body_observer_body_failed(h, -3, s), std::string(); },
       "-3", ""},
      {"attachment_changed", {},
       [&](auto h, auto s) { return velmorant_body_observer_attachment_changed(h, 9, copy_in(state), s), std::string(); },
       "9 " + hex(state), ""},
      {"report", {}, [&](auto h, auto s) { return velmorant_error_log_report(h, copy_in(report), s), std::string(); },
       hex(report), ""},
      {"progress", {},
       [](auto h, auto s) { return velmorant_platform_ai_progress_progress(h, text_in("loading · 40%"), s), std::string(); },
       "loading · 40%", ""},
      {"batch_start", {},
       [](auto h, auto s) { return velmorant_platform_ai_trace_batch_start(h, 3, 50, s), std::string(); }, "3 50", ""},
      {"batch_end", {}, [](auto h, auto s) { return velmorant_platform_ai_trace_batch_end(h, 255, 0, s), std::string(); },
       "255 0", ""},
      {"model_id", Bytes{'e', '5', ' ', 0xC3, 0xA9},
       [](auto h, auto s) { return text_of(take(velmorant_platform_embedding_model_id(h, s))); }, "", "e5 é"},
      {"unload", {}, [](auto h, auto s) { return velmorant_platform_embedding_unload(h, s), std::string(); }, "", ""},
      {"caps", caps, [](auto h, auto s) { return hex(take(velmorant_platform_generation_caps(h, s))); }, "", hex(caps)},
      {"model_key", model_key, [](auto h, auto s) { return hex(take(velmorant_platform_generation_model_key(h, s))); },
       "", hex(model_key)},
      {"cancel", {}, [](auto h, auto s) { return velmorant_platform_weight_fetcher_cancel(h, s), std::string(); }, "",
       ""},
      {"get", secret, [](auto h, auto s) { return hex(take(velmorant_secure_store_get(h, text_in("account.7"), s))); },
       "account.7", hex(secret)},
      {"get", Bytes{0}, [](auto h, auto s) { return hex(take(velmorant_secure_store_get(h, text_in("none"), s))); },
       "none", "00"},
      {"set", {},
       [&](auto h, auto s) { return velmorant_secure_store_set(h, text_in("k"), copy_in(value), s), std::string(); },
       "k " + hex(value), ""},
      {"delete", {}, [](auto h, auto s) { return velmorant_secure_store_delete(h, text_in("k"), s), std::string(); },
       "k", ""},
      {"status_changed", {},
       [&](auto h, auto s) {
         return velmorant_sync_observer_status_changed(h, copy_in(sync_status), s), std::string();
       },
       hex(sync_status), ""},
      {"account_changed", {},
       [](auto h, auto s) { return velmorant_sync_observer_account_changed(h, 12, s), std::string(); }, "12", ""},
      {"labels_changed", {},
       [](auto h, auto s) { return velmorant_sync_observer_labels_changed(h, 13, s), std::string(); }, "13", ""},
      {"changed", {}, [&](auto h, auto s) { return velmorant_view_observer_changed(h, copy_in(change), s), std::string(); },
       hex(change), ""},
      {"now_ms", {}, [](auto h, auto s) { return std::to_string(velmorant_wall_clock_now_ms(h, s)); }, "",
       "1780000000123"},
  };
  application_.now = 1780000000123;
  for (const auto& c : cases) {
    application_.result = c.answer;
    const std::uint64_t handle = next_handle();
    Status status{};
    const std::string result = c.call(handle, &status);
    EXPECT_EQ(status.code, 0) << c.method << ": " << message_of(status);
    EXPECT_EQ(result, c.result) << c.method;
    EXPECT_EQ(calls(), std::vector<std::string>{said(c.method.c_str(), handle, c.arguments)}) << c.method;
    EXPECT_EQ(releases(handle), 1) << c.method << ": the export took the handle over and released it once";
  }
}

// A `SecureStoreError::Failed` with `message`, as the core lowers it.
Bytes store_failure(const std::string& message) {
  Bytes out{0, 0, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(message.size())};
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// The application's failures: a declared error crosses as its own bytes; any other failure of a
// method that declares an error becomes that error's catch-all case; a method without declared
// error fails the export, and so does a result that cannot be read.
TEST_F(CallbackObjects, TheApplicationsFailuresEndTheExportAsTheirKindSays) {
  const Bytes declared = sample_of("SecureStoreError", 11);
  struct Case {
    std::string name;
    std::int8_t code;
    Bytes error;
    Bytes result;
    std::function<void(std::uint64_t, Status*)> call;
    std::int8_t expected_code;
    std::string expected_text;  // empty: the error buffer is `declared`
  };
  const std::vector<Case> cases = {
      {"declared error of get", 1, declared, {},
       [](auto h, auto s) { velmorant_ffi_buffer_free(velmorant_secure_store_get(h, text_in("k"), s), nullptr); }, 1, ""},
      {"declared error of set", 1, declared, {},
       [](auto h, auto s) { velmorant_secure_store_set(h, text_in("k"), copy_in(Bytes{0, 0, 0, 0}), s); }, 1, ""},
      {"failure of delete", 2, Bytes{'l', 'o', 'c', 'k', 'e', 'd'}, {},
       [](auto h, auto s) { velmorant_secure_store_delete(h, text_in("k"), s); }, 1,
       text_of(store_failure("unexpected foreign error: locked"))},
      {"an unreadable declared error", 1, Bytes{0, 0, 0, 7}, {},
       [](auto h, auto s) { velmorant_secure_store_delete(h, text_in("k"), s); }, 1,
       text_of(store_failure("unexpected foreign error: the error could not be lifted from its buffer: "
                                   "Invalid SecureStoreError enum value: 7"))},
      {"code 1 of a method without declared error", 1, Bytes{}, {},
       [](auto h, auto s) { (void)velmorant_wall_clock_now_ms(h, s); }, 2,
       "Callback interface method returned unexpected error"},
      {"failure of an observer", 2, Bytes{'g', 'o', 'n', 'e'}, {},
       [](auto h, auto s) { velmorant_body_observer_body_ready(h, 1, s); }, 2, "Callback interface failure: gone"},
      {"an unreadable result", 0, {}, Bytes{0, 0, 0, 9},
       [](auto h, auto s) { velmorant_ffi_buffer_free(velmorant_platform_generation_caps(h, s), nullptr); }, 2,
       "Callback interface failure: not enough bytes remaining in buffer (0 < 4)"},
      {"an optional with tag 2", 0, {}, Bytes{2},
       [](auto h, auto s) { velmorant_ffi_buffer_free(velmorant_secure_store_get(h, text_in("k"), s), nullptr); }, 1,
       text_of(store_failure("unexpected foreign error: unexpected tag byte for Option"))},
  };
  for (const auto& c : cases) {
    application_.code = c.code;
    application_.error = c.error;
    application_.result = c.result;
    const std::uint64_t handle = next_handle();
    Status status{};
    c.call(handle, &status);
    EXPECT_EQ(status.code, c.expected_code) << c.name;
    if (c.expected_text.empty()) {
      EXPECT_EQ(take(std::exchange(status.error_buf, VelmorantByteBuffer{})), c.error) << c.name;
    } else {
      EXPECT_EQ(message_of(status), c.expected_text) << c.name;
    }
    EXPECT_EQ(releases(handle), 1) << c.name;
  }
}

std::vector<std::pair<std::uint64_t, std::int8_t>>* woken = nullptr;
void continuation(std::uint64_t data, std::int8_t value) { woken->emplace_back(data, value); }

// The token provider's asynchronous method: answered with a token, with its declared error, and
// dropped by freeing the future while the application still works on it.
TEST_F(CallbackObjects, AnAsynchronousMethodIsAnsweredRefusedOrDroppedThroughItsFuture) {
  std::vector<std::pair<std::uint64_t, std::int8_t>> seen;
  woken = &seen;
  const Bytes request = argument_of("token_provider_access_token", "request", 12);
  const Bytes token = sample_of("AccessToken", 13);
  const Bytes refusal = sample_of("AuthError", 14);

  struct Case {
    std::string name;
    std::int8_t code;  // the application's answer
    Bytes answer;
    std::int8_t expected;  // the future's completion
  };
  for (const Case& c : {Case{"token", 0, token, 0}, Case{"declared error", 1, refusal, 1}}) {
    const std::uint64_t handle = next_handle();
    const std::uint64_t future = velmorant_token_provider_access_token(handle, copy_in(request));
    velmorant_ffi_future_poll_buffer(future, &continuation, 1);
    EXPECT_TRUE(seen.empty()) << c.name << ": the application has not answered";
    EXPECT_EQ(calls(), std::vector<std::string>{said("access_token", handle, hex(request))}) << c.name;
    ASSERT_EQ(application_.pending.size(), 1u);
    const auto [complete, data] = application_.pending.front();
    application_.pending.clear();
    VelmorantForeignFutureResultBuffer answer{};
    (c.code == 0 ? answer.return_value : answer.call_status.error_buf) = copy_in(c.answer);
    answer.call_status.code = c.code;
    complete(data, answer);
    velmorant_ffi_future_poll_buffer(future, &continuation, 2);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 1}, {2, 0}})) << c.name;
    seen.clear();
    Status status{};
    const Bytes out = take(velmorant_ffi_future_complete_buffer(future, &status));
    EXPECT_EQ(status.code, c.expected) << c.name;
    EXPECT_EQ(c.code == 0 ? out : take(std::exchange(status.error_buf, VelmorantByteBuffer{})), c.answer) << c.name;
    velmorant_ffi_future_free_buffer(future);
    EXPECT_EQ(releases(handle), 1) << c.name;
    EXPECT_EQ(application_.dropped, std::vector<std::uint64_t>{handle}) << c.name << ": the dropped callback, once";
    application_.dropped.clear();
  }

  // Freed while the application works: the poll's continuation gets 0, the application's task is
  // told once, its handle released once, and its late answer is discarded.
  const std::uint64_t handle = next_handle();
  const std::uint64_t future = velmorant_token_provider_access_token(handle, copy_in(request));
  velmorant_ffi_future_poll_buffer(future, &continuation, 3);
  velmorant_ffi_future_free_buffer(future);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::int8_t>>{{3, 0}}));
  EXPECT_EQ(application_.dropped, std::vector<std::uint64_t>{handle});
  EXPECT_EQ(releases(handle), 1);
  ASSERT_EQ(application_.pending.size(), 1u);
  const auto [complete, data] = application_.pending.front();
  complete(data, VelmorantForeignFutureResultBuffer{copy_in(token), {}});
  EXPECT_EQ(seen.size(), 1u) << "nothing wakes after the drop";
  EXPECT_EQ(calls().size(), 1u);

  // An undecodable request still gives a future; it completes with the argument's failure, and
  // the application is never asked.
  const std::uint64_t other = next_handle();
  const std::uint64_t refused = velmorant_token_provider_access_token(other, copy_in(Bytes{0, 0, 0, 9}));
  velmorant_ffi_future_poll_buffer(refused, &continuation, 4);
  Status status{};
  velmorant_ffi_buffer_free(velmorant_ffi_future_complete_buffer(refused, &status), nullptr);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(message_of(status).rfind("Failed to convert arg 'request':\n", 0), 0u);
  velmorant_ffi_future_free_buffer(refused);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(releases(other), 1);
  woken = nullptr;
}

// An application's handle is the application's to clone and release: the core's clone and its
// release of callback objects refuse it, as they refuse a handle the core never made, and leave
// the application's object alone.
TEST_F(CallbackObjects, TheCoresCloneAndReleaseRefuseHandlesItNeverMade) {
  for (const std::uint64_t handle : {std::uint64_t{1003}, std::uint64_t{0}, std::uint64_t{424242}}) {
    Status status{};
    EXPECT_EQ(velmorant_object_clone(handle, &status), 0u) << handle;
    EXPECT_EQ(status.code, 2) << handle;
    EXPECT_EQ(message_of(status), "cannot clone: unknown or released handle " + std::to_string(handle));
    velmorant_callback_impl_free(handle, &status);
    EXPECT_EQ(status.code, 2) << handle;
    EXPECT_EQ(message_of(status), handle == 0 ? std::string("null callback object handle")
                                              : "unknown or released callback object handle " + std::to_string(handle));
  }
  EXPECT_TRUE(application_.releases.empty());
  EXPECT_TRUE(calls().empty());
}

}  // namespace
