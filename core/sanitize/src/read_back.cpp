// The read-back check: a model of what the tree builder does with a well-nested serialisation
// (every element written with its end tag, in a div fragment), refusing wherever it would not
// simply nest each start tag under the current node. It also stays inside every bound of the
// nesting limiter and refuses wherever the limiter's own model of the tree builder could part
// from it, so that an accepted serialisation passes the limiter unchanged: its model then holds
// exactly the open elements, and the active formatting elements, of the tree.
#include "read_back.hpp"

#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/depth.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorant::html::detail {
namespace {

enum Trait : std::uint16_t {
  kVoid = 1 << 0,
  kClosesP = 1 << 1,       // its start tag closes a p in button scope
  kHeading = 1 << 2,
  // Stops the search for an open li, dd or dt: special, other than address, div and p (the tree
  // builder's rule) and other than li, dd and dt (the limiter's, which looks past them).
  kStop = 1 << 3,
  kScopeBoundary = 1 << 4, // ends the button scope
  kMarker = 1 << 5,        // puts a marker on the list of active formatting elements
  kTableContext = 1 << 6,  // table, tbody, thead, tfoot, tr, colgroup: only table parts inside
  kRawText = 1 << 7,
  kFormatting = 1 << 8,
};

// What the placement rules need to tell known elements apart, found with their traits so that
// no rule compares names.
enum class Role : std::uint8_t { Other, Table, Caption, Colgroup, Col, RowGroup, Row, Cell, Style, Li, DdDt, A, P };

struct Known {
  std::uint16_t traits;
  Role role;
};

Role role_of(std::string_view name) {
  if (name == "table") return Role::Table;
  if (name == "caption") return Role::Caption;
  if (name == "colgroup") return Role::Colgroup;
  if (name == "col") return Role::Col;
  if (name == "tbody" || name == "thead" || name == "tfoot") return Role::RowGroup;
  if (name == "tr") return Role::Row;
  if (name == "td" || name == "th") return Role::Cell;
  if (name == "style") return Role::Style;
  if (name == "li") return Role::Li;
  if (name == "dd" || name == "dt") return Role::DdDt;
  if (name == "a") return Role::A;
  if (name == "p") return Role::P;
  return Role::Other;
}

// The elements the check knows with their traits; any other element makes it refuse. Open
// addressing in a table at most a third full: the check looks up every element of the tree.
class TraitTable {
 public:
  TraitTable() {
    for (std::string_view n : {"abbr", "bdi", "bdo", "cite", "del", "dfn", "ins", "kbd", "mark", "q", "samp", "span",
                               "sub", "sup", "time", "var"}) {
      add(n, 0);
    }
    for (std::string_view n : {"a", "b", "big", "code", "em", "font", "i", "s", "small", "strike", "strong", "tt", "u"}) {
      add(n, kFormatting);
    }
    for (std::string_view n : {"address", "div", "p", "li", "dd", "dt"}) add(n, kClosesP);
    for (std::string_view n : {"blockquote", "center", "details", "dl", "figcaption", "figure", "ol", "summary", "ul",
                               "pre"}) {
      add(n, kClosesP | kStop);
    }
    for (std::string_view n : {"h1", "h2", "h3", "h4", "h5", "h6"}) add(n, kClosesP | kStop | kHeading);
    add("hr", kClosesP | kStop | kVoid);
    for (std::string_view n : {"br", "img", "wbr", "col"}) add(n, kStop | kVoid);
    add("table", kClosesP | kStop | kScopeBoundary | kTableContext);
    for (std::string_view n : {"tbody", "thead", "tfoot", "tr", "colgroup"}) add(n, kStop | kTableContext);
    for (std::string_view n : {"td", "th", "caption"}) add(n, kStop | kScopeBoundary | kMarker);
    add("style", kStop | kRawText);
  }

  // The traits and role of a known element, or nullopt.
  [[nodiscard]] std::optional<Known> find(std::string_view name) const {
    for (std::size_t at = NameHash{}(name) & kMask;; at = (at + 1) & kMask) {
      const Slot& slot = slots_[at];
      if (!slot.used) return std::nullopt;
      if (slot.name == name) return Known{slot.traits, slot.role};
    }
  }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kMask = kSlots - 1;
  struct Slot {
    std::string_view name;
    std::uint16_t traits = 0;
    Role role = Role::Other;
    bool used = false;
  };

  void add(std::string_view name, std::uint16_t traits) {
    std::size_t at = NameHash{}(name) & kMask;
    while (slots_[at].used) at = (at + 1) & kMask;
    slots_[at] = {name, traits, role_of(name), true};
  }

  std::array<Slot, kSlots> slots_{};
};

const TraitTable& traits() {
  static const TraitTable table;
  return table;
}

bool is_table_space(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f') return false;
  }
  return true;
}

// "</style" in any case.
bool holds_style_end(std::string_view text) {
  for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
    std::string_view rest = text.substr(at + 2, 5);
    if (rest.size() < 5) return false;
    bool same = true;
    for (std::size_t i = 0; i < 5 && same; ++i) {
      const char c = rest[i];
      same = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c) == "style"[i];
    }
    if (same) return true;
  }
  return false;
}

// Where a child element of a table part (table, colgroup, a row group or a row) may stand.
bool table_child_allowed(Role parent, Role child) {
  switch (parent) {
    case Role::Table:
      return child == Role::Caption || child == Role::Colgroup || child == Role::RowGroup || child == Role::Style;
    case Role::Colgroup: return child == Role::Col;
    case Role::Row: return child == Role::Cell || child == Role::Style;
    default: return child == Role::Row || child == Role::Style;  // tbody, thead, tfoot
  }
}

// The parent a table part needs to be kept where it is.
bool table_part_placed(Role parent, Role child) {
  switch (child) {
    case Role::Caption:
    case Role::Colgroup:
    case Role::RowGroup: return parent == Role::Table;
    case Role::Col: return parent == Role::Colgroup;
    case Role::Row: return parent == Role::RowGroup;
    case Role::Cell: return parent == Role::Row;
    default: return true;
  }
}

// The bytes an attribute name that reads back may hold: a-z, 0-9 and "-".
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  t['-'] = true;
  return t;
}();

bool valid_attribute(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!kNameByte[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The input stream turns carriage returns into line feeds and NULs into U+FFFD.
bool rewritten_by_input_stream(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

bool attributes_read_back(const Node& element) {
  const auto& attributes = element.attributes();
  if (attributes.size() > 16) return false;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (!valid_attribute(attributes[i].name) || rewritten_by_input_stream(attributes[i].value)) return false;
    for (std::size_t k = 0; k < i; ++k) {
      if (attributes[k].name == attributes[i].name) return false;
    }
  }
  return true;
}

// Merges adjacent text nodes under `parent` into one, as a parse would. False when a child is
// an empty text node: the serialiser's rules (the extra line feed after pre) look at the first
// child as it is, so such a list is left to the parse.
bool merge_text(Node& parent) {
  bool needed = false;
  for (std::size_t i = 0; i < parent.child_count(); ++i) {
    const Node& c = parent.child(i);
    if (!c.is_text()) continue;
    if (c.data().empty()) return false;
    needed = needed || (i + 1 < parent.child_count() && parent.child(i + 1).is_text());
  }
  if (!needed) return true;
  std::vector<std::unique_ptr<Node>> children = parent.take_children();
  for (auto& child : children) {
    if (child->is_text() && parent.child_count() > 0 && parent.children().back()->is_text()) {
      parent.children().back()->append_data(child->data());
      continue;
    }
    parent.append_child(std::move(child));
  }
  return true;
}

// What the tree builder knows at an open element, carried down from its ancestors.
struct Open {
  Node* node;
  std::size_t next;
  std::uint16_t traits;
  Role role;
  bool p_in_scope;    // a p is open within button scope (the node itself included)
  bool li_reachable;  // the search for an open li from here would find one
  bool dd_reachable;  // ... an open dd or dt
  bool a_active;      // an a is open since the last marker
  // Formatting elements open since the last marker, and the innermost of them (its index in the
  // stack; 0 for none).
  std::uint32_t formatting;
  std::uint32_t innermost_formatting;
};

}  // namespace

bool reads_back_as_itself(Node& root) {
  const auto& known = traits();
  std::vector<Open> stack;
  stack.reserve(32);
  if (!merge_text(root)) return false;
  // A byte order mark at the very start is skipped by the parser.
  if (root.child_count() > 0 && root.child(0).is_text() && root.child(0).data().starts_with("\xEF\xBB\xBF")) {
    return false;
  }
  stack.push_back({&root, 0, kStop, Role::Other, false, false, false, false, 0, 0});
  std::size_t elements = 0;
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.node->child_count()) {
      stack.pop_back();
      continue;
    }
    Node& child = top.node->child(top.next++);
    if (child.is_text()) {
      if (rewritten_by_input_stream(child.data())) return false;
      if ((top.traits & kTableContext) && !is_table_space(child.data())) return false;
      // The parser we feed reads character references inside style text in some contexts, so a
      // style text with an ampersand may not read back as itself.
      if ((top.traits & kRawText) && (holds_style_end(child.data()) || child.data().find('&') != std::string_view::npos)) {
        return false;
      }
      continue;
    }
    if (!child.is_element() || child.ns() != Namespace::Html) return false;
    const std::optional<Known> found = known.find(child.name());
    if (!found) return false;
    const std::uint16_t t = found->traits;
    const Role role = found->role;
    if (top.traits & kRawText) return false;
    if ((top.traits & kTableContext) && !table_child_allowed(top.role, role)) return false;
    if (!table_part_placed(top.role, role)) return false;
    if ((t & kClosesP) && top.p_in_scope) return false;
    if ((t & kHeading) && (top.traits & kHeading)) return false;
    if (role == Role::Li && top.li_reachable) return false;
    if (role == Role::DdDt && top.dd_reachable) return false;
    if (role == Role::A && top.a_active) return false;
    if (!attributes_read_back(child)) return false;
    // The limiter's bounds: start tags in all, open elements, active formatting elements.
    if (++elements >= depth::kStartTagLimit || stack.size() - 1 >= depth::kOpenLimit) return false;
    if (t & kFormatting) {
      if (top.formatting >= depth::kFormattingLimit) return false;
      // Three of the same name already active: the tree builder would drop the earliest from its
      // list, where the limiter's model looks further back.
      int same = 0;
      for (std::uint32_t at = top.innermost_formatting; at != 0 && same < 3;) {
        const Open& f = stack[at];
        same += f.node->name() == child.name() ? 1 : 0;
        at = f.formatting > 1 ? stack[at - 1].innermost_formatting : 0;
      }
      if (same >= 3) return false;
    }
    if (t & kVoid) {
      if (child.child_count() > 0) return false;
      continue;
    }
    if (child.child_count() == 0) continue;
    if (!merge_text(child)) return false;
    const bool stop = (t & kStop) != 0;
    const bool marker = (t & kMarker) != 0;
    const auto here = static_cast<std::uint32_t>(stack.size());
    const std::uint32_t formatting = (marker ? 0 : top.formatting) + ((t & kFormatting) ? 1 : 0);
    const std::uint32_t innermost = (t & kFormatting) ? here : (marker ? 0 : top.innermost_formatting);
    stack.push_back({&child, 0, t, role, role == Role::P || (!(t & kScopeBoundary) && top.p_in_scope),
                     role == Role::Li || (!stop && top.li_reachable), role == Role::DdDt || (!stop && top.dd_reachable),
                     role == Role::A || (!marker && top.a_active), formatting, innermost});
  }
  return true;
}

}  // namespace velmorant::html::detail
