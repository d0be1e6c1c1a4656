// Whether a cleaned tree would come back unchanged from a parse of its own serialisation, so that
// the display sanitiser can skip that parse. Below the public interface; the sanitiser and its
// tests use it.
#pragma once

#include <string_view>

#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/sanitizer.hpp"

namespace velmorant::html::detail {

// True when depth::limit_nesting hands the serialisation of `root` (inner_html) back unchanged
// and parsing it as a div fragment is known to build exactly the tree under `root`.
// Merges adjacent text nodes under `root` first, as that parse would. Conservative: false
// whenever the tree builder could close, move, re-create or drop anything (a block start tag with
// an open p in scope, a nested a, list item or heading, table parts outside their place, text
// straight in a table, raw text that could end early, carriage returns or NULs the input stream
// would rewrite, comments, foreign or unknown elements), near any bound of the limiter, or where
// the limiter's model of the tree builder could part from it (three formatting elements of one
// name active, a list item searched for past a dd). Linear in the tree.
[[nodiscard]] bool reads_back_as_itself(Node& root);

// The display sanitiser's allow-list.
[[nodiscard]] const CleanerConfig& display_cleaner();

enum class SecondParse : unsigned char {
  WhenNeeded,  // skipped where reads_back_as_itself holds and no bound of the limiter is reached
  Always,      // the cleaned tree is always serialised and parsed again
};

// The display sanitiser with the second parse chosen; sanitize_for_display uses WhenNeeded. Both
// give the same result: the tests hold them to it. `parsed_again`, when given, tells whether the
// second parse ran.
[[nodiscard]] SanitizedBody sanitize_for_display(std::string_view html, const SanitizeOptions& options,
                                                 SecondParse second, bool* parsed_again = nullptr);

}  // namespace velmorant::html::detail
