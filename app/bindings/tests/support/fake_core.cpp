/*
 * Implements the core's C exports on top of one shared FakeCore. Buffers are allocated with malloc
 * and tracked by address until freed. Futures are map entries that a test drives with wake and
 * finish, while the bindings poll, complete and free them through the exports. One non-recursive
 * mutex guards the maps and counters, so continuations, free hooks and buffer allocation run only
 * after it has been released.
 */
#include "support/fake_core.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>


namespace velmorant::bindings::testing {

FakeCore& fakeCore() {
  static FakeCore core;
  return core;
}

// Leaves live buffers tracked, so a later free of one is still recognised, and keeps counting
// future handles onwards. The version, checksum and registered tables also stay as they are.
void FakeCore::reset() {
  std::lock_guard lock(mutex);
  clones.clear();
  implFrees.clear();
  failingClones.clear();
  futures.clear();
  buffersMade = buffersFreed = 0;
}

namespace {
// Gives empty buffers a non-null address. It is never tracked or passed to free, because such a
// buffer has capacity 0.
std::uint8_t gPlaceholder = 0;

// Takes the core's mutex itself, so callers must not hold it. An empty buffer counts as made but
// not as live.
VelmorantByteBuffer allocate(FakeCore& core, const std::uint8_t* bytes, std::size_t size) {
  VelmorantByteBuffer out{};
  out.capacity = size;
  out.len = size;
  out.data = size == 0 ? &gPlaceholder : static_cast<std::uint8_t*>(std::malloc(size));
  if (size != 0) std::memcpy(out.data, bytes, size);
  std::lock_guard lock(core.mutex);
  if (size != 0) core.liveBuffers.insert(out.data);
  ++core.buffersMade;
  return out;
}

void callContinuation(std::pair<VelmorantFutureContinuation, std::uint64_t> stored, std::int8_t code) {
  stored.first(stored.second, code);
}
}  // namespace

VelmorantByteBuffer FakeCore::buffer(const std::vector<std::uint8_t>& bytes) {
  return allocate(*this, bytes.data(), bytes.size());
}

std::size_t FakeCore::live() {
  std::lock_guard lock(mutex);
  return liveBuffers.size();
}

// Future handles are even (2, 4, 6), unlike the odd ones given to application objects.
std::uint64_t FakeCore::makeFuture(int kind) {
  std::lock_guard lock(mutex);
  std::uint64_t handle = nextFuture;
  nextFuture += 2;
  futures[handle].kind = kind;
  return handle;
}

// Returns a copy taken under the lock, so a test can inspect it while other threads go on.
FakeFuture FakeCore::future(std::uint64_t handle) {
  std::lock_guard lock(mutex);
  return futures[handle];
}

// Takes the continuation out under the lock, so it is called at most once, and calls it
// afterwards, because it may poll again at once and need the same mutex. With nothing stored, the
// wake is remembered for the next poll.
void FakeCore::wake(std::uint64_t handle) {
  std::optional<std::pair<VelmorantFutureContinuation, std::uint64_t>> stored;
  {
    std::lock_guard lock(mutex);
    auto& f = futures[handle];
    if (f.stored) {
      stored = std::exchange(f.stored, std::nullopt);
      ++f.continuationCalls;
    } else {
      f.woken = true;
    }
  }
  if (stored) callContinuation(*stored, 1);
}

// Without a stored continuation nothing is called here; the ready flag makes the next poll answer
// 0.
void FakeCore::finish(std::uint64_t handle, std::int8_t code, std::vector<std::uint8_t> result,
                      std::vector<std::uint8_t> error, std::uint64_t handleResult) {
  std::optional<std::pair<VelmorantFutureContinuation, std::uint64_t>> stored;
  {
    std::lock_guard lock(mutex);
    auto& f = futures[handle];
    f.ready = true;
    f.code = code;
    f.result = std::move(result);
    f.error = std::move(error);
    f.handleResult = handleResult;
    if (f.stored) {
      stored = std::exchange(f.stored, std::nullopt);
      ++f.continuationCalls;
    }
  }
  if (stored) callContinuation(*stored, 0);
}

}  // namespace velmorant::bindings::testing

using velmorant::bindings::testing::fakeCore;

namespace {

void poll(std::uint64_t handle, VelmorantFutureContinuation continuation, std::uint64_t data) {
  auto& core = fakeCore();
  // -1 means still pending: the continuation is stored for later. 0 means ready to complete, 1
  // means poll again.
  std::int8_t now = -1;
  {
    std::lock_guard lock(core.mutex);
    auto& f = core.futures[handle];
    ++f.polls;
    // Ready or freed wins over a remembered wake, so a finished future answers 0 even if it was
    // woken before.
    if (f.ready || f.freed) {
      now = 0;
    } else if (f.woken) {
      f.woken = false;
      now = 1;
    } else {
      f.stored = std::make_pair(continuation, data);
    }
    if (now >= 0) ++f.continuationCalls;
  }
  if (now >= 0) continuation(data, now);
}

VelmorantByteBuffer complete(std::uint64_t handle, VelmorantCallStatus* status,
                             std::uint64_t* handleResult) {
  auto& core = fakeCore();
  std::vector<std::uint8_t> result, error;
  std::int8_t code;
  int kind;
  {
    std::lock_guard lock(core.mutex);
    auto& f = core.futures[handle];
    f.completed = true;
    // A freed future completes with 3, whatever finish had set, and carries no error buffer; only
    // codes 1 and 2 do.
    code = f.freed ? 3 : f.code;
    kind = f.kind;
    result = f.result;
    error = f.error;
    if (handleResult) *handleResult = f.handleResult;
  }
  // Success leaves the status untouched, so the caller must pass it in with code 0.
  if (code != 0) {
    status->code = code;
    if (code == 1 || code == 2) status->error_buf = core.buffer(error);
    return {};
  }
  if (kind != 0) return {};
  return core.buffer(result);
}

void freeFuture(std::uint64_t handle) {
  auto& core = fakeCore();
  std::optional<std::pair<VelmorantFutureContinuation, std::uint64_t>> stored;
  std::function<void()> onFree;
  {
    std::lock_guard lock(core.mutex);
    auto& f = core.futures[handle];
    f.freed = true;
    // The hook runs only if the future was never completed, and is moved out so that a second free
    // cannot run it again.
    if (!f.completed) onFree = std::move(f.onFree);
    if (f.stored) {
      stored = std::exchange(f.stored, std::nullopt);
      ++f.continuationCalls;
    }
  }
  if (onFree) onFree();
  // A waiting poller is released with 0; its following complete then gets code 3.
  if (stored) stored->first(stored->second, 0);
}


}  // namespace

extern "C" {

VelmorantByteBuffer velmorant_ffi_buffer_from_bytes(VelmorantBorrowedBytes bytes,
                                                    VelmorantCallStatus*) {
  // A null pointer is accepted only with length 0.
  if (bytes.len < 0 || (bytes.data == nullptr && bytes.len != 0)) std::abort();
  return velmorant::bindings::testing::allocate(fakeCore(), bytes.data,
                                                static_cast<std::size_t>(bytes.len));
}

void velmorant_ffi_buffer_free(VelmorantByteBuffer buffer, VelmorantCallStatus*) {
  auto& core = fakeCore();
  // Malformed buffers abort before anything is counted. Empty ones count as freed but own no
  // memory, so they return before the lookup.
  if (buffer.len > buffer.capacity) std::abort();
  if (buffer.data == nullptr && (buffer.len != 0 || buffer.capacity != 0)) std::abort();
  std::lock_guard lock(core.mutex);
  ++core.buffersFreed;
  if (buffer.data == nullptr || buffer.capacity == 0) return;
  if (core.liveBuffers.erase(buffer.data) == 0) std::abort();  // freed twice or never made
  std::free(buffer.data);
}

uint32_t velmorant_contract_version(void) {
  ++fakeCore().versionCalls;
  return fakeCore().version.load();
}

uint64_t velmorant_object_clone(uint64_t handle, VelmorantCallStatus* status) {
  auto& core = fakeCore();
  std::lock_guard lock(core.mutex);
  if (core.failingClones.contains(handle)) {
    status->code = 2;
    return 0;
  }
  // Counts the added references only, not the one the handle started with.
  ++core.clones[handle];
  return handle;
}

void velmorant_callback_impl_free(uint64_t handle, VelmorantCallStatus*) {
  auto& core = fakeCore();
  std::lock_guard lock(core.mutex);
  ++core.implFrees[handle];
}

void velmorant_ffi_future_poll_buffer(uint64_t h, VelmorantFutureContinuation c, uint64_t d) {
  poll(h, c, d);
}
VelmorantByteBuffer velmorant_ffi_future_complete_buffer(uint64_t h, VelmorantCallStatus* s) {
  return complete(h, s, nullptr);
}
void velmorant_ffi_future_free_buffer(uint64_t h) { freeFuture(h); }
void velmorant_ffi_future_poll_handle(uint64_t h, VelmorantFutureContinuation c, uint64_t d) {
  poll(h, c, d);
}
uint64_t velmorant_ffi_future_complete_handle(uint64_t h, VelmorantCallStatus* s) {
  uint64_t out = 0;
  // Handles 0 and the result travel beside the empty buffer that complete returns for this kind.
  complete(h, s, &out);
  return s->code == 0 ? out : 0;
}
void velmorant_ffi_future_free_handle(uint64_t h) { freeFuture(h); }
void velmorant_ffi_future_poll_void(uint64_t h, VelmorantFutureContinuation c, uint64_t d) {
  poll(h, c, d);
}
void velmorant_ffi_future_complete_void(uint64_t h, VelmorantCallStatus* s) {
  complete(h, s, nullptr);
}
void velmorant_ffi_future_free_void(uint64_t h) { freeFuture(h); }

}  // extern "C"

