#pragma once

// Hashing and description of interface values, shared by every generated type: a record feeds
// its fields in order, an enumeration its case's position (from 0) then the case's fields, an
// optional 0 or 1 and the value, a sequence its count and its items. Descriptions are the
// values' debug form ("VelmorantCore.CoreError.NotFound", strings in double quotes).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "velmorant/bindings/runtime/binding_error.hpp"

namespace velmorant::bindings {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
void hashInto(std::size_t& seed, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value) {
      hashCombine(seed, 0);
    } else {
      hashCombine(seed, 1);
      hashInto(seed, *value);
    }
  } else if constexpr (IsVector<T>::value) {
    hashCombine(seed, value.size());
    for (const auto& item : value) hashInto(seed, item);
  } else {
    hashCombine(seed, std::hash<T>{}(value));
  }
}

std::string quoted(const std::string& text);

template <class T>
std::string describeValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? describeValue(*value) : std::string("nil");
  } else if constexpr (IsVector<T>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ", ";
      out += describeValue(value[i]);
    }
    return out + "]";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return quoted(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::int64_t>(value));
  } else if constexpr (requires { value.description(); }) {
    return value.description();
  } else {
    return "...";
  }
}

}  // namespace velmorant::bindings
