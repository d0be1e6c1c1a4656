// The frame of one exported call: lift the arguments, run the body, lower the outcome, and turn
// every kind of failure into the caller's CallStatus. Nothing but a status and a buffer leaves it.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "abi/converter.hpp"
#include "abi/handles.hpp"

namespace velmorant::abi {

// A call that did not succeed: code 1 with the lowered declared error, or code 2 with the
// message's bytes. Owns its buffer until it is written into a status.
class Failure {
 public:
  Failure(std::int8_t code, ByteBuffer buffer) noexcept : code_(code), buffer_(buffer) {}
  Failure(Failure&& other) noexcept : code_(other.code_), buffer_(std::exchange(other.buffer_, kZeroBuffer)) {}
  Failure& operator=(Failure&& other) noexcept {
    if (this != &other) {
      free_buffer(buffer_);
      code_ = other.code_;
      buffer_ = std::exchange(other.buffer_, kZeroBuffer);
    }
    return *this;
  }
  ~Failure() { free_buffer(buffer_); }

  [[nodiscard]] std::int8_t code() const noexcept { return code_; }
  [[nodiscard]] const ByteBuffer& buffer() const noexcept { return buffer_; }
  [[nodiscard]] ByteBuffer release() noexcept { return std::exchange(buffer_, kZeroBuffer); }
  // Writes code and buffer into `status` (nothing when it is null) and gives the buffer up.
  void write_to(CallStatus* status) noexcept;

 private:
  std::int8_t code_;
  ByteBuffer buffer_;
};

template <class T>
using CallOutcome = std::expected<T, Failure>;

// Code 2 with `message`; an empty buffer when even that cannot be formed.
[[nodiscard]] Failure unexpected_failure(std::string_view message) noexcept;
// Code 2 with "Failed to convert arg '{}':\n{}".
[[nodiscard]] Failure lift_failure(std::string_view argument, const LiftError& error) noexcept;
// The unexpected failure of the exception in flight: its text, or "an unexpected failure with no
// description".
[[nodiscard]] Failure current_exception_failure() noexcept;

// Code 1 with the error lowered as the callable's declared error type.
template <class E>
[[nodiscard]] Failure declared_error(const E& error) {
  return Failure(1, lower_as<E>(error));
}

// A handle argument that is not in a buffer: lifted by the converter of its key, failures named
// after the argument.
template <class Key>
[[nodiscard]] CallOutcome<value_of<Key>> lift_handle_arg(std::string_view argument, std::uint64_t handle) {
  auto value = Converter<Key>::from_handle(handle);
  if (!value) return std::unexpected(lift_failure(argument, value.error()));
  return std::move(*value);
}

// An argument buffer: the call owns it and frees it when the call ends.
template <class T>
[[nodiscard]] CallOutcome<value_of<T>> lift_arg(std::string_view argument, const OwnedBuffer& buffer) {
  if (!buffer.valid()) return std::unexpected(lift_failure(argument, LiftError{buffer.problem()}));
  auto value = try_lift<T>(buffer.bytes());
  if (!value) return std::unexpected(lift_failure(argument, value.error()));
  return std::move(*value);
}

[[nodiscard]] inline CallOutcome<bool> lift_bool_arg(std::string_view argument, std::int8_t value) {
  auto lifted = lift_bool(value);
  if (!lifted) return std::unexpected(lift_failure(argument, lifted.error()));
  return *lifted;
}

template <class R>
[[nodiscard]] constexpr R zero_value() noexcept {
  if constexpr (std::is_same_v<R, ByteBuffer>) {
    return kZeroBuffer;
  } else {
    return R{};
  }
}

// The release export of a handle of `kind` (any callback object when null): code 2 with the
// reason when the handle is not a live one of that kind.
void release_export(std::uint64_t handle, const HandleKind* kind, CallStatus* status) noexcept;

// Runs `body` (returning CallOutcome<R>) inside the guard: a failure outcome is written into
// `status`, every exception becomes code 2, and the result is then the zero value of R.
template <class R, class Body>
R run_call(CallStatus* status, Body&& body) noexcept {
  try {
    CallOutcome<R> outcome = std::forward<Body>(body)();
    if (outcome) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return std::move(*outcome);
      }
    }
    outcome.error().write_to(status);
  } catch (...) {
    current_exception_failure().write_to(status);
  }
  if constexpr (!std::is_void_v<R>) return zero_value<R>();
}

}  // namespace velmorant::abi
