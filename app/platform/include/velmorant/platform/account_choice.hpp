// Which account the main window shows when it opens: the one stored last, else the first with a
// provider, else the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform::AccountChoice {

inline constexpr const char* defaultsKey = "VelmorantCurrentAccount";

[[nodiscard]] std::optional<bindings::AccountInfo> pick(const std::vector<bindings::AccountInfo>& accounts,
                                                        std::optional<std::int64_t> stored);
// The account's label when it has one, otherwise its address.
[[nodiscard]] std::string displayName(const bindings::AccountInfo& account);

}  // namespace velmorant::platform::AccountChoice
