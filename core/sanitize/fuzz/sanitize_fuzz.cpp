// libFuzzer target for the display sanitiser (built by scripts/fuzz_html.sh, not by CMake).
// Besides crashes and sanitizer reports it traps when the output breaks a property: not UTF-8,
// larger than the output bound, re-parsed into a different tree, or changed by a second pass.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "velmorant/sanitize/depth.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "property broken: %s\noutput: %.*s\n", what, static_cast<int>(output.size()), output.data());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmorant;
  if (size == 0) return 0;
  const html::SanitizeOptions options{.allow_remote_images = (data[0] & 1) != 0};
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const html::SanitizedBody body = html::sanitize_for_display(input, options);
  if (!utf8::valid(body.html)) fail("not UTF-8", body.html);
  if (body.html.size() > depth::output_limit(input.size())) fail("output bound", body.html);
  const auto reparsed = html::parse_fragment(body.html);
  if (html::inner_html(*reparsed) != body.html) fail("re-parse changes the tree", body.html);
  if (html::sanitize_for_display(body.html, options).html != body.html) fail("second pass changes it", body.html);
  return 0;
}
