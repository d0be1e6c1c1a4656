/*
 * Provides a two-case error and the converter that moves it through a buffer. The variant's
 * position links both halves: the wire tag is that position plus one, and description picks its
 * text from it as well.
 */
#pragma once

// A small declared error for the runtime tests, shaped as the generated errors are.

#include <string>
#include <variant>

#include "velmorant/bindings/runtime/converters.hpp"

namespace velmorant::bindings::testing {

struct TestError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // The order of the alternatives is part of the wire format; swapping them would change the tags
  // that write produces.
  std::variant<NotFound, Failed> value;

  std::string description() const {
    if (value.index() == 0) return "VelmorantCore.TestError.NotFound";
    return "VelmorantCore.TestError.Failed(message: \"" + std::get<1>(value).message + "\")";
  }
  friend bool operator==(const TestError&, const TestError&) = default;
};

}  // namespace velmorant::bindings::testing

template <>
struct velmorant::bindings::Converter<velmorant::bindings::testing::TestError> {
  using TestError = velmorant::bindings::testing::TestError;
  // The smallest error is a NotFound, which is just its 4-byte tag.
  static constexpr std::size_t kMinWireSize = 4;
  static std::expected<TestError, BindingError> read(BufferReader& reader) {
    auto tag = reader.readInt32();
    if (!tag) return std::unexpected(tag.error());
    if (*tag == 1) return TestError{TestError::NotFound{}};
    if (*tag == 2) {
      auto message = Converter<std::string>::read(reader);
      if (!message) return std::unexpected(message.error());
      return TestError{TestError::Failed{*message}};
    }
    // Tags other than 1 and 2, such as 0 or 3, are an error and never a default case.
    return std::unexpected(BindingError::unexpectedEnumCase());
  }
  static void write(BufferWriter& writer, const TestError& error) {
    // NotFound at index 0 is written as 1, Failed at index 1 as 2 followed by its message.
    writer.writeInt32(static_cast<std::int32_t>(error.value.index() + 1));
    if (error.value.index() == 1) writer.writeString(std::get<1>(error.value).message);
  }
};
