#include "velmorant/text/ascii.hpp"

namespace velmorant {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace velmorant
