// Compact JSON output for the stored documents: no white space, strings escaped the one way the
// store writes them, integers in plain digits, floats in their shortest form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::json {

// Appends `text` as a JSON string: `"` and `\` escaped with a backslash, U+0008, U+0009, U+000A,
// U+000C and U+000D as \b \t \n \f \r, every other character below U+0020 as \u00xx (lower-case
// hex); everything else, U+007F and non-ASCII included, as its raw bytes.
void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
// The shortest decimal form that reads back to the same value ("0.5", "1.0", "1e-7", "1.5e300");
// NaN and the infinities as `null`.
void append_float(std::string& out, double value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// A JSON array of the ids' decimal numbers in list order ("[]" when empty), for json_each.
std::string ids_to_json(const std::vector<std::int64_t>& ids);
// A JSON array of the texts as strings in list order ("[]" when empty).
std::string strings_to_json(const std::vector<std::string>& texts);

}  // namespace velmorant::json
