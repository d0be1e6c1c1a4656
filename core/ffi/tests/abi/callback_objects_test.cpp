// Callback objects the core makes itself, called through their exports as the application would
// call one it was handed: the method runs on the core's object, clones and releases count, the
// object goes with its last reference (a future in flight holds it past the application's last
// release), and a released, made-up or wrong-kind handle is refused naming `self`.
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "abi/call.hpp"
#include "abi/handles.hpp"
#include "velmorant/ffi/interface/callbacks.hpp"
#include "velmorant/ffi/interface/converters.hpp"
#include "velmorant/velmorant.h"

namespace velmorant::abi {
namespace {

std::string take_text(CallStatus& status) {
  OwnedBuffer owned(std::exchange(status.error_buf, kZeroBuffer));
  return text_of(owned.get());
}

class Clock final : public WallClock {
 public:
  explicit Clock(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~Clock() override { ++destroyed_; }
  std::int64_t now_ms() override { return ++calls * 1000; }
  std::atomic<int> calls{0};

 private:
  std::atomic<int>& destroyed_;
};

class Secrets final : public SecureStore {
 public:
  std::expected<std::optional<std::vector<std::uint8_t>>, SecureStoreError> get(std::string key) override {
    if (key == "locked") return std::unexpected(SecureStoreError{SecureStoreError::Unavailable{"keyring locked"}});
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, SecureStoreError> set(std::string key, std::vector<std::uint8_t> value) override {
    values[std::move(key)] = std::move(value);
    return {};
  }
  std::expected<void, SecureStoreError> delete_(std::string key) override {
    if (values.erase(key) == 0) return std::unexpected(SecureStoreError{SecureStoreError::Failed{"no " + key}});
    return {};
  }
  std::map<std::string, std::vector<std::uint8_t>> values;
};

// Answers each request later, through the completer the test keeps.
class Tokens final : public TokenProvider {
 public:
  explicit Tokens(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~Tokens() override { ++destroyed_; }
  Operation<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) override {
    asked.push_back(request.provider_account);
    auto [operation, completer] = Operation<std::expected<AccessToken, AuthError>>::pending(
        std::unexpected(AuthError{AuthError::Kind::Failed, std::nullopt, "dropped"}));
    completers.push_back(std::move(completer));
    return std::move(operation);
  }
  std::vector<std::string> asked;
  std::vector<Completer<std::expected<AccessToken, AuthError>>> completers;

 private:
  std::atomic<int>& destroyed_;
};

ByteBuffer text_in(std::string_view text) { return copy_buffer(text); }

TEST(CoreCallbackObjects, ClonesAndReleasesCountAndAReleasedHandleIsRefused) {
  std::atomic<int> destroyed = 0;
  auto clock = std::make_shared<Clock>(destroyed);
  std::weak_ptr<Clock> watch = clock;
  const std::uint64_t handle = insert_handle<WallClock>(std::move(clock));
  EXPECT_EQ(handle % 2, 0u) << "core-made handles are even";

  // Each call takes over a clone; the application's own reference stays.
  CallStatus status{0, kZeroBuffer};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(velmorant_wall_clock_now_ms(velmorant_object_clone(handle, &status), &status), i * 1000);
    EXPECT_EQ(status.code, 0);
  }
  EXPECT_EQ(watch.lock()->calls.load(), 3);

  // A second owner: the object stays until both released.
  EXPECT_EQ(velmorant_object_clone(handle, &status), handle);
  velmorant_callback_impl_free(handle, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(destroyed.load(), 0);
  velmorant_callback_impl_free(handle, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_TRUE(watch.expired());

  // After its last release the handle names nothing: every use is refused, nothing is run.
  (void)velmorant_wall_clock_now_ms(handle, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status),
            "Failed to convert arg 'self':\nunknown or released WallClock handle " + std::to_string(handle));
  status = {0, kZeroBuffer};
  velmorant_callback_impl_free(handle, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status), "unknown or released callback object handle " + std::to_string(handle));
  status = {0, kZeroBuffer};
  EXPECT_EQ(velmorant_object_clone(handle, &status), 0u);
  EXPECT_EQ(status.code, 2);
  (void)take_text(status);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CoreCallbackObjects, DeclaredErrorsAndWrongKindsCrossAsTheirCodes) {
  auto secrets = std::make_shared<Secrets>();
  const std::uint64_t handle = insert_handle<SecureStore>(secrets);
  CallStatus status{0, kZeroBuffer};
  auto clone = [&] { return velmorant_object_clone(handle, &status); };

  const std::vector<std::uint8_t> value = {0, 0, 0, 2, 7, 8};  // bytes: a count, then the bytes
  velmorant_secure_store_set(clone(), text_in("k"), copy_buffer(std::span(value)), &status);
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(secrets->values["k"], (std::vector<std::uint8_t>{7, 8}));
  OwnedBuffer got(velmorant_secure_store_get(clone(), text_in("k"), &status));
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(got.get().data, got.get().data + got.get().len),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 7, 8}));

  struct Case {
    std::string key;
    SecureStoreError error;
  };
  for (const auto& c : {Case{"locked", SecureStoreError{SecureStoreError::Unavailable{"keyring locked"}}},
                        Case{"absent", SecureStoreError{SecureStoreError::Failed{"no absent"}}}}) {
    status = {0, kZeroBuffer};
    if (c.key == "locked") {
      OwnedBuffer none(velmorant_secure_store_get(clone(), text_in(c.key), &status));
      EXPECT_EQ(none.get().len, 0u) << "the result of a failed call is empty";
    } else {
      velmorant_secure_store_delete(clone(), text_in(c.key), &status);
    }
    ASSERT_EQ(status.code, 1) << c.key;
    auto error = try_lift<SecureStoreError>(std::exchange(status.error_buf, kZeroBuffer));
    ASSERT_TRUE(error) << c.key;
    EXPECT_EQ(*error, c.error) << c.key;
  }

  // A secure store's handle is not a clock: refused, and the core takes nothing it refuses (the
  // clone made for that call is still the application's to release).
  status = {0, kZeroBuffer};
  (void)velmorant_wall_clock_now_ms(clone(), &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status), "Failed to convert arg 'self':\nhandle " + std::to_string(handle) +
                                   " is a SecureStore, not a WallClock");
  for (int owner = 0; owner < 2; ++owner) {
    status = {0, kZeroBuffer};
    velmorant_callback_impl_free(handle, &status);
    EXPECT_EQ(status.code, 0);
  }
  EXPECT_EQ(secrets.use_count(), 1) << "every reference the application held is gone";
  velmorant_callback_impl_free(handle, &status);
  EXPECT_EQ(status.code, 2);
  (void)take_text(status);
}

std::vector<std::pair<std::uint64_t, std::int8_t>>* woken = nullptr;
void continuation(std::uint64_t data, std::int8_t value) { woken->emplace_back(data, value); }

// The application releases the object while one of its asynchronous calls is in flight: the
// future keeps the object, completes with its answer, and the object goes with the future.
TEST(CoreCallbackObjects, AFutureInFlightOutlivesTheLastReleaseOfItsObject) {
  std::vector<std::pair<std::uint64_t, std::int8_t>> seen;
  woken = &seen;
  std::atomic<int> destroyed = 0;
  auto tokens = std::make_shared<Tokens>(destroyed);
  Tokens* inside = tokens.get();
  const std::uint64_t handle = insert_handle<TokenProvider>(std::move(tokens));
  CallStatus status{0, kZeroBuffer};

  const ByteBuffer request = lower(TokenRequest{ProviderKind::gmail, 7, "me@example.org", {"mail"}, std::nullopt, false});
  const std::uint64_t future = velmorant_token_provider_access_token(velmorant_object_clone(handle, &status), request);
  velmorant_callback_impl_free(handle, &status);  // the application's last reference
  ASSERT_EQ(status.code, 0);
  EXPECT_EQ(destroyed.load(), 0);

  velmorant_ffi_future_poll_buffer(future, &continuation, 1);
  ASSERT_EQ(inside->asked, std::vector<std::string>{"me@example.org"});
  EXPECT_TRUE(seen.empty());
  inside->completers.front().complete(AccessToken{"tok", 99});
  velmorant_ffi_future_poll_buffer(future, &continuation, 2);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::int8_t>>{{1, 1}, {2, 0}}));
  ByteBuffer out = velmorant_ffi_future_complete_buffer(future, &status);
  ASSERT_EQ(status.code, 0);
  auto token = try_lift<AccessToken>(out);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token, "tok");
  EXPECT_EQ(token->expires_at_ms, 99);
  velmorant_ffi_future_free_buffer(future);
  EXPECT_EQ(destroyed.load(), 1) << "the object went with the future, once";

  // Its handle is gone: a new call's future completes with the refusal of `self`.
  const ByteBuffer again = lower(TokenRequest{});
  const std::uint64_t refused = velmorant_token_provider_access_token(handle, again);
  velmorant_ffi_future_poll_buffer(refused, &continuation, 3);
  (void)velmorant_ffi_future_complete_buffer(refused, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status),
            "Failed to convert arg 'self':\nunknown or released TokenProvider handle " + std::to_string(handle));
  velmorant_ffi_future_free_buffer(refused);
  woken = nullptr;
}

}  // namespace
}  // namespace velmorant::abi
