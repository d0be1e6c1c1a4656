#include "velmorant/sanitize/quote.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "text_chars.hpp"
#include "unicode_space.hpp"
#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/prepare.hpp"

namespace velmorant::quote {
namespace {

using html::Node;
namespace space = html::space;

constexpr std::string_view kReplyContainerIds[] = {"appendonsend", "divRplyFwdMsg",
                                                   "mail-editor-reference-message-container"};

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The attributes the quote tests read, found in one pass over the element's attributes (the
// first of each name counts).
struct QuoteAttributes {
  const std::string* id = nullptr;
  const std::string* type = nullptr;
  const std::string* classes = nullptr;
  const std::string* style = nullptr;

  explicit QuoteAttributes(const Node& element) {
    for (const html::Attribute& a : element.attributes()) {
      // By length first: most names are none of the four and go without a comparison.
      const std::string_view n = a.name;
      const std::string** slot = nullptr;
      switch (n.size()) {
        case 2: slot = n == "id" ? &id : nullptr; break;
        case 4: slot = n == "type" ? &type : nullptr; break;
        case 5: slot = n == "class" ? &classes : n == "style" ? &style : nullptr; break;
        default: break;
      }
      if (slot != nullptr && *slot == nullptr) *slot = &a.value;
    }
  }
};

bool classes_hold(const std::string* value, std::span<const std::string_view> names);

// What an element's classes say: one of the quote containers' classes, one of the attribution
// lines' classes. Both read in one pass over the class attribute.
enum ClassMark : std::uint8_t { kQuoteClass = 1, kAttributionClass = 2 };

std::uint8_t class_marks(const std::string* value) {
  if (value == nullptr) return 0;
  const std::string_view classes = *value;
  std::uint8_t marks = 0;
  std::size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && is_ascii_space(classes[i])) ++i;
    std::size_t j = i;
    while (j < classes.size() && !is_ascii_space(classes[j])) ++j;
    const std::string_view name = classes.substr(i, j - i);
    if (name == "gmail_quote" || name == "gmail_quote_container" || name == "yahoo_quoted") marks |= kQuoteClass;
    if (name == "gmail_attr" || name == "moz-cite-prefix") marks |= kAttributionClass;
    i = j;
  }
  return marks;
}

// `marks` as class_marks gives them for the element's class attribute.
QuoteMarker marker_of(const Node& element, const QuoteAttributes& attributes, std::uint8_t marks) {
  if (const std::string* id = attributes.id) {
    for (std::string_view reply : kReplyContainerIds)
      if (*id == reply) return QuoteMarker::ReplyContainer;
  }
  if (element.is_html("blockquote")) {
    const std::string* type = attributes.type;
    if (type != nullptr && space::equals_nocase(*type, "cite")) return QuoteMarker::QuoteContainer;
  }
  if ((marks & kQuoteClass) != 0) return QuoteMarker::QuoteContainer;
  return QuoteMarker::None;
}

bool style_is_preformatted(const QuoteAttributes& attributes) {
  const std::string* style = attributes.style;
  if (style == nullptr) return false;
  return space::contains_nocase(*style, "white-space") && space::contains_nocase(*style, "pre");
}

bool is_block(const Node& element) {
  static const html::NameSet* const kBlocks =  // never destroyed: read by the core's threads until exit
      new html::NameSet{"p",  "div", "pre", "table", "tr", "td", "th", "ul", "ol", "li", "dl", "dt", "dd",
                        "h1", "h2", "h3", "h4", "h5", "h6", "hr", "center", "figure", "figcaption", "address",
                        "caption", "blockquote"};
  return element.ns() == html::Namespace::Html && kBlocks->contains(element.name());
}

bool blank_after_filter_general(std::string_view segment) {
  if (text::is_ascii(segment)) return space::trim(segment).empty();
  return space::trim(prepare::strip_invisible(segment)).empty();
}

// As blank_after_filter_general, settled at the first byte that is not ASCII white space: an
// ASCII character other than white space is never filtered out nor trimmed.
bool blank_after_filter(std::string_view segment) {
  for (const char c : segment) {
    const std::uint8_t kind = space::kAsciiClass[static_cast<unsigned char>(c)];
    if (kind == 2) return false;
    if (kind == 0) return blank_after_filter_general(segment);
  }
  return true;
}

// Eight bytes of a run that collapses to itself: each byte from " " to DEL, no two spaces side by
// side, here or across the end of the word before (`after_space`: it ended with a space, which is
// then updated for this word).
bool single_spaced(std::uint64_t word, bool& after_space) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  if ((word & kHigh) != 0 || ((word + 0x6060606060606060ULL) & kHigh) != kHigh) return false;
  const std::uint64_t x = word ^ 0x2020202020202020ULL;
  const std::uint64_t space = ~(((x & kLow7) + kLow7) | x) & kHigh;  // 0x80 in each byte that is " "
  if ((space & (space >> 8)) != 0 || (after_space && (space & 0x80) != 0)) return false;
  after_space = (space >> 63) != 0;
  return true;
}

// Empties `items`; frees its memory too when it has room for more than `kept` items.
template <typename Items>
void empty_bounded(Items& items, std::size_t kept) {
  items.clear();
  if (items.capacity() > kept) Items().swap(items);
}

// A thread's working storage for building indexes, kept between messages.
struct BuildScratch {
  struct Frame {
    const Node* node;
    std::uint32_t parent;
    bool leaving;
    bool block;  // leaving a block element ends its line
    std::uint32_t self;
  };
  std::vector<Frame> frames;
  std::vector<std::string_view> pieces;  // of the line being gathered
  std::string joined;                    // a line's pieces joined, on the general path
  std::vector<std::size_t> line_ends;    // where each line's text ends in the index's text

  // Empties the storage, and frees what one very large message left behind.
  void clear() {
    empty_bounded(frames, kKeptEntries);
    empty_bounded(pieces, kKeptEntries);
    empty_bounded(joined, kKeptTextBytes);
    empty_bounded(line_ends, kKeptEntries);
  }

  // What a kept index or scratch keeps between messages: enough for nearly every message.
  static constexpr std::size_t kKeptEntries = 16 * 1024;
  static constexpr std::size_t kKeptTextBytes = 1024 * 1024;
};

BuildScratch& thread_scratch() {
  thread_local BuildScratch scratch;
  return scratch;
}

void append_bytes(std::vector<char>& out, const char* data, std::size_t size) {
  out.insert(out.end(), data, data + size);
}

// Gathers the text of each line into the index's text. ASCII text (nearly all) is collapsed as
// it comes; a line with any other byte is collapsed at the end from its pieces, after the
// invisible characters go.
class LineBuilder {
 public:
  // `general`: every line is collapsed at the end from its pieces (the quick ASCII path off).
  LineBuilder(QuoteIndex& index, BuildScratch& scratch, bool general)
      : lines_(index.lines),
        text_(index.text),
        pieces_(scratch.pieces),
        joined_(scratch.joined),
        line_ends_(scratch.line_ends),
        general_(general),
        ascii_(!general),
        begin_(text_.size()) {
    pieces_.clear();
  }

  bool open() const { return open_; }
  void start(QuoteCut at) {
    open_ = true;
    start_ = at;
    image_ = false;
  }
  void mark_image() { image_ = true; }
  // `text` must stay valid until the next flush.
  void append(std::string_view text) {
    pieces_.push_back(text);
    if (!ascii_) return;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
      // A run of words with single spaces between them is copied in one piece, eight bytes at a
      // time; a space it ends with waits, as any other, for the next character.
      std::size_t run = i;
      if (text[i] != ' ') {
        bool after_space = false;
        for (std::uint64_t word; run + 8 <= n; run += 8) {
          std::memcpy(&word, text.data() + run, 8);
          if (!single_spaced(word, after_space)) break;
        }
      }
      if (run > i) {
        if (pending_space_ && text_.size() > begin_) text_.push_back(' ');
        const bool trailing_space = text[run - 1] == ' ';
        append_bytes(text_, text.data() + i, run - i - (trailing_space ? 1 : 0));
        pending_space_ = trailing_space;
        i = run;
        continue;
      }
      const std::uint8_t kind = space::kAsciiClass[static_cast<unsigned char>(text[i])];
      if (kind == 0) {
        ascii_ = false;
        return;
      }
      if (kind == 1) {
        pending_space_ = true;
        ++i;
        continue;
      }
      if (pending_space_ && text_.size() > begin_) text_.push_back(' ');
      pending_space_ = false;
      std::size_t j = i + 1;
      while (j < n && space::kAsciiClass[static_cast<unsigned char>(text[j])] == 2) ++j;
      append_bytes(text_, text.data() + i, j - i);
      i = j;
    }
  }
  void flush() {
    bool kept = false;
    if (open_) {
      if (!ascii_) {
        text_.resize(begin_);
        joined_.clear();
        for (std::string_view piece : pieces_) joined_.append(piece);
        // Every invisible character is outside ASCII, so ASCII text skips the filter.
        if (text::is_ascii(joined_))
          space::collapse_onto(joined_, text_);
        else
          space::collapse_onto(prepare::strip_invisible(joined_), text_);
      }
      kept = image_ || text_.size() > begin_;
      if (kept) {
        lines_.push_back({start_, {}, image_});
        line_ends_.push_back(text_.size());
      }
    }
    if (!kept) text_.resize(begin_);
    begin_ = text_.size();
    open_ = false;
    pieces_.clear();
    pending_space_ = false;
    ascii_ = !general_;
  }

 private:
  std::vector<QuoteLine>& lines_;
  std::vector<char>& text_;
  std::vector<std::string_view>& pieces_;
  std::string& joined_;
  std::vector<std::size_t>& line_ends_;
  bool general_;
  bool open_ = false;
  QuoteCut start_;
  bool image_ = false;
  bool pending_space_ = false;
  bool ascii_;
  std::size_t begin_;  // where the text of the line being gathered starts in text_
};

// Adds the node at `i` (any but the root; `preformatted` as the node table holds it) to the lines.
// Returns true for a block element, whose end closes the line again.
bool gather(const Node& node, std::uint32_t i, bool preformatted, LineBuilder& line, bool general) {
  if (node.is_text()) {
    const std::string_view text = node.data();
    std::size_t offset = 0;
    bool first = true;
    while (true) {
      const std::size_t feed = text.find('\n', offset);
      const std::string_view segment =
          text.substr(offset, feed == std::string_view::npos ? std::string_view::npos : feed - offset);
      if (!first) {
        if (preformatted)
          line.flush();
        else
          line.append(" ");
      }
      first = false;
      bool skip = false;
      if (!line.open()) {
        if (general ? blank_after_filter_general(segment) : blank_after_filter(segment))
          skip = true;
        else
          line.start(offset > 0 ? QuoteCut::in_text(i, offset) : QuoteCut::at_node(i));
      }
      if (!skip) line.append(segment);
      if (feed == std::string_view::npos) break;
      offset = feed + 1;
    }
    return false;
  }
  if (!node.is_element()) return false;
  if (node.is_html("br")) {
    line.flush();
  } else if (node.is_html("img")) {
    if (!line.open()) line.start(QuoteCut::at_node(i));
    line.mark_image();
  } else if (is_block(node)) {
    line.flush();
    return true;
  }
  return false;
}

// The node table's columns, written through plain pointers: each column grows ahead of the walk
// (doubling, all together) and is cut to the node count at the end. A push onto each column in
// turn would read every column's bounds again after each store of a byte, which may alias them.
class Columns {
 public:
  explicit Columns(QuoteIndex& index) : index_(index) {}

  [[nodiscard]] std::uint32_t size() const { return size_; }
  // Appends the next node's row.
  void add(const Node* node, std::uint32_t parent, bool pre, std::uint32_t depth, bool attribution,
           QuoteMarker marker) {
    if (size_ == room_) grow();
    const std::uint32_t i = size_++;
    node_[i] = node;
    parent_[i] = parent;
    end_[i] = i + 1;
    pre_[i] = pre ? 1 : 0;
    depth_[i] = depth;
    attribution_[i] = attribution ? 1 : 0;
    marker_[i] = marker;
  }
  [[nodiscard]] bool preformatted(std::uint32_t i) const { return pre_[i] != 0; }
  [[nodiscard]] bool attribution(std::uint32_t i) const { return attribution_[i] != 0; }
  [[nodiscard]] std::uint32_t quote_depth(std::uint32_t i) const { return depth_[i]; }
  void set_end(std::uint32_t i, std::uint32_t end) { end_[i] = end; }
  // Cuts every column to the rows added.
  void finish() { resize(size_); }

 private:
  void grow() {
    room_ = room_ == 0 ? 256 : 2 * room_;
    resize(room_);
  }
  void resize(std::size_t n) {
    index_.node.resize(n);
    index_.parent.resize(n);
    index_.end.resize(n);
    index_.preformatted.resize(n);
    index_.quote_depth.resize(n);
    index_.attribution.resize(n);
    index_.marker.resize(n);
    node_ = index_.node.data();
    parent_ = index_.parent.data();
    end_ = index_.end.data();
    pre_ = index_.preformatted.data();
    depth_ = index_.quote_depth.data();
    attribution_ = index_.attribution.data();
    marker_ = index_.marker.data();
  }

  QuoteIndex& index_;
  std::uint32_t size_ = 0;
  std::uint32_t room_ = 0;
  const Node** node_ = nullptr;
  std::uint32_t* parent_ = nullptr;
  std::uint32_t* end_ = nullptr;
  std::uint8_t* pre_ = nullptr;
  std::uint32_t* depth_ = nullptr;
  std::uint8_t* attribution_ = nullptr;
  QuoteMarker* marker_ = nullptr;
};

// Fills the node table and gathers the lines in one walk of the tree.
// `before_children`, when given, is called with each node entered that has children (the tree is
// the caller's to change: see detail::build_index_into).
void build(const Node& root, QuoteIndex& index, BuildScratch& scratch, bool general,
           const std::function<void(Node&)>* before_children = nullptr) {
  using Frame = BuildScratch::Frame;
  LineBuilder line(index, scratch, general);
  Columns columns(index);
  std::vector<Frame>& stack = scratch.frames;
  stack.push_back({&root, 0, false, false, 0});
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (frame.leaving) {
      columns.set_end(frame.self, columns.size());
      if (frame.block) line.flush();
      continue;
    }
    const Node& node = *frame.node;
    const std::uint32_t self = columns.size();
    const bool is_root = self == 0;
    QuoteMarker marker = QuoteMarker::None;
    bool pre = false;
    bool attribution = false;
    std::uint32_t depth = 0;
    if (!is_root) {
      const std::uint32_t p = frame.parent;
      pre = columns.preformatted(p);
      attribution = columns.attribution(p);
      depth = columns.quote_depth(p);
      if (node.is_element()) {
        const QuoteAttributes attributes(node);
        const std::uint8_t marks = class_marks(attributes.classes);
        marker = marker_of(node, attributes, marks);
        pre = pre || node.is_html("pre") || style_is_preformatted(attributes);
        attribution = attribution || (marks & kAttributionClass) != 0;
        if (marker == QuoteMarker::QuoteContainer) ++depth;
      }
    }
    columns.add(&node, frame.parent, pre, depth, attribution, marker);
    const bool block = !is_root && gather(node, self, pre, line, general);
    if (node.child_count() == 0 || node.is_html("style")) continue;
    if (before_children != nullptr) {
      // The caller handed the tree over as changeable.
      (*before_children)(const_cast<Node&>(node));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
      if (node.child_count() == 0) continue;
    }
    stack.push_back({&node, frame.parent, true, block, self});
    const auto& children = node.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back({it->get(), self, false, false, 0});
  }
  line.flush();
  columns.finish();
  // The text is complete and stays where it is from here on.
  const char* const text = index.text.data();
  std::size_t from = 0;
  index.line_texts.reserve(index.lines.size());
  for (std::size_t l = 0; l < index.lines.size(); ++l) {
    const std::size_t to = scratch.line_ends[l];
    index.lines[l].text = std::string_view(text + from, to - from);
    index.line_texts.push_back(index.lines[l].text);
    from = to;
  }
}

std::vector<std::optional<std::size_t>>& thread_attribution_ends() {
  thread_local std::vector<std::optional<std::size_t>> ends;
  return ends;
}

// Line tests shared by the searches, computed once per search. Their storage is the thread's,
// kept between searches (no search runs inside another).
class Lines {
 public:
  explicit Lines(const QuoteIndex& index) : index_(index), attribution_end_(thread_attribution_ends()) {
    attribution_end_.clear();
    attribution_end_.reserve(index.lines.size());
    for (std::size_t l = 0; l < index.lines.size(); ++l)
      attribution_end_.push_back(prepare::attribution_at(index.line_texts, l));
  }
  ~Lines() { empty_bounded(attribution_end_, BuildScratch::kKeptEntries); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  std::size_t size() const { return index_.lines.size(); }
  std::string_view text(std::size_t l) const { return index_.line_texts[l]; }
  std::uint32_t start_node(std::size_t l) const { return index_.lines[l].start.node; }
  const std::optional<std::size_t>& attribution_end(std::size_t l) const { return attribution_end_[l]; }
  bool attribution_at(std::size_t l) const { return attribution_end_[l].has_value(); }
  // Line l is the second line of a two-line attribution.
  bool second_attribution_line(std::size_t l) const {
    return l > 0 && attribution_end_[l - 1] == l + 1;
  }
  // The first line whose start node is not before `node`.
  std::size_t first_at_or_after(std::uint32_t node) const {
    const auto& lines = index_.lines;
    const auto it = std::lower_bound(lines.begin(), lines.end(), node,
                                     [](const QuoteLine& line, std::uint32_t n) { return line.start.node < n; });
    return static_cast<std::size_t>(it - lines.begin());
  }
  bool rest_is_quoted(std::size_t from) const {
    for (std::size_t l = from; l < size(); ++l) {
      const std::uint32_t node = start_node(l);
      if (index_.quote_depth[node] > 0 || text(l).starts_with('>') || index_.attribution[node] != 0 ||
          attribution_at(l) || second_attribution_line(l))
        continue;
      return false;
    }
    return true;
  }

 private:
  const QuoteIndex& index_;
  std::vector<std::optional<std::size_t>>& attribution_end_;
};

// A decision of one search stage: a cut, or a refusal (nothing may be hidden), found at a line.
struct Finding {
  std::size_t line;
  std::optional<QuoteCut> cut;
};

bool is_separator(std::string_view text) {
  if (text.size() < 10) return false;
  const char c = text.front();
  if (c != '_' && c != '-') return false;
  return std::all_of(text.begin(), text.end(), [c](char x) { return x == c; });
}

std::optional<Finding> text_stage(const QuoteIndex& index, const Lines& lines) {
  const std::size_t n = lines.size();
  auto cut_at = [&](std::size_t l) { return Finding{l, index.lines[l].start}; };
  auto refuse_at = [](std::size_t l) { return Finding{l, std::nullopt}; };
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view text = lines.text(i);
    if (prepare::is_forward_marker(text)) return refuse_at(i);
    if (prepare::is_original_marker(text) || prepare::header_block_at(index.line_texts, i)) {
      if (i > 0 && is_separator(lines.text(i - 1))) return cut_at(i - 1);
      return cut_at(i);
    }
    if (const auto& after = lines.attribution_end(i)) {
      const std::size_t j = *after;
      if (j >= n) return cut_at(i);
      if (lines.text(j).starts_with('>')) return lines.rest_is_quoted(j) ? cut_at(i) : refuse_at(i);
      const std::uint32_t from = lines.start_node(i);
      if (lines.start_node(j) > from) {
        std::optional<std::uint32_t> outer;
        for (std::uint32_t node = lines.start_node(j); node > from; node = index.parent[node]) {
          if (index.node[node]->is_html("blockquote")) outer = node;
          if (node == 0) break;
        }
        if (outer) {
          const std::size_t k = lines.first_at_or_after(index.end[*outer]);
          return lines.rest_is_quoted(k) ? cut_at(i) : refuse_at(i);
        }
      }
      return cut_at(i);
    }
    if (text.starts_with('>')) return lines.rest_is_quoted(i) ? cut_at(i) : refuse_at(i);
  }
  return std::nullopt;
}

std::optional<Finding> container_stage(const QuoteIndex& index, const Lines& lines) {
  const auto count = static_cast<std::uint32_t>(index.node.size());
  std::uint32_t m = 1;
  while (m < count && index.marker[m] == QuoteMarker::None) ++m;
  if (m >= count) return std::nullopt;
  const std::size_t r = lines.first_at_or_after(m);
  if (index.marker[m] == QuoteMarker::ReplyContainer) return Finding{r, QuoteCut::at_node(m)};

  const std::size_t e = lines.first_at_or_after(index.end[m]);
  std::size_t s = r;
  if (r > 0 && (index.attribution[lines.start_node(r - 1)] != 0 || lines.attribution_at(r - 1))) s = r - 1;
  if (r >= 2 && lines.attribution_end(r - 2) == r) s = r - 2;

  bool refuse = r < e && prepare::is_forward_marker(lines.text(r));
  const Node& container = *index.node[m];
  if (!refuse && container.is_html("div") && has_class(container, {"gmail_quote", "gmail_quote_container"})) {
    for (std::size_t l = r; l < e && !refuse; ++l) {
      const std::uint32_t node = lines.start_node(l);
      refuse = index.quote_depth[node] <= index.quote_depth[m] && index.attribution[node] == 0 &&
               !lines.attribution_at(l) && !lines.second_attribution_line(l);
    }
  }
  if (!refuse) refuse = !lines.rest_is_quoted(e);
  if (refuse) return Finding{s, std::nullopt};
  return Finding{s, s < r ? index.lines[s].start : QuoteCut::at_node(m)};
}

// Removes the child at `position` of `parent` and every later child except style elements.
void drop_from(Node& parent, std::size_t position, bool keep_first) {
  std::vector<std::unique_ptr<Node>> children = parent.take_children();
  for (std::size_t k = 0; k < children.size(); ++k) {
    if (k < position || (k == position && keep_first) || children[k]->is_html("style"))
      parent.append_child(std::move(children[k]));
  }
}

std::size_t position_in_parent(const Node& parent, const Node* child) {
  for (std::size_t k = 0; k < parent.child_count(); ++k)
    if (&parent.child(k) == child) return k;
  return parent.child_count();
}

bool trimmable(const Node& element) {
  static const html::NameSet* const kNames =  // never destroyed: read by the core's threads until exit
      new html::NameSet{"b", "i", "p", "u", "br", "em", "hr", "div", "font", "span", "center", "strong", "blockquote"};
  return element.ns() == html::Namespace::Html && kNames->contains(element.name());
}

bool utf8_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

void trim_end(Node& root) {
  Node* current = &root;
  while (true) {
    std::size_t k = current->child_count();
    while (k > 0 && current->child(k - 1).is_html("style")) --k;
    if (k == 0) {
      if (current == &root) return;
      Node* parent = current->parent();
      if (parent == nullptr || current->child_count() != 0 || !trimmable(*current)) return;
      (void)parent->remove_child(position_in_parent(*parent, current));
      current = parent;
      continue;
    }
    Node& child = current->child(k - 1);
    if (child.is_text()) {
      const std::string_view trimmed = space::trim_end(child.data());
      if (trimmed.empty() || space::trim(prepare::strip_invisible(trimmed)).empty()) {
        (void)current->remove_child(k - 1);
        continue;
      }
      child.set_data(std::string(trimmed));
      return;
    }
    if (!child.is_element()) {
      (void)current->remove_child(k - 1);
      continue;
    }
    if (child.child_count() > 0) {
      current = &child;
      continue;
    }
    if (!trimmable(child)) return;
    (void)current->remove_child(k - 1);
  }
}

}  // namespace

namespace {

bool classes_hold(const std::string* value, std::span<const std::string_view> names) {
  if (value == nullptr) return false;
  const std::string_view classes = *value;
  std::size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && is_ascii_space(classes[i])) ++i;
    std::size_t j = i;
    while (j < classes.size() && !is_ascii_space(classes[j])) ++j;
    if (j > i) {
      const std::string_view name = classes.substr(i, j - i);
      for (std::string_view wanted : names)
        if (name == wanted) return true;
    }
    i = j;
  }
  return false;
}

}  // namespace

bool has_class(const Node& element, std::span<const std::string_view> names) {
  if (!element.is_element()) return false;
  return classes_hold(element.attribute("class"), names);
}

bool has_class(const Node& element, std::initializer_list<std::string_view> names) {
  return has_class(element, std::span<const std::string_view>(names.begin(), names.size()));
}

QuoteIndex build_index(const Node& root) { return detail::build_index(root, false); }

QuoteIndex detail::build_index(const Node& root, bool general) {
  QuoteIndex index;
  // The table's columns start at the size of the thread's last table, so that they rarely grow
  // one doubling at a time.
  thread_local std::size_t last_size = 0;
  const std::size_t expected = std::clamp<std::size_t>(last_size, 64, 16 * 1024);
  index.node.reserve(expected);
  index.parent.reserve(expected);
  index.end.reserve(expected);
  index.preformatted.reserve(expected);
  index.quote_depth.reserve(expected);
  index.attribution.reserve(expected);
  index.marker.reserve(expected);
  build_index_into(root, index, general);
  last_size = index.node.size();
  return index;
}

void detail::build_index_into(const Node& root, QuoteIndex& index, bool general) {
  clear_index(index);
  BuildScratch& scratch = thread_scratch();
  scratch.clear();  // in case a build before ended in an exception
  build(root, index, scratch, general);
  scratch.clear();
}

void detail::build_index_into(Node& root, QuoteIndex& index, bool general,
                              const std::function<void(Node&)>& before_children) {
  clear_index(index);
  BuildScratch& scratch = thread_scratch();
  scratch.clear();  // in case a build before ended in an exception
  build(root, index, scratch, general, &before_children);
  scratch.clear();
}

void detail::clear_index(QuoteIndex& index) {
  constexpr std::size_t kEntries = BuildScratch::kKeptEntries;
  empty_bounded(index.node, kEntries);
  empty_bounded(index.parent, kEntries);
  empty_bounded(index.end, kEntries);
  empty_bounded(index.preformatted, kEntries);
  empty_bounded(index.quote_depth, kEntries);
  empty_bounded(index.attribution, kEntries);
  empty_bounded(index.marker, kEntries);
  empty_bounded(index.lines, kEntries);
  empty_bounded(index.line_texts, kEntries);
  empty_bounded(index.text, BuildScratch::kKeptTextBytes);
}

bool rest_is_quoted(const QuoteIndex& index, std::size_t line) { return Lines(index).rest_is_quoted(line); }

std::optional<QuoteCut> find_quote_start(const QuoteIndex& index) {
  if (index.lines.empty()) return std::nullopt;
  const Lines lines(index);
  const std::optional<Finding> by_text = text_stage(index, lines);
  const std::optional<Finding> by_container = container_stage(index, lines);
  std::optional<Finding> decision;
  if (by_text && by_container)
    decision = by_text->line < by_container->line ? by_text : by_container;
  else
    decision = by_text ? by_text : by_container;
  if (!decision || !decision->cut) return std::nullopt;
  // A body made only of quoted history stays visible.
  for (std::size_t l = 0; l < decision->line && l < lines.size(); ++l)
    if (index.lines[l].has_image || prepare::has_alphanumeric(lines.text(l))) return decision->cut;
  return std::nullopt;
}

void remove_quoted_history(Node& root, const QuoteIndex& index, const QuoteCut& cut) {
  if (cut.node >= index.node.size()) return;
  const Node* target = index.node[cut.node];
  bool keep = false;
  if (cut.kind == QuoteCut::Kind::InText && target->is_text()) {
    Node* parent = target->parent();
    if (parent != nullptr) {
      Node& text = parent->child(position_in_parent(*parent, target));
      const std::string_view data = text.data();
      const bool fits = cut.offset <= data.size() && utf8_boundary(data, cut.offset);
      text.set_data(fits ? std::string(data.substr(0, cut.offset)) : std::string());
      keep = true;
    }
  }
  if (target == &root) {
    drop_from(root, 0, false);
  } else {
    const Node* current = target;
    while (Node* parent = current->parent()) {
      drop_from(*parent, position_in_parent(*parent, current), keep);
      keep = true;
      if (parent == &root) break;
      current = parent;
    }
  }
  trim_end(root);
}

}  // namespace velmorant::quote
