// ASCII case for protocol words, header names, keys and addresses: only A-Z change, every other
// byte (UTF-8 included) is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace velmorant {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with A-Z made a-z.
std::string ascii_lower(std::string_view s);

// True when `a` and `b` are the same bytes but for the case of A-Z.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace velmorant
