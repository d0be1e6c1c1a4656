#include "velmorant/store/accounts/mail_names.hpp"

#include <array>
#include <cstddef>

namespace velmorant {
namespace {

constexpr std::array<std::string_view, 14> kColours = {"red",    "orange", "amber", "lime", "green",
                                                       "mint",   "cyan",   "sky",   "indigo", "violet",
                                                       "pink",   "brown",  "slate", "grey"};
constexpr std::array<std::string_view, 3> kScopes = {"server", "local", "system"};

}  // namespace

std::string_view label_colour_name(LabelColour colour) { return kColours[static_cast<std::size_t>(colour)]; }

LabelColour label_colour_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    if (kColours[i] == name) return static_cast<LabelColour>(i);
  }
  return LabelColour::grey;
}

std::string_view label_scope_name(LabelScope scope) { return kScopes[static_cast<std::size_t>(scope)]; }

LabelScope label_scope_from_name(std::string_view name) {
  if (name == "server") return LabelScope::server;
  if (name == "local") return LabelScope::local;
  return LabelScope::system;
}

}  // namespace velmorant
