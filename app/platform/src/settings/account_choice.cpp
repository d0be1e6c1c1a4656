/*
 * Picks one account from a list and gives the text to show for it. A stored id wins while it is
 * still listed; otherwise the first account with a provider kind is taken, and failing that the
 * first of all.
 */
#include "velmorant/platform/account_choice.hpp"

#include <algorithm>

namespace velmorant::platform::AccountChoice {

std::optional<bindings::AccountInfo> pick(const std::vector<bindings::AccountInfo>& accounts,
                                          std::optional<std::int64_t> stored) {
  if (accounts.empty()) return std::nullopt;
  if (stored) {
    const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == *stored; });
    if (it != accounts.end()) return *it;
  }
  const auto withProvider =
      std::find_if(accounts.begin(), accounts.end(), [](const auto& a) { return a.providerKind.has_value(); });
  // front() needs a non-empty list, which the check at the top ensures.
  return withProvider != accounts.end() ? *withProvider : accounts.front();
}

std::string displayName(const bindings::AccountInfo& account) { return account.label ? *account.label : account.email; }

}  // namespace velmorant::platform::AccountChoice
