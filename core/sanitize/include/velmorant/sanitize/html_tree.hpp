// The HTML tree every part of the sanitiser works on: a small mutable DOM of our own, filled by an
// HTML5 parser behind this interface and written back out by our own serialiser. Nothing outside
// html_parse.cpp sees the parser library, so it can be replaced without touching the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::html {

enum class NodeKind : std::uint8_t { Element, Text, Comment };

enum class Namespace : std::uint8_t { Html, Svg, MathMl };

// One attribute as the parser delivered it: the name in lower case (except the few SVG and MathML
// names the parser adjusts, such as "viewBox"; namespaced foreign attributes keep their prefix,
// "xlink:href"), the value with character references decoded.
struct Attribute {
  std::string name;
  std::string value;

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// A node of the tree. Elements have a lower-case local name, a namespace, attributes in source
// order (duplicates possible when built by hand; the serialiser keeps the first) and children.
// Text and comment nodes carry their character data. A node owns its children; `parent()` is a
// plain back pointer kept up to date by the mutators below. Destroying a node never recurses, so
// trees of any depth can be dropped safely.
class Node {
 public:
  [[nodiscard]] static std::unique_ptr<Node> element(std::string name,
                                                     Namespace ns = Namespace::Html);
  [[nodiscard]] static std::unique_ptr<Node> text(std::string data);
  [[nodiscard]] static std::unique_ptr<Node> comment(std::string data);

  ~Node();
  Node(const Node&) = delete;
  // Nodes come from a small free list per thread: a parse makes and drops thousands of them, and
  // the general allocator sorts every freed node back into its bins.
  static void* operator new(std::size_t size);
  static void operator delete(void* node) noexcept;
  Node& operator=(const Node&) = delete;

  [[nodiscard]] NodeKind kind() const { return kind_; }
  [[nodiscard]] bool is_element() const { return kind_ == NodeKind::Element; }
  [[nodiscard]] bool is_text() const { return kind_ == NodeKind::Text; }
  [[nodiscard]] bool is_comment() const { return kind_ == NodeKind::Comment; }
  // True for an HTML-namespace element with this (lower-case) local name. Inline: the walks ask
  // it of every node with a literal name, which then compares without a library call.
  [[nodiscard]] bool is_html(std::string_view local_name) const {
    return kind_ == NodeKind::Element && ns_ == Namespace::Html && std::string_view(text_) == local_name;
  }

  // Element local name; empty for text and comments.
  [[nodiscard]] const std::string& name() const { return kind_ == NodeKind::Element ? text_ : kNoText; }
  [[nodiscard]] Namespace ns() const { return ns_; }

  // Character data of a text or comment node; empty for elements.
  [[nodiscard]] const std::string& data() const { return kind_ == NodeKind::Element ? kNoText : text_; }
  // Elements have no character data: setting it on one is a programming error and is ignored.
  void set_data(std::string data) {
    if (kind_ != NodeKind::Element) text_ = std::move(data);
  }
  void append_data(std::string_view more) {
    if (kind_ != NodeKind::Element) text_.append(more);
  }

  [[nodiscard]] const std::vector<Attribute>& attributes() const { return attributes_; }
  [[nodiscard]] std::vector<Attribute>& attributes() { return attributes_; }
  // Value of the first attribute with this name, or nullptr.
  [[nodiscard]] const std::string* attribute(std::string_view name) const;
  // Replaces the value of the first attribute with this name, or appends a new one.
  void set_attribute(std::string_view name, std::string value);
  // Removes every attribute with this name; returns how many went.
  std::size_t remove_attribute(std::string_view name);

  [[nodiscard]] Node* parent() const { return parent_; }
  [[nodiscard]] const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
  [[nodiscard]] std::size_t child_count() const { return children_.size(); }
  [[nodiscard]] Node& child(std::size_t index) const { return *children_[index]; }

  // Mutators keep `parent()` right. Adding a child to a text or comment node is a programming
  // error and is ignored (the child is dropped).
  Node& append_child(std::unique_ptr<Node> child);
  Node& insert_child(std::size_t index, std::unique_ptr<Node> child);
  [[nodiscard]] std::unique_ptr<Node> remove_child(std::size_t index);
  // Detaches and returns every child, in order.
  [[nodiscard]] std::vector<std::unique_ptr<Node>> take_children();
  // Makes room for `count` children, or attributes, without reallocating.
  void reserve_children(std::size_t count);
  void reserve_attributes(std::size_t count);

 private:
  Node(NodeKind kind, std::string name, Namespace ns, std::string data);

  NodeKind kind_;
  Namespace ns_;
  // The local name of an element, the character data of a text or comment node.
  std::string text_;
  static const std::string kNoText;
  std::vector<Attribute> attributes_;
  std::vector<std::unique_ptr<Node>> children_;
  Node* parent_ = nullptr;
};

// Parses `html` as an HTML fragment in the context of a `div` element (HTML namespace) and
// returns the fragment's root: an `html` element whose children are the fragment's nodes.
// Input that is not well-formed UTF-8 is repaired first (each ill-formed sequence becomes U+FFFD),
// because the parser would otherwise pass the bytes through into the tree; NUL bytes become U+FFFD
// too, everywhere (the parser loses text next to them). Never fails: if the
// parser cannot run, the root comes back empty. Doctype tokens in the fragment are dropped.
// Untrusted input must go through depth::limit_nesting first (see depth.hpp).
[[nodiscard]] std::unique_ptr<Node> parse_fragment(std::string_view html);

// The children of `node` serialised as HTML (the node itself not included). Returns an empty
// text when the result would not be well-formed UTF-8.
//
// Serialisation: attributes keep their order; of attributes with the same name only the first is
// written; attributes with an empty name or one containing white space, NUL, quotes, "<", ">",
// "/" or "=" are dropped; values are double-quoted with "&", U+00A0, '"', "<" and ">"
// escaped. Text is escaped ("&", U+00A0, "<", ">") except inside style, script, xmp, iframe,
// noembed, noframes and plaintext, where it is written as is; void elements get no end tag and no
// children, and no end tag is written after plaintext (nothing can end it); a pre, textarea or listing whose text starts with a line feed gets an extra one so
// the parser's leading-newline rule keeps it; an element whose name could not be written so that it
// re-parses as itself is replaced by its content. Comment text that could end the comment early is
// broken up ("-->" becomes "-- >").
[[nodiscard]] std::string inner_html(const Node& node);
// The node itself and its children serialised as HTML.
[[nodiscard]] std::string outer_html(const Node& node);
// As inner_html, but gives up as soon as the output would exceed `max_bytes`: nullopt then.
// `expected_bytes` (at most max_bytes) is reserved up front.
[[nodiscard]] std::optional<std::string> inner_html_bounded(const Node& node, std::size_t max_bytes,
                                                            std::size_t expected_bytes = 0);

// What inner_html_bounded(node, max_bytes) would write, without writing it: its size in bytes and
// whether it is well-formed UTF-8 (when not, inner_html_bounded gives an empty text); nullopt
// when it would exceed `max_bytes`.
struct SerialisedSize {
  std::size_t bytes = 0;
  bool valid_utf8 = true;
};
[[nodiscard]] std::optional<SerialisedSize> inner_html_size(const Node& node, std::size_t max_bytes);

// A quick look at what inner_html(node) would write, without escaping anything: `at_most` is at
// least its size in bytes; `writes_something` tells exactly whether it writes anything;
// `valid_utf8` holds when every name, attribute and character data in the tree is well-formed
// UTF-8, and then the serialisation is well-formed too (when it does not hold, inner_html_size
// tells). One pass over the tree reading each text once.
struct SerialisedBound {
  std::size_t at_most = 0;
  bool writes_something = false;
  bool valid_utf8 = true;
};
[[nodiscard]] SerialisedBound serialised_bound(const Node& node);

// The text of a text node; nullopt for any other node.
[[nodiscard]] std::optional<std::string_view> text_content(const Node& node);

// True for the HTML void elements (no end tag, no children when serialised).
[[nodiscard]] bool is_void_element(std::string_view local_name);

}  // namespace velmorant::html
