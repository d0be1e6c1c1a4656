/*
 * Joins a block's runs into plain text and tells whether a document holds anything but white
 * space.
 */
#include "velmorant/sanitize/compose_doc.hpp"

#include "text_chars.hpp"

namespace velmorant {

std::string TextBlock::plain_text() const {
  std::size_t size = 0;
  for (const auto& run : spans) size += run.text.size();
  std::string out;
  out.reserve(size);
  for (const auto& run : spans) out += run.text;
  return out;
}

bool ComposeDoc::is_blank() const {
  for (const auto& block : blocks) {
    const auto* text = std::get_if<TextBlock>(&block);
    // A block of another kind, such as a table, counts as content even when empty.
    if (text == nullptr) return false;
    for (const auto& run : text->spans)
      if (!text::trim(run.text).empty()) return false;
  }
  return true;
}

}  // namespace velmorant
