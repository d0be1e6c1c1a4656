// Handles: even, never reused, checked at every use; clone and release counting; an object
// destroyed exactly once and kept alive by a call in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "abi/call.hpp"
#include "abi/handles.hpp"
#include "abi/runtime_exports.h"

namespace velmorant::abi {
namespace {

struct Counted {
  explicit Counted(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~Counted() { ++destroyed_; }
  std::atomic<int>& destroyed_;
};
struct Other {};

}  // namespace

template <>
struct HandleKindOf<Counted> {
  static constexpr HandleKind value{"Counted"};
};
template <>
struct HandleKindOf<Other> {
  static constexpr HandleKind value{"Other", true};
};

namespace {

std::string take_text(CallStatus& status) {
  OwnedBuffer owned(std::exchange(status.error_buf, kZeroBuffer));
  return text_of(owned.get());
}

TEST(Handles, AreEvenAndCloneThenTwoReleasesDestroyOnce) {
  std::atomic<int> destroyed = 0;
  const std::uint64_t handle = insert_handle(std::make_shared<Counted>(destroyed));
  EXPECT_EQ(handle % 2, 0u);
  EXPECT_NE(handle, 0u);
  CallStatus status{0, kZeroBuffer};
  EXPECT_EQ(velmorant_object_clone(handle, &status), handle);
  ASSERT_TRUE(handles::release(handle, handle_kind<Counted>()));
  EXPECT_EQ(destroyed, 0);
  ASSERT_TRUE(handles::release(handle, handle_kind<Counted>()));
  EXPECT_EQ(destroyed, 1);
  auto again = handles::release(handle, handle_kind<Counted>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "unknown or released Counted handle " + std::to_string(handle));
  EXPECT_EQ(destroyed, 1);
}

TEST(Handles, StaleMadeUpAndWrongKindHandlesAreRefusedWithAMessage) {
  std::atomic<int> destroyed = 0;
  const std::uint64_t counted = insert_handle(std::make_shared<Counted>(destroyed));
  const std::uint64_t other = insert_handle(std::make_shared<Other>());
  EXPECT_EQ(take_handle<Other>(counted).error(),
            "handle " + std::to_string(counted) + " is a Counted, not a Other");
  EXPECT_EQ(take_handle<Counted>(0).error(), "null Counted handle");
  EXPECT_EQ(take_handle<Counted>(0xDEADBEE0).error(), "unknown or released Counted handle 3735928544");
  CallStatus status{0, kZeroBuffer};
  EXPECT_EQ(velmorant_object_clone(0xDEADBEE0, &status), 0u);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status), "cannot clone: unknown or released handle 3735928544");
  // callback_impl_free releases callback objects only.
  status = {0, kZeroBuffer};
  velmorant_callback_impl_free(counted, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status), "handle " + std::to_string(counted) + " is a Counted, not a callback object");
  status = {0, kZeroBuffer};
  velmorant_callback_impl_free(other, &status);
  EXPECT_EQ(status.code, 0);
  ASSERT_TRUE(handles::release(counted, handle_kind<Counted>()));
  EXPECT_EQ(destroyed, 1);
}

TEST(Handles, ACallInFlightKeepsItsObjectAfterTheLastRelease) {
  std::atomic<int> destroyed = 0;
  const std::uint64_t handle = insert_handle(std::make_shared<Counted>(destroyed));
  ASSERT_TRUE(handles::clone(handle));                    // the application clones for the call
  auto in_call = take_handle<Counted>(handle);            // the call takes that reference over
  ASSERT_TRUE(in_call);
  ASSERT_TRUE(handles::release(handle, handle_kind<Counted>()));  // the application's last one
  EXPECT_EQ(destroyed, 0);
  EXPECT_FALSE(handles::clone(handle));
  in_call->reset();                                       // the call ends
  EXPECT_EQ(destroyed, 1);
}

TEST(Handles, ConcurrentClonesAndReleasesDestroyExactlyOnce) {
  std::atomic<int> destroyed = 0;
  const std::uint64_t handle = insert_handle(std::make_shared<Counted>(destroyed));
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  for (int i = 0; i < kThreads * kRounds; ++i) ASSERT_TRUE(handles::clone(handle));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto object = take_handle<Counted>(handle);
        ASSERT_TRUE(object);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 0);
  ASSERT_TRUE(handles::release(handle, handle_kind<Counted>()));
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace velmorant::abi
