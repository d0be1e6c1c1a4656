// JSON string literals for writers that build JSON text by hand, and for messages that show a
// text in quotes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmorant::json {

// Appends `text` to `out` as a JSON string literal: quotes around it, `"` and `\` escaped with a
// backslash, backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r, every
// other character below U+0020 as \u00XX (lower-case hex); each stretch of bytes that is not
// UTF-8 becomes one U+FFFD, so the literal is always valid JSON text. Everything else, U+007F and
// non-ASCII text included, is copied unchanged. Never fails.
void write_escaped_str(std::string_view text, std::string& out);

// `text` as a JSON string literal (above), the form messages show a text in: "a \"b\"".
std::string escaped_str(std::string_view text);

// Appends `texts` to `out` as a JSON array of string literals (each as above), in order, with no
// white space: ["a","b"], and [] when there are none.
void write_escaped_array(std::span<const std::string> texts, std::string& out);

}  // namespace velmorant::json
