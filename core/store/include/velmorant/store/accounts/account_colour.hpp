// The accent colour that tells an account's mail apart; stored as its lower-case name in
// `account.colour`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmorant {

enum class AccountColour : std::uint8_t { teal, blue, plum, green, graphite };

namespace account_colour {

[[nodiscard]] std::string_view name(AccountColour colour);
// The colour of exactly that name; any other text is teal.
[[nodiscard]] AccountColour from_name(std::string_view name);
// The colour the fewest of `in_use` have, a tie going to the earlier colour (teal, blue, plum,
// green, graphite); teal for none.
[[nodiscard]] AccountColour least_used(std::span<const AccountColour> in_use);

}  // namespace account_colour
}  // namespace velmorant
