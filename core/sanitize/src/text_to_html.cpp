#include "velmorant/sanitize/text_convert.hpp"

namespace velmorant::html {

std::string text_to_html(std::string_view text) {
  constexpr std::string_view kOpen = "<div style=\"white-space: pre-wrap\">";
  constexpr std::string_view kClose = "</div>";
  std::string out;
  out.reserve(text.size() + 64);
  out += kOpen;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out += entity;
    run = i + 1;
  }
  out.append(text.substr(run));
  out += kClose;
  return out;
}

}  // namespace velmorant::html
