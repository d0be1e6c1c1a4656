/*
 * Drives a core future from its first poll to its outcome. Each poll stores the driver in a map
 * under a fresh handle and passes that handle to the core, whose continuation takes the driver out
 * again with the poll's result. Result 0 fetches the outcome and frees the future, and any other
 * result polls again. handleMutex_ guards freed_, so completion and cancellation can't both
 * release the future.
 */
#include "velmorant/bindings/runtime/async_call.hpp"

#include <cstdio>
#include <utility>

#include "velmorant/bindings/runtime/handle_map.hpp"
#include "velmorant/bindings/runtime/task_pool.hpp"

namespace velmorant::bindings {

namespace {

HandleMap<FutureDriver>& continuationMap() {
  // Allocated once and never deleted, so a continuation that arrives while the process is exiting
  // still finds a live map.
  static auto* map = new HandleMap<FutureDriver>();
  return *map;
}

void pollExport(FutureKind kind, std::uint64_t future, std::uint64_t data) {
  switch (kind) {
    case FutureKind::buffer:
      velmorant_ffi_future_poll_buffer(future, &FutureDriver::continuation, data);
      return;
    case FutureKind::handle:
      velmorant_ffi_future_poll_handle(future, &FutureDriver::continuation, data);
      return;
    case FutureKind::none:
      velmorant_ffi_future_poll_void(future, &FutureDriver::continuation, data);
      return;
  }
}

void freeExport(FutureKind kind, std::uint64_t future) {
  switch (kind) {
    case FutureKind::buffer: velmorant_ffi_future_free_buffer(future); return;
    case FutureKind::handle: velmorant_ffi_future_free_handle(future); return;
    case FutureKind::none: velmorant_ffi_future_free_void(future); return;
  }
}

RawCompletion completeExport(FutureKind kind, std::uint64_t future) {
  RawCompletion raw;
  switch (kind) {
    case FutureKind::buffer:
      raw.buffer = velmorant_ffi_future_complete_buffer(future, &raw.status);
      break;
    case FutureKind::handle:
      raw.handle = velmorant_ffi_future_complete_handle(future, &raw.status);
      break;
    case FutureKind::none:
      velmorant_ffi_future_complete_void(future, &raw.status);
      break;
  }
  return raw;
}

}  // namespace

// The driver whose poll this thread is inside, so that a continuation the core calls from inside
// that poll (a future ready or woken at once) is answered on this thread once the poll returns,
// instead of through the pool.
namespace {
thread_local FutureDriver* tPolling = nullptr;
}  // namespace

void FutureDriver::poll() {
  // The map's shared reference keeps the driver alive until its continuation removes it. It must
  // be stored before the export runs, because the core may answer before that call returns.
  std::uint64_t data = continuationMap().insert(shared_from_this());
  std::int8_t answeredInside = kNoAnswer;
  {
    std::unique_lock lock(handleMutex_);
    if (freed_) {
      lock.unlock();
      (void)continuationMap().remove(data);
      return;
    }
    // The previous value is put back afterwards, since this poll may be nested inside another
    // driver's poll on the same thread.
    FutureDriver* outer = std::exchange(tPolling, this);
    pollExport(kind_, future_, data);
    tPolling = outer;
    answeredInside = std::exchange(answeredInside_, kNoAnswer);
  }
  // pollAnswered locks handleMutex_ itself, so it runs only after the block above has released it.
  if (answeredInside != kNoAnswer) pollAnswered(answeredInside);
}

void FutureDriver::continuation(std::uint64_t data, std::int8_t pollResult) {
  auto driver = continuationMap().remove(data);
  if (!driver) {
    std::printf("velmorant bindings: continuation called with an unknown handle %llu\n",
                static_cast<unsigned long long>(data));
    std::fflush(stdout);
    return;
  }
  if (tPolling == driver->get()) {
    // Inside this driver's poll on this thread (its lock is held): answered when the poll returns.
    (*driver)->answeredInside_ = pollResult;
    return;
  }
  // The job now owns the driver, as the map no longer does. If the poll is still inside the core
  // on another thread, the pool's worker waits for handleMutex_, not the thread that called the
  // continuation.
  TaskPool::continuations().post(
      [driver = std::move(*driver), pollResult](std::stop_token) {
        driver->pollAnswered(pollResult);
      });
}

std::size_t FutureDriver::pendingContinuations() { return continuationMap().size(); }

void FutureDriver::pollAnswered(std::int8_t pollResult) {
  if (pollResult != 0) {
    poll();
    return;
  }
  RawCompletion raw;
  {
    std::lock_guard lock(handleMutex_);
    if (freed_) return;  // cancelled: the outcome is known already
    // The outcome is fetched before the free ends the handle's life; freed_ then keeps a later
    // poll or cancel() away from it.
    raw = completeExport(kind_, future_);
    freeExport(kind_, future_);
    freed_ = true;
  }
  completed(raw);
}

void FutureDriver::cancel() {
  {
    std::lock_guard lock(handleMutex_);
    if (freed_) return;
    freeExport(kind_, future_);
    freed_ = true;
  }
  // Runs without the lock, and never as well as completed(): whichever path sets freed_ first
  // makes the other return early.
  cancelledBeforeCompletion();
}

}  // namespace velmorant::bindings
