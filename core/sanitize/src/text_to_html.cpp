/*
 * Turns plain text into one HTML div, escaping the text and leaving its line breaks and runs of
 * spaces to the pre-wrap style.
 */
#include "velmorant/sanitize/text_convert.hpp"

#include "velmorant/text/html_escape.hpp"

namespace velmorant::html {

std::string text_to_html(std::string_view text) {
  constexpr std::string_view kOpen = "<div style=\"white-space: pre-wrap\">";
  constexpr std::string_view kClose = "</div>";
  std::string out;
  out.reserve(text.size() + 64);
  out += kOpen;
  write_html_escaped(text, out);
  out += kClose;
  return out;
}

}  // namespace velmorant::html
