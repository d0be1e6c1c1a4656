// Quoted-history detection: where the earlier messages of a conversation begin in a cleaned HTML
// body (attribution lines, quote containers of other mail programs, header blocks, ">" lines),
// and cutting the body there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::quote {

// What a node itself marks.
enum class QuoteMarker : std::uint8_t { None, ReplyContainer, QuoteContainer };

// A position in an indexed tree: the start of a node (everything from it on goes), or a byte
// offset inside a text node (the text before it stays).
struct QuoteCut {
  enum class Kind : std::uint8_t { AtNode, InText };
  Kind kind = Kind::AtNode;
  std::uint32_t node = 0;   // index into the node table
  std::size_t offset = 0;   // InText only

  static QuoteCut at_node(std::uint32_t node) { return {Kind::AtNode, node, 0}; }
  static QuoteCut in_text(std::uint32_t node, std::size_t offset) { return {Kind::InText, node, offset}; }
  friend bool operator==(const QuoteCut&, const QuoteCut&) = default;
};

// A line's text: a view into the text of its index. Joins onto a string as a string does.
struct LineText : std::string_view {
  using std::string_view::basic_string_view;
  constexpr LineText(std::string_view text) noexcept : std::string_view(text) {}  // NOLINT: a view is one

  friend std::string operator+(std::string left, LineText right) {
    left.append(right);
    return left;
  }
};

// One visual line of the body.
struct QuoteLine {
  QuoteCut start;
  LineText text;  // invisible characters removed, white space collapsed, trimmed
  bool has_image = false;
};

// The node table (one entry per node in document order, the root at 0; the content of style
// elements is not entered) and the lines of one tree. Holds plain pointers into the tree: the
// tree must outlive the index and stay unchanged while the index is used. The line texts are views
// into `text`, which a move of the index leaves where it is.
struct QuoteIndex {
  std::vector<const html::Node*> node;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint32_t> end;  // one past the node's last descendant
  std::vector<std::uint8_t> preformatted;
  std::vector<std::uint32_t> quote_depth;
  std::vector<std::uint8_t> attribution;
  std::vector<QuoteMarker> marker;
  std::vector<QuoteLine> lines;
  std::vector<std::string_view> line_texts;  // views of lines[i].text, for the line tests
  std::vector<char> text;                    // the texts of all lines, one after another

  QuoteIndex() = default;
  QuoteIndex(const QuoteIndex&) = delete;
  QuoteIndex& operator=(const QuoteIndex&) = delete;
  QuoteIndex(QuoteIndex&&) = default;
  QuoteIndex& operator=(QuoteIndex&&) = default;
};

// True when the element's first `class` attribute, split at ASCII white space, holds one of
// `names` (byte for byte).
[[nodiscard]] bool has_class(const html::Node& element, std::span<const std::string_view> names);
[[nodiscard]] bool has_class(const html::Node& element, std::initializer_list<std::string_view> names);

// Builds the node table and the lines of the tree under `root` (the fragment root).
[[nodiscard]] QuoteIndex build_index(const html::Node& root);

namespace detail {
// As build_index; with `general`, every line is gathered the general way (its pieces joined,
// invisible characters removed, then collapsed), which the quick ASCII paths must match.
[[nodiscard]] QuoteIndex build_index(const html::Node& root, bool general);

// As build_index, into `index`, whose earlier content goes while its columns keep their memory:
// an index kept by a thread and built message after message seldom allocates.
void build_index_into(const html::Node& root, QuoteIndex& index, bool general);

// As build_index_into, for a tree the caller finishes in the same walk: `before_children` is
// called with each node the walk enters that has children, before any of them is indexed (style
// elements excepted: the index does not enter them), and may change those children's attributes,
// the text of style elements among them, and remove some of them. The index is then the one
// build_index_into gives for the tree as it is left.
void build_index_into(html::Node& root, QuoteIndex& index, bool general,
                      const std::function<void(html::Node&)>& before_children);

// Empties `index`. What it holds beyond what ordinary messages need is freed, so that one very
// large message does not keep its memory in a kept index.
void clear_index(QuoteIndex& index);
}  // namespace detail

// Where quoted history that may be hidden begins, or nullopt.
[[nodiscard]] std::optional<QuoteCut> find_quote_start(const QuoteIndex& index);

// Whether every line from `line` to the end belongs to quoted history.
[[nodiscard]] bool rest_is_quoted(const QuoteIndex& index, std::size_t line);

// Truncates the tree at `cut` and trims what is left at its end. `index` must have been built
// from this tree, unchanged since.
void remove_quoted_history(html::Node& root, const QuoteIndex& index, const QuoteCut& cut);

}  // namespace velmorant::quote
