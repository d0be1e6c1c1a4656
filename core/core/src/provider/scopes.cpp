#include "velmorant/core/scopes.hpp"

#include "velmorant/text/ascii.hpp"

namespace velmorant::provider {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

bool scope_matches(std::string_view granted, std::string_view wanted) {
  if (equal_ignoring_ascii_case(granted, wanted)) return true;
  if (granted.find('/') != std::string_view::npos) return false;
  if (wanted.size() <= granted.size()) return false;
  const std::size_t cut = wanted.size() - granted.size();
  if (is_continuation(wanted[cut])) return false;  // the cut falls inside a character
  return wanted[cut - 1] == '/' && equal_ignoring_ascii_case(wanted.substr(cut), granted);
}

}  // namespace velmorant::provider
