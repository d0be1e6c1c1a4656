// The address-list text kept in `from_` and `to_` of `message_text` for the full-text index: per
// address its display name (empty when it has none), one space and the address, items joined by
// ", ". This reads it back.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "velmorant/store/documents/draft_lists.hpp"

namespace velmorant::addresses {

// The addresses of the text in order; words after the last address are dropped. Never fails.
[[nodiscard]] std::vector<Address> parse_list(std::string_view text);
// The first address of the text (a message's sender from its `from_` text); none when the text
// holds no address.
[[nodiscard]] std::optional<Address> first_address(std::string_view text);

}  // namespace velmorant::addresses
