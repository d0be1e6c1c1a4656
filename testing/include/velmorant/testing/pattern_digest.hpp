// The digest of the byte pattern the loopback test servers send (byte i is i % 251).
#pragma once

#include <cstdint>
#include <string>

namespace velmorant::testing {

// The SHA-256 of the pattern's first `size` bytes as 64 lower-case hexadecimal characters: the
// name of the blob file such a download becomes, worked out apart from the blob writer.
[[nodiscard]] std::string pattern_sha256(std::uint64_t size);

}  // namespace velmorant::testing
