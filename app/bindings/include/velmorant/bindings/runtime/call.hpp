#pragma once

// One synchronous call into the core: the start-up gate, a zeroed status, the call, and the
// status turned into the raw result or a failure. The declared error (a generated value type
// with a Converter) is lifted from the status buffer of code 1; void declares none.

#include <velmorant/velmorant.h>

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmorant/bindings/runtime/binding_error.hpp"
#include "velmorant/bindings/runtime/buffer.hpp"
#include "velmorant/bindings/runtime/converters.hpp"
#include "velmorant/bindings/runtime/startup.hpp"

namespace velmorant::bindings {

namespace detail {
template <class Declared>
struct FailureOf {
  using type = Error<Declared>;
};
template <>
struct FailureOf<void> {
  using type = BindingError;
};
}  // namespace detail

// What a call that declares Declared can fail with: Error<Declared>, or BindingError alone.
template <class Declared>
using Failure = typename detail::FailureOf<Declared>::type;

// A BindingError as the failure of a call declaring Declared.
template <class Declared>
Failure<Declared> bindingFailure(BindingError error) {
  return Failure<Declared>(std::move(error));
}

// The message of a status 2: the buffer's bytes with UTF-8 repaired, or the fixed sentence
// when the core sent none. The buffer is released.
std::string takePanicMessage(VelmorantByteBuffer buffer);

// Turns a filled status into success or the failure it reports; code 1 and 2 buffers are
// released here. Code 3 reports a cancelled call; codes past 3 leave the buffer untouched.
template <class Declared>
std::expected<void, Failure<Declared>> checkStatus(const VelmorantCallStatus& status) {
  switch (status.code) {
    case 0:
      return {};
    case 1:
      if constexpr (std::is_void_v<Declared>) {
        ByteBuffer::free(status.error_buf);
        return std::unexpected(BindingError::unexpectedCallError());
      } else {
        auto declared = liftFromBuffer<Declared>(status.error_buf);
        if (!declared) return std::unexpected(bindingFailure<Declared>(declared.error()));
        return std::unexpected(Failure<Declared>(std::in_place_index<0>, std::move(*declared)));
      }
    case 2:
      return std::unexpected(
          bindingFailure<Declared>(BindingError::corePanic(takePanicMessage(status.error_buf))));
    case 3:
      return std::unexpected(bindingFailure<Declared>(BindingError::cancelled()));
    default:
      return std::unexpected(bindingFailure<Declared>(BindingError::unexpectedCallStatusCode()));
  }
}

// Runs call(&status) behind the start-up gate with a zeroed status and returns its raw result.
template <class Declared = void, class Call>
auto callWithStatus(Call&& call)
    -> std::expected<std::invoke_result_t<Call, VelmorantCallStatus*>, Failure<Declared>> {
  ensureStartupCheck();
  VelmorantCallStatus status{};
  using Raw = std::invoke_result_t<Call, VelmorantCallStatus*>;
  if constexpr (std::is_void_v<Raw>) {
    std::forward<Call>(call)(&status);
    return checkStatus<Declared>(status);
  } else {
    Raw raw = std::forward<Call>(call)(&status);
    auto checked = checkStatus<Declared>(status);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return raw;
  }
}

// The result of a call lifted as Top (TopLevel<T> unless the value needs another converter); a
// lift failure becomes the call's failure.
template <class T, class Declared, class Top = TopLevel<T>, class Raw>
std::expected<T, Failure<Declared>> liftResult(std::expected<Raw, Failure<Declared>> raw) {
  if (!raw) return std::unexpected(std::move(raw.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    auto value = Top::lift(std::move(*raw));
    if (!value) return std::unexpected(bindingFailure<Declared>(value.error()));
    return std::move(*value);
  }
}

// The text of a failure, as its value's description.
std::string describe(const BindingError& failure);
template <class Declared>
std::string describe(const Error<Declared>& failure) {
  return std::visit([](const auto& error) { return error.description(); }, failure);
}

// For callables that declare no error: any failure stops the process, naming the callable.
template <class T>
T valueOrFatal(std::expected<T, BindingError> result, std::string_view callable) {
  if (!result) fatalError(std::string(callable) + " failed: " + result.error().description());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace velmorant::bindings
