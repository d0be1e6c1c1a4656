// UTF-8 checks shared by every component that takes text from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorant::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid(std::string_view text);

// Byte offset of the first ill-formed sequence, or text.size() when there is none.
std::size_t first_invalid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string repair(std::string_view text);

}  // namespace velmorant::utf8
