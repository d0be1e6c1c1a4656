// Name keys: a person's name, written in Latin or Arabic letters, reduced to a consonant
// skeleton so that spellings of one name in either script meet ('karim' and 'كريم' both give
// "krm"). A key is a string of ASCII letters with an optional leading U+00B7 (middle dot) that
// marks a name beginning with a vowel. The functions are pure and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/fold.hpp"

namespace velmorant::names {

// The key of one word of a name, or nothing when the word leaves fewer than two key letters.
[[nodiscard]] std::optional<std::string> name_keys(std::string_view word);

// The distinct keys of every word of a name or address (for an address, of its local part), in
// the order in which they first occur. May be empty.
[[nodiscard]] std::vector<std::string> text_name_keys(std::string_view text);

}  // namespace velmorant::names
