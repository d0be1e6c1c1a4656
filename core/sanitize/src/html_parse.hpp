// Parser entry points below the public interface: fragment parsing in any context element, for
// the conformance tests. Production code calls html::parse_fragment (context `div`).
#pragma once

#include <memory>
#include <string_view>

#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::html::detail {

// Parses `html` (already well-formed UTF-8) as a fragment in the context of the element
// `context` (lower-case local name) in namespace `ns`. Returns the fragment root (`html`).
[[nodiscard]] std::unique_ptr<Node> parse_fragment_in(std::string_view html,
                                                      std::string_view context, Namespace ns);

}  // namespace velmorant::html::detail
