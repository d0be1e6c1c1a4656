// HTML text for writers that build HTML by hand: a text made safe as an element's content or as
// a double-quoted attribute value.
#pragma once

#include <string>
#include <string_view>

namespace velmorant {

// Appends `text` to `out` with & < > and " written as &amp; &lt; &gt; &quot;; every other byte
// is copied unchanged. Never fails.
void write_html_escaped(std::string_view text, std::string& out);

// `text` escaped as above.
std::string html_escaped(std::string_view text);

}  // namespace velmorant
