#include "log/journal_datagram.hpp"

#include <cstdint>

namespace velmorant::platform::journal {

std::string datagram(const std::vector<Field>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += name;
    if (value.find('\n') == std::string::npos) {
      out += '=';
      out += value;
    } else {
      out += '\n';
      std::uint64_t length = value.size();
      for (int i = 0; i < 8; ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
      out += value;
    }
    out += '\n';
  }
  return out;
}

}  // namespace velmorant::platform::journal
