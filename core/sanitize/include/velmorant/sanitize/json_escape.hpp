// JSON string literals for writers that build JSON text by hand.
#pragma once

#include <string>
#include <string_view>

namespace velmorant::json {

// Appends `text` to `out` as a JSON string literal: quotes around it, `"` and `\` escaped with a
// backslash, backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r, every
// other character below U+0020 as \u00XX (lower-case hex); everything else, U+007F and non-ASCII
// text included, copied unchanged. Never fails.
void write_escaped_str(std::string_view text, std::string& out);

}  // namespace velmorant::json
