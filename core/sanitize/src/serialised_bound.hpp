// The quick size bound of a serialisation (html::serialised_bound), added up node by node, so
// that a pass that makes the tree can settle it as it goes instead of walking the tree again.
#pragma once

#include <cstddef>
#include <string_view>

#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::html::detail {

// A tag name that re-parses as itself: an ASCII letter first, then no white space, NUL, "/" or
// ">". The parser never produces anything else, but a node built by hand could.
inline bool writable_tag_name(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0' || c == '/' || c == '>') return false;
  }
  return true;
}

// Adds up what each node contributes to serialised_bound; the result is the same whatever the
// order the nodes come in, and text given in pieces counts as the text they make, except that
// pieces that are each not UTF-8 may make UTF-8 together (`result` then says not valid where the
// whole text would be: a caller that needs the exact answer recounts).
class BoundCounter {
 public:
  // Escaping makes at most 5 bytes of one in text ("&" as "&amp;") and 6 in attribute values
  // ('"' as "&quot;"); breaking up a comment adds at most one byte per byte.
  static constexpr std::size_t kTextGrowth = 5;
  static constexpr std::size_t kValueGrowth = 6;

  void text(std::string_view data) {
    check(data);
    bound_.at_most += data.size() * kTextGrowth;
    bound_.writes_something = bound_.writes_something || !data.empty();
  }
  void comment(std::string_view data) {
    check(data);
    bound_.at_most += std::string_view("<!---->").size() + 2 * data.size();
    bound_.writes_something = true;
  }
  // An element's own tag and attributes (its children count on their own).
  void element(const Node& element) {
    if (!writable_tag_name(element.name())) return;
    check(element.name());
    element_with_checked_name(element);
  }
  // As element, for an element whose name the caller knows to be writable and UTF-8.
  void element_with_checked_name(const Node& element) {
    // "<" name ">" and "</" name ">", and the line feed a pre may get.
    bound_.at_most += 2 * element.name().size() + 6;
    bound_.writes_something = true;
    for (const Attribute& a : element.attributes()) {
      check(a.name);
      check(a.value);
      bound_.at_most += a.name.size() + 4 + a.value.size() * kValueGrowth;  // ' name="' value '"'
    }
  }
  [[nodiscard]] const SerialisedBound& result() const { return bound_; }

 private:
  void check(std::string_view s) {
    if (bound_.valid_utf8) bound_.valid_utf8 = utf8::valid(s);
  }

  SerialisedBound bound_;
};

}  // namespace velmorant::html::detail
