// libFuzzer target for HTML to plain text conversion (built by scripts/fuzz_html.sh).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmorant/sanitize/text_convert.hpp"
#include "velmorant/sanitize/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto text = velmorant::html::html_to_text(input);
  if (!velmorant::utf8::valid(text)) __builtin_trap();
  return 0;
}
