// The stored names of label colours and label scopes. Stored texts are read without failing: an
// unknown colour is grey, an unknown scope system. Folder roles are in folders.hpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmorant {

enum class LabelColour : std::uint8_t {
  red, orange, amber, lime, green, mint, cyan, sky, indigo, violet, pink, brown, slate, grey
};

enum class LabelScope : std::uint8_t { server, local, system };

// "red", "orange", ... "grey".
[[nodiscard]] std::string_view label_colour_name(LabelColour colour);
// The colour of exactly that name; any other text is grey.
[[nodiscard]] LabelColour label_colour_from_name(std::string_view name);

// "server", "local", "system".
[[nodiscard]] std::string_view label_scope_name(LabelScope scope);
// "server" and "local" as themselves; any other text is system.
[[nodiscard]] LabelScope label_scope_from_name(std::string_view name);

}  // namespace velmorant
