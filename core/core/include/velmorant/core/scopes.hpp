// Whether granted OAuth scopes satisfy the scopes a provider asks for. A bare granted name
// ("Mail.ReadWrite") satisfies its resource-qualified form ("https://host/Mail.ReadWrite"); the
// reverse does not hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/core/provider.hpp"

namespace velmorant {
namespace provider {

// Equal when ASCII letters are compared without case (other bytes exactly).
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Equal ignoring ASCII case, or `granted` holds no "/", is shorter, and `wanted` ends with "/"
// and `granted` (ignoring ASCII case).
[[nodiscard]] bool scope_matches(std::string_view granted, std::string_view wanted);

}  // namespace provider

namespace scopes {

// `value` when `wanted` is not empty and every wanted scope is matched by some granted scope;
// none otherwise (no granted scope, or one wanted scope unmatched).
template <class T>
[[nodiscard]] std::optional<T> if_all_granted(T value, const std::vector<std::string>& granted,
                                              const std::vector<std::string>& wanted) {
  if (wanted.empty()) return std::nullopt;
  for (const auto& w : wanted) {
    bool found = false;
    for (const auto& g : granted) {
      if (provider::scope_matches(g, w)) {
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return value;
}

}  // namespace scopes

namespace provider {

// The permit when every wanted scope is granted (`scopes::if_all_granted`).
[[nodiscard]] inline std::optional<WritePermit> all_scopes_granted(WritePermit permit,
                                                                   const std::vector<std::string>& granted,
                                                                   const std::vector<std::string>& wanted) {
  return scopes::if_all_granted(permit, granted, wanted);
}

}  // namespace provider
}  // namespace velmorant
