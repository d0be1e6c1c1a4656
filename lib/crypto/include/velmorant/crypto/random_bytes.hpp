// Random bytes for what must not be guessed (sign-in verifiers and states, MIME boundaries,
// Message-IDs, retry jitter), straight from the kernel's generator.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace velmorant::crypto {

// Fills `out` from getrandom(2), waiting if the kernel's generator is not seeded yet. An error
// ("the kernel's random source failed: ...") leaves no weaker source in its place.
[[nodiscard]] std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out);

}  // namespace velmorant::crypto
