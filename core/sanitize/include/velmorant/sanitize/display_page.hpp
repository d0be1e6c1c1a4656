// The display page: the complete HTML document that the message reader's web view shows for a
// sanitised body, with its content security policy, colour scheme and base styles.
#pragma once

#include <string>

#include "velmorant/sanitize/sanitizer.hpp"

namespace velmorant::html {

// The page for `body`. Quoted history is hidden only when the reader asks for it and the body
// has some.
[[nodiscard]] std::string display_document(const SanitizedBody& body, const SanitizeOptions& options,
                                           bool hide_quoted);

// The page for `body` with the given light-only flag; with `hide_quoted`, quoted history is cut
// from the body and the rest sanitised again.
[[nodiscard]] std::string build_display_page(const SanitizedBody& body, bool light_only,
                                             const SanitizeOptions& options, bool hide_quoted);

// The page's policy: nothing but inline styles and the permitted image sources.
[[nodiscard]] std::string content_security_policy(const SanitizeOptions& options);

}  // namespace velmorant::html
