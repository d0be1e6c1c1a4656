// Polled futures: an asynchronous export returns a future handle at once, and the work runs in
// the application's poll calls, one step at a time, on the polling thread. Whoever makes progress
// possible wakes the future; the core then calls the continuation of the waiting poll with 1.
// Freeing a pending future cancels it: the work is dropped (what it waited on is told), the stored
// continuation gets 0, and later wakes do nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "abi/call.hpp"
#include "abi/handles.hpp"
#include "velmorant/ai/operation.hpp"

namespace velmorant::abi {

enum class FutureKind : std::uint8_t { Buffer, Handle, Void };

// What a finished future holds: code 0 with its value (a buffer or a handle), or a failure
// (code 1 or 2 and its buffer). Owns the buffer and the handle's reference until taken.
class FutureOutcome {
 public:
  static FutureOutcome value(ByteBuffer buffer) noexcept { return FutureOutcome(0, buffer, 0); }
  static FutureOutcome handle(std::uint64_t handle) noexcept { return FutureOutcome(0, kZeroBuffer, handle); }
  static FutureOutcome done() noexcept { return FutureOutcome(0, kZeroBuffer, 0); }
  static FutureOutcome failed(Failure failure) noexcept {
    const std::int8_t code = failure.code();
    return FutureOutcome(code, failure.release(), 0);
  }

  FutureOutcome(FutureOutcome&& other) noexcept;
  FutureOutcome& operator=(FutureOutcome&& other) noexcept;
  ~FutureOutcome();

  [[nodiscard]] std::int8_t code() const noexcept { return code_; }
  [[nodiscard]] ByteBuffer take_buffer() noexcept { return std::exchange(buffer_, kZeroBuffer); }
  [[nodiscard]] std::uint64_t take_handle() noexcept { return std::exchange(handle_, 0); }

 private:
  FutureOutcome(std::int8_t code, ByteBuffer buffer, std::uint64_t handle) noexcept
      : code_(code), buffer_(buffer), handle_(handle) {}
  std::int8_t code_;
  ByteBuffer buffer_;
  std::uint64_t handle_;
};

// The work behind a future: an operation polled with the future's waker. A failure to lift an
// argument is an operation that is ready at once with that failure.
using FutureWork = Operation<FutureOutcome>;

// A new future of `kind` around `work`, with one reference for the application.
[[nodiscard]] std::uint64_t make_future(FutureKind kind, FutureWork work);

// A future that finishes at its first poll with `outcome` (failed liftings, ready answers).
[[nodiscard]] std::uint64_t make_ready_future(FutureKind kind, FutureOutcome outcome);

// How a typed result becomes a future outcome: the value lowered (or put in the handle table),
// the declared error lowered with code 1.
template <class T>
[[nodiscard]] FutureOutcome buffer_outcome(const T& value) {
  return FutureOutcome::value(lower(value));
}

// Exports behind velmorant_ffi_future_{poll,complete,free}_*.
void future_poll(FutureKind kind, std::uint64_t handle, VelmorantFutureContinuation continuation, std::uint64_t data);
// The outcome's value (buffer or handle, whichever the kind holds); the status for failures and
// for code 3 when there is no outcome.
struct Completion {
  ByteBuffer buffer = kZeroBuffer;
  std::uint64_t handle = 0;
};
[[nodiscard]] Completion future_complete(FutureKind kind, std::uint64_t handle, CallStatus* status) noexcept;
void future_free(FutureKind kind, std::uint64_t handle) noexcept;

}  // namespace velmorant::abi
