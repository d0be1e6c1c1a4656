// Small text helpers of the mail model: Unicode white-space trimming and splitting, full Unicode
// lower-casing. Private to the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant::mail_text {

// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
// The pieces of `s` between runs of Unicode white space, without empty pieces.
std::vector<std::string_view> split_words(std::string_view s);
// Full Unicode lower-casing (root locale). Ill-formed bytes become U+FFFD.
std::string lower(std::string_view s);
// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view s);
// Equal ignoring ASCII case.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace velmorant::mail_text
