// Plain text to HTML and back.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::html {

// HTML that shows `text` exactly as written (line breaks and runs of spaces kept): a
// `<div style="white-space: pre-wrap">` holding the text with `"`, `&`, `<` and `>` escaped.
std::string text_to_html(std::string_view text);

// Readable plain text of an HTML body: one line per block, white space collapsed, at most one
// empty line between paragraphs, no line feed at either end. Links give their text, images
// nothing, and style sheets are skipped. The input is untrusted: its nesting is bounded before
// it is parsed.
std::string html_to_text(std::string_view html);

}  // namespace velmorant::html
