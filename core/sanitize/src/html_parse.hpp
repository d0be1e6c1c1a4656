// Parser entry points below the public interface: fragment parsing in any context element, for
// the conformance tests. Production code calls html::parse_fragment (context `div`).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::html::detail {

// Parses `html` (already well-formed UTF-8) as a fragment in the context of the element
// `context` (lower-case local name) in namespace `ns`. Returns the fragment root (`html`).
// With `clean`, the tree is cleaned by that configuration as it is built (as clean_tree would,
// except that where clean_tree leaves two text nodes side by side the copy may give one); the
// configuration must keep table, tbody, thead, tfoot and tr.
// With `bound`, it is set to serialised_bound of the result, added up as the tree is made, where
// that can be settled without a walk (nearly always); otherwise it is left empty.
[[nodiscard]] std::unique_ptr<Node> parse_fragment_in(std::string_view html, std::string_view context, Namespace ns,
                                                      const CleanerConfig* clean = nullptr,
                                                      std::optional<SerialisedBound>* bound = nullptr);

// As html::clean_fragment; `bound` as for parse_fragment_in.
[[nodiscard]] std::unique_ptr<Node> clean_fragment(std::string_view html, const CleanerConfig& config,
                                                   std::optional<SerialisedBound>& bound);

}  // namespace velmorant::html::detail
