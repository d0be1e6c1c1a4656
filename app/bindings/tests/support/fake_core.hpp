#pragma once

// Test doubles of the core's runtime exports for the bindings' runtime tests: buffers that are
// counted, a clone export that counts references, scriptable futures and a small start-up
// contract. One process-wide instance, reset by each test's fixture.

#include <velmorant/velmorant.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmorant::bindings::testing {

struct FakeFuture {
  int kind = 0;                       // 0 buffer, 1 handle, 2 none
  bool ready = false;
  bool woken = false;
  bool freed = false;
  bool completed = false;
  int polls = 0;
  int continuationCalls = 0;
  std::optional<std::pair<VelmorantFutureContinuation, std::uint64_t>> stored;
  std::vector<std::uint8_t> result;   // buffer kind: the result's bytes
  std::uint64_t handleResult = 0;
  std::int8_t code = 0;               // the completion's status code
  std::vector<std::uint8_t> error;    // its error buffer's bytes
  std::function<void()> onFree;       // runs when the future is freed before it completed
};

struct FakeCore {
  std::mutex mutex;
  std::set<const std::uint8_t*> liveBuffers;
  int buffersMade = 0;
  int buffersFreed = 0;
  std::map<std::uint64_t, int> clones;
  std::map<std::uint64_t, int> implFrees;
  std::set<std::uint64_t> failingClones;   // clone answers status 2 for these
  std::atomic<std::uint32_t> version{30};
  std::atomic<int> versionCalls{0};
  std::atomic<std::uint16_t> checksumA{0x1234};
  std::vector<std::string> registered;
  std::map<std::uint64_t, FakeFuture> futures;
  std::uint64_t nextFuture = 2;

  void reset();
  // A buffer as the core would hand one out.
  VelmorantByteBuffer buffer(const std::vector<std::uint8_t>& bytes);
  std::uint64_t makeFuture(int kind);
  // Wakes a pending future: its stored continuation gets 1 now, or the next poll does.
  void wake(std::uint64_t future);
  // Makes it ready with a result: its stored continuation gets 0 now.
  void finish(std::uint64_t future, std::int8_t code, std::vector<std::uint8_t> result,
              std::vector<std::uint8_t> error = {}, std::uint64_t handleResult = 0);
  FakeFuture future(std::uint64_t handle);
  std::size_t live();
};

FakeCore& fakeCore();

}  // namespace velmorant::bindings::testing
