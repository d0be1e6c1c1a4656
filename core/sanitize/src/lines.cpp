/*
 * Cuts text into lines without copying, so the views returned hold only while the text's own
 * storage lives.
 */
#include "velmorant/sanitize/lines.hpp"

namespace velmorant {

std::optional<std::string_view> lines_next(std::string_view text, std::size_t& pos) {
  // A closing newline starts no further line: after "a\n" has yielded "a", pos is 2 and the next
  // call ends the walk.
  if (pos >= text.size()) return std::nullopt;
  const std::size_t nl = text.find('\n', pos);
  std::string_view line;
  if (nl == std::string_view::npos) {
    line = text.substr(pos);
    pos = text.size();
  } else {
    line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (auto line = lines_next(text, pos)) lines.push_back(*line);
  return lines;
}

}  // namespace velmorant
