// The display sanitiser: turns the HTML body of a message into HTML that is safe to show in the
// reader, and reports what it withheld. No state; safe to call from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::html {

struct SanitizeOptions {
  // Remote images may load (their addresses are moved to https); when false they are withheld.
  bool allow_remote_images = false;
  // For markup that leaves in a message we send (the quoted original of a reply or forward):
  // inline images keep their "cid:" addresses, remote images stay (moved to https) and nothing
  // marks withheld images for our own display.
  bool outgoing = false;
};

struct SanitizedBody {
  // The sanitised body: the serialised children of the fragment root.
  std::string html;
  // Content ids that inline images refer to (percent-decoded), ordered by their bytes.
  std::set<std::string> cid_refs;
  // Remote images withheld plus table-cell backgrounds withheld.
  std::uint32_t remote_images_blocked = 0;
  // Tracking images removed plus table-cell backgrounds removed as trackers.
  std::uint32_t trackers_removed = 0;
  // Start tags dropped and elements unwrapped to keep the tree within the nesting limit.
  std::uint32_t deep_elements_removed = 0;
  // Quoted history was found.
  bool has_quoted = false;
  // The body must be shown on a light background.
  bool light_only = false;

  friend bool operator==(const SanitizedBody&, const SanitizedBody&) = default;
};

// Output beyond depth::output_limit of the input is never produced: the body then falls back to
// its text, escaped, with its line breaks.

// Sanitises one body. Never fails: an empty or broken body yields a result too.
[[nodiscard]] SanitizedBody sanitize_for_display(std::string_view html, const SanitizeOptions& options);

// True when the tree's colours force it onto a light background: any non-neutral background or
// any text colour too dark for the dark page, unless a style sheet has a dark colour-scheme query.
[[nodiscard]] bool detect_light_only(const Node& root);

// The content id of an inline-image reference with its %XX escapes decoded; the text unchanged
// when the decoded bytes would not be well-formed UTF-8. The display page's resolver uses it too.
[[nodiscard]] std::string decode_content_id(std::string_view reference);

}  // namespace velmorant::html
