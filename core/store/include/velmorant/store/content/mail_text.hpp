// Small text helpers of the mail model: Unicode white-space trimming and splitting, full Unicode
// lower-casing, text from outside made well-formed, and the search text of addresses. Private to
// the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::mail_text {

// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
// The pieces of `s` between runs of Unicode white space, without empty pieces.
std::vector<std::string_view> split_words(std::string_view s);
// The number of characters (Unicode scalar values); each ill-formed byte counts as one.
std::size_t char_count(std::string_view s);
// Full Unicode lower-casing (root locale). Ill-formed bytes become U+FFFD.
std::string lower(std::string_view s);
// ASCII letters lower-cased, every other byte kept.
using velmorant::ascii_lower;
// Equal ignoring ASCII case.
bool iequals_ascii(std::string_view a, std::string_view b);

// Text from outside as the store keeps it: ill-formed bytes replaced by U+FFFD, so that every
// later checked read succeeds and an unchanged report compares equal to what is stored.
std::string well_formed(std::string_view text);
// "name email" made well-formed, the name empty when there is none.
std::string address_text(const MailAddress& a);
// `out` followed by the address texts of `list`, each after ", " unless it comes first.
std::string address_list_text(const std::vector<MailAddress>& list, std::string out = {});

}  // namespace velmorant::mail_text
