// The allow-list HTML cleaner: keeps the elements and attributes a configuration names and nothing
// else. Configured per call; used by the display sanitiser and by outgoing-mail cleaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::html {

// Decides one attribute that the lists and the scheme rule let through. Gets the lower-case
// element and attribute names and the value, which it may replace in place; returns false to
// remove the attribute. Nearly every value is kept as it is, so the filter copies nothing then.
using AttributeFilter =
    std::function<bool(std::string_view element, std::string_view attribute, std::string& value)>;

// Hash for string-keyed containers looked up by string_view: FNV-1a, inline, as the keys are short
// element and attribute names.
struct NameHash {
  using is_transparent = void;
  // Names are short: a word at a time (the last one loaded as at most two overlapping pieces, so
  // that no byte past the name is read), each word mixed in by a multiplication.
  std::size_t operator()(std::string_view s) const {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
      h ^= h >> 29;
    }
    if (n > 0) {
      std::uint64_t w;
      if (n >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        w = std::uint64_t{low} | (std::uint64_t{high} << 32);
      } else {
        w = std::uint64_t{static_cast<unsigned char>(p[0])} | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
            (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
      }
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
    }
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
};

// A set of names with lookup by string_view: open addressing in a power-of-two table at most
// half full, each slot holding the name's hash, so that a miss rarely compares a string.
class NameSet {
 public:
  NameSet() = default;
  NameSet(std::initializer_list<std::string_view> names);
  void insert(std::string_view name);
  [[nodiscard]] bool contains(std::string_view name) const { return size_ != 0 && contains(name, NameHash{}(name)); }
  // As contains, with the name's NameHash worked out by the caller (once for several sets).
  [[nodiscard]] bool contains(std::string_view name, std::size_t h) const {
    if (size_ == 0) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return false;
      if (slot.hash == h && slot.name == name) return true;
    }
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    bool used = false;
    std::string name;
  };
  void place(Slot slot);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct CleanerConfig {
  // HTML elements kept (with their allowed attributes). Any other element is removed and its
  // content put in its place, except those in `removed_with_content`.
  NameSet allowed_elements;
  // Elements removed together with everything inside them.
  NameSet removed_with_content;
  // Attributes allowed on every allowed element, and per element in addition.
  NameSet generic_attributes;
  std::unordered_map<std::string, NameSet, NameHash, std::equal_to<>> element_attributes;
  // Attributes that hold a URL; their value must name one of `url_schemes` (lower case).
  // A relative URL (no scheme) is removed.
  NameSet url_attributes;
  NameSet url_schemes;
  // When set, every `a` element gets a `rel` attribute with this value.
  std::optional<std::string> link_rel;
  bool strip_comments = true;
  // Called for every attribute that survives the lists and the scheme rule; may be empty.
  AttributeFilter attribute_filter;
};

// The lower-case scheme of a URL as a browser would read it (leading and trailing controls and
// spaces ignored, tabs and line breaks anywhere ignored), or nullopt for a relative URL.
[[nodiscard]] std::optional<std::string> url_scheme(std::string_view url);

// Applies the attribute rules of `config` to one element the configuration keeps (what clean_tree
// does to every kept element): repeated names, names not allowed, URLs with other schemes and
// values the filter refuses go; an `a` gets `link_rel`.
void filter_attributes(Node& element, const CleanerConfig& config);
// As above, with the attributes `element` allows beyond the generic ones already looked up
// (config.element_attributes' entry for its name, or nullptr).
void filter_attributes(Node& element, const CleanerConfig& config, const NameSet* element_extra);
// config.element_attributes' entry for `element`, or nullptr.
[[nodiscard]] const NameSet* element_attributes(const CleanerConfig& config, std::string_view element);

namespace detail {
// The steps of filter_attributes, for a pass that filters attributes as it copies them. `hash` is
// the name's NameHash, worked out once for every set the name is looked up in.
// Whether `config` allows the name on an element that allows `extra` beyond the generic ones.
[[nodiscard]] bool allows_attribute(const CleanerConfig& config, const NameSet* extra, std::string_view name,
                                    std::size_t hash);
// Whether an allowed attribute keeps its value (which the filter may rewrite): an address needs an
// allowed scheme, then the configuration's filter decides.
[[nodiscard]] bool keeps_value(const CleanerConfig& config, std::string_view element, std::string_view name,
                               std::size_t hash, std::string& value);
// Gives an `a` element the configuration's `link_rel`, in place of any `rel` it had.
void set_link_rel(Node& element, const CleanerConfig& config);
}  // namespace detail

// Cleans the children of `root` in place (the root itself is kept as it is). The text of a kept
// style element gets every "</" escaped (guard_style_text), so that written out it can never end
// the element. Iterative, linear in the size of the tree.
void clean_tree(Node& root, const CleanerConfig& config);

// Parses `html` as a fragment (div context) and returns the cleaned fragment root: the tree
// clean_tree(parse_fragment(html)) gives, cleaned as it is built where the configuration keeps
// the table parts (adjacent text nodes may then come merged).
// The caller bounds nesting first where the input is untrusted (depth::limit_nesting).
[[nodiscard]] std::unique_ptr<Node> clean_fragment(std::string_view html, const CleanerConfig& config);

}  // namespace velmorant::html
