// The journal's native datagram: one field per entry, "NAME=value\n", or, for a value holding a
// newline, "NAME\n", the value's length as a little-endian 64-bit number, the value and "\n".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmorant::platform::journal {

using Field = std::pair<std::string, std::string>;

[[nodiscard]] std::string datagram(const std::vector<Field>& fields);

}  // namespace velmorant::platform::journal
