// The schema's migration texts, split by age: versions 1 to 11 and versions 12 to 32. Each text
// is one batch run inside its own transaction by the migration runner (migrations.cpp).
#pragma once

#include <span>
#include <string_view>

namespace velmorant::migrations::texts {

// Versions 1 to 11, in order.
std::span<const std::string_view> early();
// Versions 12 to 32, in order.
std::span<const std::string_view> late();

}  // namespace velmorant::migrations::texts
