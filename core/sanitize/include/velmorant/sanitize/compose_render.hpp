// Compose documents rendered into the bodies that leave the machine: the HTML body (always
// passed through the outgoing allow-list, so only markup this renderer writes can leave) and the
// plain-text alternative. Pure functions of the document.
#pragma once

#include <string>
#include <string_view>

#include "velmorant/sanitize/compose_doc.hpp"
#include "velmorant/sanitize/direction.hpp"

namespace velmorant::compose {

// The cleaned HTML fragment of `doc`; an empty document gives an empty string.
std::string render_outgoing_html(const ComposeDoc& doc);

// The plain text of `doc`, always ending in a line feed.
std::string render_plain_text(const ComposeDoc& doc);

// Whether a run's link target may become a link at all: no control characters, and an http,
// https or mailto address.
bool is_safe_link(std::string_view target);

}  // namespace velmorant::compose
