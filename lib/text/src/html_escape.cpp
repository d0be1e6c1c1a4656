#include "velmorant/text/html_escape.hpp"

namespace velmorant {

void write_html_escaped(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  std::size_t run = 0;  // start of the pending stretch copied as it is
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out += entity;
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string html_escaped(std::string_view text) {
  std::string out;
  write_html_escaped(text, out);
  return out;
}

}  // namespace velmorant
