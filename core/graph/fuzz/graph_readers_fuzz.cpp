// Fuzz target for the Graph provider's readers: batch answers, delta pages, messages, headers,
// attachments, error bodies, claims challenges, Retry-After values, RFC 3339 texts and the kept
// draft state. Built and run by scripts/fuzz.sh; not part of the normal build.
#include <cstddef>
#include <cstdint>

#include "../fuzz/graph_inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmorant::graph::fuzz::one_input(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
