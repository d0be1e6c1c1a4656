#pragma once

// The binding layer's own failures. They never cross the interface: the core's declared errors
// are generated value types, and a call that can fail returns one of those or a BindingError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmorant::bindings {

class BindingError {
 public:
  enum class Case : std::uint8_t {
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedCallStatusCode,
    unexpectedCallError,
    unexpectedStaleHandle,
    corePanic,
    // An asynchronous call ended by cancellation: the application freed its future, or the core
    // reported the call cancelled (completion code 3).
    cancelled,
    // A count of a sequence, string or bytes value below zero.
    negativeCount,
  };

  static BindingError bufferOverflow() { return BindingError(Case::bufferOverflow); }
  static BindingError incompleteData() { return BindingError(Case::incompleteData); }
  static BindingError unexpectedOptionalTag() { return BindingError(Case::unexpectedOptionalTag); }
  static BindingError unexpectedEnumCase() { return BindingError(Case::unexpectedEnumCase); }
  static BindingError unexpectedNullPointer() { return BindingError(Case::unexpectedNullPointer); }
  static BindingError unexpectedCallStatusCode() {
    return BindingError(Case::unexpectedCallStatusCode);
  }
  static BindingError unexpectedCallError() { return BindingError(Case::unexpectedCallError); }
  static BindingError unexpectedStaleHandle() { return BindingError(Case::unexpectedStaleHandle); }
  static BindingError corePanic(std::string message) {
    return BindingError(Case::corePanic, std::move(message));
  }
  static BindingError cancelled() { return BindingError(Case::cancelled); }
  static BindingError negativeCount() { return BindingError(Case::negativeCount); }

  [[nodiscard]] Case kind() const { return case_; }
  // The core's failure message of corePanic; empty for every other case.
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::string description() const;
  // The case's name as written above ("unexpectedStaleHandle"); the text a callback entry sends
  // back with status 2 for a missing handle.
  [[nodiscard]] std::string_view caseName() const;

  friend bool operator==(const BindingError&, const BindingError&) = default;

 private:
  explicit BindingError(Case kind, std::string message = {})
      : case_(kind), message_(std::move(message)) {}

  Case case_;
  std::string message_;
};

// The fixed sentence of a status 2 that carries no message.
inline constexpr std::string_view kCoreFailedWithoutMessage =
    "The core failed unexpectedly without a message";

// The failure of a call that declares the error type Declared: that error or a BindingError.
template <class Declared>
using Error = std::variant<Declared, BindingError>;

// Feeds a value into a running hash the way every interface value hashes: fields in order, a
// case's position before its fields, optionals and sequences with their tag or count first.
inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace velmorant::bindings

template <>
struct std::hash<velmorant::bindings::BindingError> {
  std::size_t operator()(const velmorant::bindings::BindingError& error) const noexcept {
    std::size_t seed = static_cast<std::size_t>(error.kind());
    velmorant::bindings::hashCombine(seed, std::hash<std::string>{}(error.message()));
    return seed;
  }
};
