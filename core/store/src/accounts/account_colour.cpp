#include "velmorant/store/accounts/account_colour.hpp"

#include <array>

namespace velmorant::account_colour {
namespace {
constexpr std::array<std::string_view, 5> kNames{"teal", "blue", "plum", "green", "graphite"};
}  // namespace

std::string_view name(AccountColour colour) { return kNames[static_cast<std::size_t>(colour)]; }

AccountColour from_name(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return static_cast<AccountColour>(i);
  }
  return AccountColour::teal;
}

AccountColour least_used(std::span<const AccountColour> in_use) {
  std::array<std::size_t, kNames.size()> counts{};
  for (AccountColour c : in_use) ++counts[static_cast<std::size_t>(c)];
  std::size_t best = 0;
  for (std::size_t i = 1; i < counts.size(); ++i) {
    if (counts[i] < counts[best]) best = i;
  }
  return static_cast<AccountColour>(best);
}

}  // namespace velmorant::account_colour
