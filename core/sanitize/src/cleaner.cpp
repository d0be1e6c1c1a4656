/*
 * Reduces a parsed HTML tree to what a configuration allows, changing it in place. The walk takes
 * each parent's children off, then drops, unwraps or puts back each one, and a kept element has
 * its attributes filtered before its own children are visited. Attribute names and URL schemes are
 * looked up in a small open-addressing hash set, whose callers may pass a hash computed once for
 * several sets. The root's own attributes are not filtered.
 */
#include "velmorant/sanitize/cleaner.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tree_storage.hpp"
#include "velmorant/sanitize/css_filter.hpp"

namespace velmorant::html {

NameSet::NameSet(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) insert(n);
}

// Grows before the table is more than half full, so a probe always meets a free slot. Sizes start
// at 16 and double: the ninth name moves the set to 32 slots.
void NameSet::insert(std::string_view name) {
  if (contains(name)) return;
  if (2 * (size_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    for (Slot& slot : old)
      if (slot.used) place(std::move(slot));
  }
  place({NameHash{}(name), true, std::string(name)});
  ++size_;
}

// Linear probing from the stored hash, so growing rehashes no names. The mask needs a power-of-two
// table, and the caller must have ruled out a duplicate and left a free slot.
void NameSet::place(Slot slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (slots_[i].used) i = (i + 1) & mask;
  slots_[i] = std::move(slot);
}

// The lower-cased scheme, or nothing for a relative address. Leading spaces and control characters
// are skipped: " MailTo:x" gives "mailto", while "a/b:c" stops at the slash and gives nothing.
std::optional<std::string> url_scheme(std::string_view url) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t begin = 0;
  while (begin < url.size() && is_c0_or_space(url[begin])) ++begin;
  std::string scheme;
  for (std::size_t i = begin; i < url.size(); ++i) {
    const char c = url[i];
    // URL parsers remove these characters wherever they stand, so "java\nscript:" must read as
    // "javascript" here too.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') {
      if (scheme.empty()) return std::nullopt;
      return scheme;
    }
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (other && !scheme.empty()))) return std::nullopt;
    scheme.push_back(static_cast<char>(alpha && c <= 'Z' ? c + 32 : c));
  }
  return std::nullopt;
}

const NameSet* element_attributes(const CleanerConfig& config, std::string_view element) {
  const auto it = config.element_attributes.find(element);
  return it == config.element_attributes.end() ? nullptr : &it->second;
}

void filter_attributes(Node& element, const CleanerConfig& config) {
  filter_attributes(element, config,
                    element.attributes().empty() ? nullptr : element_attributes(config, element.name()));
}

// `extra` holds the names allowed on this element besides the generic ones; null means there are
// none.
void filter_attributes(Node& element, const CleanerConfig& config, const NameSet* extra) {
  std::vector<Attribute>& attributes = element.attributes();
  const std::size_t count = attributes.size();
  // Of attributes with the same name only the first counts, kept or not: which ones are repeats
  // is settled before any attribute moves.
  std::uint32_t repeated = 0;  // bit i: attribute i repeats an earlier name (few attributes)
  // Up to 16 attributes are compared pairwise without allocating, and their indexes fit the 32-bit
  // mask; beyond that a set avoids quadratic work.
  const bool many = count > 16;
  NameSet seen;
  if (!many) {
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t k = 0; k < i; ++k) {
        if (attributes[k].name == attributes[i].name) {
          repeated |= 1u << i;
          break;
        }
      }
    }
  }
  // Kept attributes are moved down in place, in order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Attribute& attribute = attributes[i];
    if (attribute.name.empty()) continue;
    if (many) {
      if (seen.contains(attribute.name)) continue;
      // Recorded before the tests below, so a refused first attribute still rules out later ones
      // of its name. The set owns a copy, which outlives the moves.
      seen.insert(attribute.name);
    } else if ((repeated >> i) & 1u) {
      continue;
    }
    const std::size_t hash = NameHash{}(attribute.name);
    if (!detail::allows_attribute(config, extra, attribute.name, hash)) continue;
    if (!detail::keeps_value(config, element.name(), attribute.name, hash, attribute.value)) continue;
    if (kept != i) attributes[kept] = std::move(attribute);
    ++kept;
  }
  attributes.resize(kept);
  detail::set_link_rel(element, config);
}

bool detail::allows_attribute(const CleanerConfig& config, const NameSet* extra, std::string_view name,
                              std::size_t hash) {
  return config.generic_attributes.contains(name, hash) || (extra != nullptr && extra->contains(name, hash));
}

// A URL attribute needs an explicit, listed scheme, so relative addresses are refused; the
// configured filter sees only values that pass this.
bool detail::keeps_value(const CleanerConfig& config, std::string_view element, std::string_view name,
                         std::size_t hash, std::string& value) {
  if (config.url_attributes.contains(name, hash)) {
    const auto scheme = url_scheme(value);
    if (!scheme || !config.url_schemes.contains(*scheme)) return false;
  }
  return !config.attribute_filter || config.attribute_filter(element, name, value);
}

// Runs after filtering, so the configured value replaces whatever `rel` the message carried, and
// links left with no attributes get it too.
void detail::set_link_rel(Node& element, const CleanerConfig& config) {
  if (!config.link_rel || element.name() != "a") return;
  element.remove_attribute("rel");
  element.set_attribute("rel", spare_string(*config.link_rel));
}

// Both work lists are explicit stacks, so deep nesting does not use up the call stack.
void clean_tree(Node& root, const CleanerConfig& config) {
  // Each parent's child list is rebuilt in one pass: kept nodes are appended, unwrapped
  // elements hand their children to the same pass in their place. Linear however many
  // siblings are unwrapped.
  std::vector<Node*> parents{&root};
  std::vector<std::unique_ptr<Node>> pending;
  while (!parents.empty()) {
    Node* parent = parents.back();
    parents.pop_back();
    std::vector<std::unique_ptr<Node>> taken = parent->take_children();
    parent->reserve_children(taken.size());
    // Pushed in reverse so that the first child is popped first and document order holds.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) pending.push_back(std::move(*it));
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      if (node->is_text()) {
        // A kept style sheet is written back as it is: nothing in it may end the element when
        // the serialisation is parsed again.
        if (parent->is_html("style")) {
          // Neighbouring text nodes are written out end to end: "<" ending one and "/style>"
          // starting the next would together close the element, so the guard has to know how the
          // previous text ended.
          const bool after_lt = parent->child_count() > 0 && parent->children().back()->is_text() &&
                                parent->children().back()->data().ends_with('<');
          if (needs_style_guard(node->data(), after_lt)) node->set_data(guard_style_text(node->data(), after_lt));
        }
        parent->append_child(std::move(node));
        continue;
      }
      if (node->is_comment()) {
        if (!config.strip_comments) parent->append_child(std::move(node));
        continue;
      }
      if (!node->is_element()) continue;
      // Foreign content only appears inside svg or math; none of it is ever kept.
      if (node->ns() != Namespace::Html || config.removed_with_content.contains(node->name())) continue;
      if (!config.allowed_elements.contains(node->name())) {
        // The children return to the same stack and meet every test above, so an unwrapped element
        // cannot carry in anything its parent could not hold directly.
        std::vector<std::unique_ptr<Node>> inner = node->take_children();
        for (auto it = inner.rbegin(); it != inner.rend(); ++it) pending.push_back(std::move(*it));
        continue;
      }
      filter_attributes(*node, config);
      Node& kept = parent->append_child(std::move(node));
      // Its children are still unfiltered until it is popped. The pointer stays good because the
      // parent now owns the node and its own pass is not repeated.
      if (kept.child_count() > 0) parents.push_back(&kept);
    }
  }
}


}  // namespace velmorant::html
