// Fuzz target for the Gmail provider's readers: the MIME part walk, multipart batch answers,
// message, history, label, profile and error readers, the kept draft state, encoded words, address
// lists and feed cursors. Built and run by scripts/fuzz.sh; not part of the normal build.
#include <cstddef>
#include <cstdint>

#include "../fuzz/gmail_inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmorant::gmail::fuzz::one_input(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
