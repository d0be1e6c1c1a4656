// The three provider kinds. The interface carries them as case numbers 1, 2, 3.
#pragma once

#include <cstdint>

namespace velmorant {

enum class ProviderKind : std::uint8_t { graph = 1, gmail = 2, fake = 3 };

}  // namespace velmorant
