// libFuzzer target for the style-sheet, declaration and colour rules (built by
// scripts/fuzz_html.sh). Besides crashes and sanitizer reports it traps when filtered style text
// could end its style element or open markup, is not UTF-8, or changes when filtered again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "velmorant/sanitize/colour.hpp"
#include "velmorant/sanitize/css_filter.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "property broken: %s\noutput: %.*s\n", what, static_cast<int>(output.size()),
               output.data());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmorant;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string out = html::filter_stylesheet(input);
  std::string lower = out;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (const std::string_view markup : {"</style", "<!--", "-->"})
    if (lower.find(markup) != std::string::npos) fail("markup in style text", out);
  if (!utf8::valid(out)) fail("not UTF-8", out);
  if (html::filter_stylesheet(out) != out) fail("second pass changes it", out);

  (void)html::filter_style_declarations(input);
  (void)html::declaration_needs_light_background(input);
  (void)html::needs_light_background(input);
  const html::AttributeView attributes[] = {{"width", input}, {"style", input}};
  (void)html::looks_like_tracker(attributes);
  return 0;
}
