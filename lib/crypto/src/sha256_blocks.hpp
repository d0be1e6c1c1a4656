// The compression function of SHA-256 (FIPS 180-4, section 6.2.2) over whole 64-byte blocks, in
// two forms that give the same result: portable code, and the x86 SHA extensions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmorant::crypto::blocks {

using State = std::array<std::uint32_t, 8>;

// Runs `count` blocks starting at `data` into `state`.
using Compress = void (*)(State& state, const std::uint8_t* data, std::size_t count);

void compress_portable(State& state, const std::uint8_t* data, std::size_t count);

// The form the processor can run: the SHA extensions where it has them (with SSSE3 and SSE4.1,
// which they come with), else the portable form. Asked of the processor once.
Compress fastest();

// The SHA-extension form, or null where the processor or the build has none (for tests).
Compress extension_form();

}  // namespace velmorant::crypto::blocks
