// What the hand-written converters of custom interface types share. Each custom type has its own
// header in this folder, named after the type; the generated converters include the headers of the
// custom types the definition declares, after declaring every generated converter, so a custom
// converter may use any of them. Case numbers are the interface's (1 for the first declared case).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "abi/converter.hpp"
#include "velmorant/ffi/interface/callbacks.hpp"

namespace velmorant::abi::custom_detail {

// Reads one field of type `Key` into `target`; the failure when there is one.
template <class Key, class T>
[[nodiscard]] std::optional<LiftError> read_into(WireReader& in, T& target) {
  auto value = Converter<Key>::try_read(in);
  if (!value) return std::move(value.error());
  target = std::move(*value);
  return std::nullopt;
}

// A case number as a kind whose enumerators are declared in case order, the first with value `first`.
template <class Kind>
[[nodiscard]] LiftResult<Kind> read_kind(WireReader& in, std::int32_t cases, std::string_view type_name,
                                         int first = 0) {
  auto number = in.read_case(cases, type_name);
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<Kind>(*number - 1 + first);
}

template <class Kind>
void write_kind(WireWriter& out, Kind kind, int first = 0) {
  out.write<std::int32_t>(static_cast<std::int32_t>(kind) - first + 1);
}

}  // namespace velmorant::abi::custom_detail

// Reads one field into `target`; a failure returns from the enclosing try_read.
#define VELMORANT_ABI_READ(Key, target)                                                  \
  if (auto read_failure = custom_detail::read_into<Key>(in, target); read_failure) { \
    return std::unexpected(std::move(*read_failure));                                 \
  }
