// Reading Graph's JSON answers (private): one parser with a nesting cap, and lenient member
// access (a missing member or one of the wrong type reads as its default).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmorant::graph::gjson {

using Json = nlohmann::json;

// Deeper answers are refused before they are parsed.
inline constexpr int kMaxNesting = 512;

// One JSON document (nothing but white space after it). The error is the parser's description.
[[nodiscard]] std::expected<Json, std::string> parse(std::string_view text);

// The member `key` of `v` when `v` is an object holding it; null otherwise.
const Json* member(const Json& v, std::string_view key);
Json* member(Json& v, std::string_view key);
// The member as a string, when it is one.
const std::string* string_member(const Json& v, std::string_view key);
std::optional<bool> bool_member(const Json& v, std::string_view key);
// A non-negative integer (a JSON number without fraction or exponent that fits 64 bits).
std::optional<std::uint64_t> uint_member(const Json& v, std::string_view key);
std::optional<std::uint64_t> as_uint(const Json& v);

}  // namespace velmorant::graph::gjson
