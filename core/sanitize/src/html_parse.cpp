// The only file that talks to the HTML5 parser library (myhtml, single-thread mode, fragment
// parsing). It parses, copies the result into our own tree and throws the library's tree away.
#include "html_parse.hpp"

#include <myhtml/api.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "read_back.hpp"
#include "serialised_bound.hpp"
#include "tree_storage.hpp"
#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/css_filter.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::html {
namespace detail {
namespace {

// One parser engine per thread, made on first use: creating it builds the tag tables, which is
// far dearer than a small parse. The thread's tree is cleaned and reused too (making one costs as
// much as parsing a short reply), except after a large input, so that a large message does not
// leave its memory pooled behind.
class Engine {
 public:
  Engine() {
    engine_ = myhtml_create();
    if (engine_ != nullptr &&
        myhtml_init(engine_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      myhtml_destroy(engine_);
      engine_ = nullptr;
    }
  }
  ~Engine() {
    if (engine_ != nullptr) myhtml_destroy(engine_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] myhtml_t* get() const { return engine_; }

 private:
  myhtml_t* engine_ = nullptr;
};

struct TreeDeleter {
  void operator()(myhtml_tree_t* t) const { myhtml_tree_destroy(t); }
};
using TreePtr = std::unique_ptr<myhtml_tree_t, TreeDeleter>;

// Inputs up to this size leave the thread's tree for the next parse.
constexpr std::size_t kReusedTreeInputLimit = 256 * 1024;

std::string lowered(const char* p, std::size_t n) { return ascii_lower(p == nullptr ? "" : std::string_view(p, n)); }

Namespace namespace_of(myhtml_tree_node_t* node) {
  switch (myhtml_node_namespace(node)) {
    case MyHTML_NAMESPACE_SVG: return Namespace::Svg;
    case MyHTML_NAMESPACE_MATHML: return Namespace::MathMl;
    default: return Namespace::Html;
  }
}

std::string attribute_name(myhtml_tree_attr_t* attr) {
  std::size_t n = 0;
  const char* key = myhtml_attribute_key(attr, &n);
  // The tokenizer has lowered the name already; foreign attributes keep the case the tree builder
  // gave them (viewBox).
  std::string name(key == nullptr ? "" : std::string_view(key, n));
  // Foreign attributes the tree builder put in a namespace come back without their prefix.
  std::string_view prefix;
  switch (myhtml_attribute_namespace(attr)) {
    case MyHTML_NAMESPACE_XLINK: prefix = "xlink:"; break;
    case MyHTML_NAMESPACE_XML: prefix = "xml:"; break;
    case MyHTML_NAMESPACE_XMLNS: prefix = name == "xmlns" ? "" : "xmlns:"; break;
    default: break;
  }
  if (!prefix.empty() && !name.starts_with(prefix)) name.insert(0, prefix);
  return name;
}

// An attribute's value, character references decoded.
std::string_view attribute_value(myhtml_tree_attr_t* attr) {
  std::size_t n = 0;
  const char* v = myhtml_attribute_value(attr, &n);
  return v == nullptr ? std::string_view() : std::string_view(v, n);
}

// Copies the attributes of `from` to `to`, all of them, in order.
void copy_attributes(myhtml_tree_node_t* from, Node& to) {
  std::size_t count = 0;
  for (auto* a = myhtml_node_attribute_first(from); a != nullptr; a = myhtml_attribute_next(a)) ++count;
  if (count == 0) return;
  to.reserve_attributes(count);
  for (auto* a = myhtml_node_attribute_first(from); a != nullptr; a = myhtml_attribute_next(a)) {
    to.attributes().push_back({attribute_name(a), spare_string(attribute_value(a))});
  }
}

// The name of `attr` as attribute_name gives it, as a view: of the library's own key where the
// name takes no prefix (every attribute of an HTML element), else of a copy kept in `prefixed`,
// whose earlier entries stay where they are.
std::string_view attribute_name_view(myhtml_tree_attr_t* attr, std::deque<std::string>& prefixed) {
  switch (myhtml_attribute_namespace(attr)) {
    case MyHTML_NAMESPACE_XLINK:
    case MyHTML_NAMESPACE_XML:
    case MyHTML_NAMESPACE_XMLNS: return prefixed.emplace_back(attribute_name(attr));
    default: break;
  }
  std::size_t n = 0;
  const char* key = myhtml_attribute_key(attr, &n);
  return key == nullptr ? std::string_view() : std::string_view(key, n);
}

// Copies the attributes of `from` to `to` as filter_attributes would leave them after a full copy,
// without copying what it would drop: of attributes with the same name only the first counts, kept
// or not; a name the configuration allows on no element of this kind goes (with its repeats); an
// address must have an allowed scheme; the configuration's filter has the last word. Each name is
// hashed once for all the sets it is looked up in, and copied only when kept.
// `seen` and `prefixed` are scratch space the caller keeps from one element to the next.
void copy_kept_attributes(myhtml_tree_node_t* from, Node& to, const CleanerConfig& clean, const NameSet* extra,
                          std::vector<std::pair<std::size_t, std::string_view>>& seen,
                          std::deque<std::string>& prefixed) {
  std::size_t count = 0;
  for (auto* a = myhtml_node_attribute_first(from); a != nullptr; a = myhtml_attribute_next(a)) ++count;
  // A link gets the configuration's rel as well: its room is made with the others'.
  const std::size_t room = count + (clean.link_rel && to.name() == "a" ? 1 : 0);
  if (count > 0) {
    // The allowed names met so far: a short list for the few attributes of nearly every tag.
    constexpr std::size_t kFew = 16;
    seen.clear();
    prefixed.clear();
    NameSet many;
    std::vector<Attribute>& kept = to.attributes();
    for (auto* a = myhtml_node_attribute_first(from); a != nullptr; a = myhtml_attribute_next(a)) {
      const std::string_view name = attribute_name_view(a, prefixed);
      if (name.empty()) continue;
      const std::size_t h = NameHash{}(name);
      if (!detail::allows_attribute(clean, extra, name, h)) continue;
      if (count <= kFew) {
        bool repeat = false;
        for (std::size_t k = 0; k < seen.size() && !repeat; ++k) repeat = seen[k].first == h && seen[k].second == name;
        if (repeat) continue;
        seen.emplace_back(h, name);
      } else {
        if (many.contains(name, h)) continue;
        many.insert(name);
      }
      std::string value = spare_string(attribute_value(a));
      if (!detail::keeps_value(clean, to.name(), name, h, value)) continue;
      if (kept.empty()) to.reserve_attributes(room);
      kept.push_back({std::string(name), std::move(value)});
    }
  }
  if (room > count) {
    if (to.attributes().empty()) to.reserve_attributes(room);
    detail::set_link_rel(to, clean);
  }
}

bool all_space(std::string_view s) {
  return s.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

// The parser sometimes leaves text straight inside a table (an unfinished tag at the end of the
// input comes back as text there). Parsing our output again would move it in front of the table,
// so it goes there now: the tree then reads back as itself.
bool foster_text(Node& at, std::string& data) {
  Node* table = &at;
  while (table != nullptr && !table->is_html("table")) table = table->parent();
  if (table == nullptr || table->parent() == nullptr) return false;
  Node& parent = *table->parent();
  std::size_t index = 0;
  while (&parent.child(index) != table) ++index;
  if (index > 0 && parent.child(index - 1).is_text()) {
    parent.child(index - 1).append_data(data);
  } else {
    parent.insert_child(index, Node::text(std::move(data)));
  }
  return true;
}

bool is_table_body(myhtml_tree_node_t* node) {
  if (myhtml_node_namespace(node) != MyHTML_NAMESPACE_HTML) return false;
  switch (myhtml_node_tag_id(node)) {
    case MyHTML_TAG_TABLE:
    case MyHTML_TAG_TBODY:
    case MyHTML_TAG_THEAD:
    case MyHTML_TAG_TFOOT:
    case MyHTML_TAG_TR: return true;
    default: return false;
  }
}

// What a cleaner configuration does with each of the parser's own tag ids (HTML namespace),
// settled at the first element of that id.
enum class Verdict : std::uint8_t { Unknown, Keep, Unwrap, Remove };
struct Verdicts {
  std::array<Verdict, MyHTML_TAG_LAST_ENTRY> verdicts{};
  // The attributes a kept element allows beyond the generic ones, by tag id (set with the verdict).
  std::array<const NameSet*, MyHTML_TAG_LAST_ENTRY> extras{};
  // Whether the tag's name is writable and UTF-8, for the size bound: 0 not settled yet, 1 yes, 2 no.
  std::array<std::uint8_t, MyHTML_TAG_LAST_ENTRY> name_checked{};
};

// Copies the children of `from` below `to`, iteratively. With a cleaner configuration the copy is
// cleaned as it is made, as clean_tree would clean it: comments and elements removed with their
// content are never copied, elements the configuration does not keep are replaced by their
// content, kept elements get their attributes filtered.
void convert_children(myhtml_tree_t* tree, myhtml_tree_node_t* from, Node& to, const CleanerConfig* clean,
                      BoundCounter* bound) {
  std::vector<std::pair<myhtml_tree_node_t*, Node*>> stack;
  std::vector<std::pair<myhtml_tree_node_t*, Node*>> pending;
  stack.reserve(64);
  pending.reserve(64);
  // The siblings being copied under one destination: the source's children, and in their place
  // the children of each element replaced by its content (one level per such element).
  struct Level {
    myhtml_tree_node_t* next;
    bool table_body;      // the source parent is a table part: stray text goes before the table
    Node* text = nullptr; // the text node the previous source sibling's text went into
  };
  std::vector<Level> levels;
  levels.reserve(16);
  // The display configuration never changes, so its verdicts stay for the thread's next parses;
  // any other configuration's are settled afresh.
  std::optional<Verdicts> own;
  thread_local Verdicts display_verdicts;
  Verdicts& known = clean == &display_cleaner() ? display_verdicts : own.emplace();
  auto& verdicts = known.verdicts;
  auto& extras = known.extras;
  std::vector<std::pair<std::size_t, std::string_view>> seen_names;
  std::deque<std::string> prefixed_names;
  stack.emplace_back(from, &to);
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    // Children are appended in order; their own children wait on the stack.
    pending.clear();
    std::size_t count = 0;
    for (auto* c = myhtml_node_child(src); c != nullptr; c = myhtml_node_next(c)) ++count;
    dst->reserve_children(count);
    levels.clear();
    levels.push_back({myhtml_node_child(src), dst != &to && is_table_body(src)});
    while (!levels.empty()) {
      Level& level = levels.back();
      myhtml_tree_node_t* c = level.next;
      if (c == nullptr) {
        levels.pop_back();
        continue;
      }
      level.next = myhtml_node_next(c);
      const myhtml_tag_id_t id = myhtml_node_tag_id(c);
      if (id == MyHTML_TAG__TEXT) {
        std::size_t n = 0;
        const char* t = myhtml_node_text(c, &n);
        std::string_view data(t == nullptr ? "" : t, t == nullptr ? 0 : n);
        // A kept style sheet is written back as it is, so nothing in it may end the element when
        // the serialisation is parsed again.
        std::string guarded;
        if (clean != nullptr && dst->is_html("style")) {
          const bool after_lt = level.text != nullptr && level.text->data().ends_with('<');
          if (needs_style_guard(data, after_lt)) {
            guarded = guard_style_text(data, after_lt);
            data = guarded;
          }
        }
        // Every piece lands in the tree: in its own node, after the text before it, or in front
        // of its table.
        if (bound != nullptr) bound->text(data);
        if (level.table_body && !all_space(data)) {
          std::string moved(data);
          if (foster_text(*dst, moved)) continue;
        }
        if (level.text != nullptr) {
          level.text->append_data(data);
        } else if (!data.empty()) {
          level.text = &dst->append_child(Node::text(spare_string(data)));
        }
        continue;
      }
      if (id == MyHTML_TAG__COMMENT) {
        level.text = nullptr;
        if (clean != nullptr && clean->strip_comments) continue;
        std::size_t n = 0;
        const char* t = myhtml_node_text(c, &n);
        const Node& comment = dst->append_child(Node::comment(std::string(t == nullptr ? "" : t, t == nullptr ? 0 : n)));
        if (bound != nullptr) bound->comment(comment.data());
        continue;
      }
      if (id == MyHTML_TAG__DOCTYPE || id == MyHTML_TAG__UNDEF || id == MyHTML_TAG__END_OF_FILE) {
        continue;
      }
      std::size_t n = 0;
      const char* name = myhtml_tag_name_by_id(tree, id, &n);
      if (name == nullptr || n == 0) continue;
      level.text = nullptr;
      const Namespace ns = namespace_of(c);
      const NameSet* extra = nullptr;
      if (clean != nullptr) {
        // Foreign content only appears inside svg or math; none of it is ever kept.
        if (ns != Namespace::Html) continue;
        Verdict verdict = id < verdicts.size() ? verdicts[id] : Verdict::Unknown;
        if (verdict == Verdict::Unknown) {
          const std::string local = lowered(name, n);
          verdict = clean->removed_with_content.contains(local) ? Verdict::Remove
                    : clean->allowed_elements.contains(local)   ? Verdict::Keep
                                                                : Verdict::Unwrap;
          extra = element_attributes(*clean, local);
          if (id < verdicts.size()) {
            verdicts[id] = verdict;
            extras[id] = extra;
          }
        } else {
          extra = extras[id];
        }
        if (verdict == Verdict::Remove) continue;
        if (verdict == Verdict::Unwrap) {
          levels.push_back({myhtml_node_child(c), is_table_body(c)});
          continue;
        }
      }
      Node& el = dst->append_child(Node::element(lowered(name, n), ns));
      if (clean != nullptr) {
        copy_kept_attributes(c, el, *clean, extra, seen_names, prefixed_names);
      } else {
        copy_attributes(c, el);
      }
      if (bound != nullptr) {
        // The parser's own tag names never change: each is checked once per thread.
        bool name_fine = false;
        if (id < known.name_checked.size()) {
          std::uint8_t& checked = known.name_checked[id];
          if (checked == 0) checked = writable_tag_name(el.name()) && utf8::valid(el.name()) ? 1 : 2;
          name_fine = checked == 1;
        }
        if (name_fine) {
          bound->element_with_checked_name(el);
        } else {
          bound->element(el);
        }
      }
      if (myhtml_node_child(c) != nullptr) pending.emplace_back(c, &el);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) stack.push_back(*it);
  }
}

myhtml_namespace to_myhtml(Namespace ns) {
  switch (ns) {
    case Namespace::Svg: return MyHTML_NAMESPACE_SVG;
    case Namespace::MathMl: return MyHTML_NAMESPACE_MATHML;
    case Namespace::Html: break;
  }
  return MyHTML_NAMESPACE_HTML;
}

}  // namespace

std::unique_ptr<Node> parse_fragment_in(std::string_view html, std::string_view context,
                                        Namespace ns, const CleanerConfig* clean,
                                        std::optional<SerialisedBound>* bound) {
  if (bound != nullptr) bound->reset();
  auto root = Node::element("html");
  thread_local Engine engine;
  if (engine.get() == nullptr) return root;
  thread_local TreePtr reused;
  TreePtr tree = std::move(reused);
  if (tree) {
    myhtml_tree_clean(tree.get());
  } else {
    tree.reset(myhtml_tree_create());
    if (!tree || myhtml_tree_init(tree.get(), engine.get()) != MyHTML_STATUS_OK) return root;
  }
  myhtml_tree_parse_flags_set(tree.get(), MyHTML_TREE_PARSE_FLAGS_WITHOUT_DOCTYPE_IN_TREE);
  const myhtml_tag_id_t context_id =
      myhtml_tag_id_by_name(tree.get(), context.data(), context.size());
  // The parser wants a non-null buffer even for empty input.
  static constexpr char kEmpty[] = "";
  const char* data = html.empty() ? kEmpty : html.data();
  if (myhtml_parse_fragment_single(tree.get(), MyENCODING_UTF_8, data, html.size(), context_id,
                                   to_myhtml(ns)) != MyHTML_STATUS_OK) {
    return root;
  }
  BoundCounter counter;
  if (auto* top = myhtml_tree_get_node_html(tree.get()); top != nullptr) {
    convert_children(tree.get(), top, *root, clean, bound != nullptr ? &counter : nullptr);
  }
  // Pieces that are not UTF-8 each may be so together: only a bound of valid pieces is final.
  if (bound != nullptr && counter.result().valid_utf8) *bound = counter.result();
  if (html.size() <= kReusedTreeInputLimit) reused = std::move(tree);
  return root;
}

}  // namespace detail

namespace {

// The input as the parser may take it: well-formed UTF-8 without NUL. Returns `html` itself when
// it is so already; otherwise the repaired copy, kept in `repaired`.
std::string_view parser_input(std::string_view html, std::string& repaired) {
  // ASCII without NUL (nearly every body, or its start) is settled eight bytes at a time in one
  // pass; the rest is searched for NUL and checked as UTF-8.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t ascii = 0;
  for (; ascii + 8 <= html.size(); ascii += 8) {
    std::uint64_t word;
    std::memcpy(&word, html.data() + ascii, 8);
    if ((word & kHigh) != 0 || ((word - kOnes) & ~word & kHigh) != 0) break;
  }
  const std::string_view rest = html.substr(ascii);
  const bool has_nul = rest.find('\0') != std::string_view::npos;
  if (!has_nul && utf8::valid(rest)) return html;
  // The parser mishandles NUL bytes (it loses the text around them and keeps them in tag
  // names), so every NUL becomes U+FFFD first, as the tokenizer would make it in most places.
  repaired = utf8::repair(html);
  if (has_nul) {
    std::string out;
    out.reserve(repaired.size() + 16);
    for (const char c : repaired) {
      if (c == '\0') {
        out += "\xEF\xBF\xBD";
      } else {
        out.push_back(c);
      }
    }
    repaired = std::move(out);
  }
  return repaired;
}

// True when cleaning while copying gives the tree clean_tree gives: the table parts, whose stray
// text the copy moves in front of their table, are kept where they stand.
bool cleans_while_copying(const CleanerConfig& config) {
  for (std::string_view part : {"table", "tbody", "thead", "tfoot", "tr"}) {
    if (!config.allowed_elements.contains(part) || config.removed_with_content.contains(part)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Node> parse_fragment(std::string_view html) {
  std::string repaired;
  return detail::parse_fragment_in(parser_input(html, repaired), "div", Namespace::Html);
}

std::unique_ptr<Node> detail::clean_fragment(std::string_view html, const CleanerConfig& config,
                                             std::optional<SerialisedBound>& bound) {
  bound.reset();
  std::string repaired;
  const std::string_view input = parser_input(html, repaired);
  if (cleans_while_copying(config)) return detail::parse_fragment_in(input, "div", Namespace::Html, &config, &bound);
  std::unique_ptr<Node> root = detail::parse_fragment_in(input, "div", Namespace::Html);
  clean_tree(*root, config);
  return root;
}

std::unique_ptr<Node> clean_fragment(std::string_view html, const CleanerConfig& config) {
  std::string repaired;
  const std::string_view input = parser_input(html, repaired);
  if (cleans_while_copying(config)) return detail::parse_fragment_in(input, "div", Namespace::Html, &config);
  std::unique_ptr<Node> root = detail::parse_fragment_in(input, "div", Namespace::Html);
  clean_tree(*root, config);
  return root;
}

}  // namespace velmorant::html
