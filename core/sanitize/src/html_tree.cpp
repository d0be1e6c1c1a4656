// The mutable HTML tree and its serialiser.
#include "velmorant/sanitize/html_tree.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "serialised_bound.hpp"
#include "tree_storage.hpp"
#include "velmorant/sanitize/utf8.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VELMORANT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VELMORANT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VELMORANT_POISON(p, n) ((void)(p), (void)(n))
#define VELMORANT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace velmorant::html {
namespace {

// The thread's free nodes, linked through their first bytes. At most kPooledNodes stay (about
// 2 MB); the rest go back to the allocator. The list is given back when the thread ends; a node
// freed after that goes straight to the allocator.
struct FreeNode {
  FreeNode* next;
};
constexpr std::size_t kPooledNodes = 16 * 1024;
thread_local FreeNode* free_nodes = nullptr;
thread_local std::size_t free_node_count = 0;
thread_local bool pool_closed = false;

struct PoolCloser {
  PoolCloser() = default;
  PoolCloser(const PoolCloser&) = delete;
  PoolCloser& operator=(const PoolCloser&) = delete;
  ~PoolCloser() {
    pool_closed = true;
    while (free_nodes != nullptr) {
      FreeNode* next;
      VELMORANT_UNPOISON(free_nodes, sizeof(Node));
      next = free_nodes->next;
      ::operator delete(free_nodes);
      free_nodes = next;
    }
    free_node_count = 0;
  }
};

// Buffers the thread's dropped nodes leave behind, by size class, for the nodes it makes next:
// child lists, attribute lists and character data keep their capacity. Class c holds child and
// attribute lists with room for 2^c entries or more, and strings with room for 2^(c+4) bytes or
// more; larger buffers go back to the allocator, as do buffers beyond a class's share. Given back
// when the thread ends; a buffer dropped after that goes straight to the allocator. Spare buffers
// are poisoned for the address sanitiser until they are handed out again.
class Spares {
 public:
  static constexpr std::size_t kClasses = 8;
  // Entries kept per class; the larger classes keep fewer, so that the thread keeps at most about
  // 1.5 MB.
  static constexpr std::size_t kKept[kClasses] = {1024, 1024, 512, 256, 128, 64, 32, 16};

  ~Spares() {
    spares_closed = true;
    for (auto& lists : children_)
      for (auto& l : lists) VELMORANT_UNPOISON(l.data(), l.capacity() * sizeof(l[0]));
    for (auto& lists : attributes_)
      for (auto& l : lists) VELMORANT_UNPOISON(l.data(), l.capacity() * sizeof(l[0]));
    for (auto& texts : texts_)
      for (auto& t : texts) VELMORANT_UNPOISON(t.data(), t.capacity() + 1);
  }

  static Spares* get() {
    if (spares_closed) return nullptr;
    thread_local Spares spares;
    return &spares;
  }

  template <typename List>
  void give(List& list, std::array<std::vector<List>, kClasses>& classes) {
    const std::size_t capacity = list.capacity();
    if (capacity == 0 || capacity >= (std::size_t{1} << kClasses)) return;
    const std::size_t c = std::bit_width(capacity) - 1;
    auto& spares = classes[c];
    if (spares.size() >= kKept[c]) return;
    list.clear();
    VELMORANT_POISON(list.data(), capacity * sizeof(list[0]));
    spares.push_back(std::move(list));
  }
  // Makes `list` able to hold `count` entries; an empty list without room takes a spare one.
  template <typename List>
  void reserve(List& list, std::size_t count, std::array<std::vector<List>, kClasses>& classes) {
    if (count <= list.capacity()) return;
    if (list.capacity() == 0 && count <= (std::size_t{1} << (kClasses - 1))) {
      auto& spares = classes[std::bit_width(count - 1)];
      if (!spares.empty()) {
        list = std::move(spares.back());
        spares.pop_back();
        VELMORANT_UNPOISON(list.data(), list.capacity() * sizeof(list[0]));
        return;
      }
      // Rounded up, so that the list can serve any count of its class when it comes back.
      count = std::bit_ceil(count);
    }
    list.reserve(count);
  }

  void give_children(std::vector<std::unique_ptr<Node>>& list) { give(list, children_); }
  void reserve_children(std::vector<std::unique_ptr<Node>>& list, std::size_t count) {
    reserve(list, count, children_);
  }
  void give_attributes(std::vector<Attribute>& list) {
    for (Attribute& a : list) {
      give_text(a.name);
      give_text(a.value);
    }
    give(list, attributes_);
  }
  void reserve_attributes(std::vector<Attribute>& list, std::size_t count) { reserve(list, count, attributes_); }

  void give_text(std::string& text) {
    const std::size_t capacity = text.capacity();
    if (capacity < kStringFloor || capacity >= (kStringFloor << kClasses)) return;
    const std::size_t c = std::bit_width(capacity) - std::bit_width(kStringFloor);
    if (texts_[c].size() >= kKept[c]) return;
    VELMORANT_POISON(text.data(), capacity + 1);
    texts_[c].push_back(std::move(text));
  }
  std::string take_text(std::string_view text) {
    if (text.size() < kStringFloor || text.size() >= (kStringFloor << kClasses)) return std::string(text);
    // The first class whose every string has room for the text.
    const std::size_t c = std::bit_width(text.size() - 1) - (std::bit_width(kStringFloor) - 1);
    if (c < kClasses && !texts_[c].empty()) {
      std::string out = std::move(texts_[c].back());
      texts_[c].pop_back();
      VELMORANT_UNPOISON(out.data(), out.capacity() + 1);
      out.assign(text);
      return out;
    }
    // Rounded up, so that the string can serve any text of its class when it comes back.
    std::string out;
    out.reserve(std::bit_ceil(text.size()));
    out.assign(text);
    return out;
  }

 private:
  // Shorter texts live inside the string itself.
  static constexpr std::size_t kStringFloor = 16;
  static thread_local bool spares_closed;

  std::array<std::vector<std::vector<std::unique_ptr<Node>>>, kClasses> children_;
  std::array<std::vector<std::vector<Attribute>>, kClasses> attributes_;
  std::array<std::vector<std::string>, kClasses> texts_;
};

thread_local bool Spares::spares_closed = false;

}  // namespace

std::string detail::spare_string(std::string_view text) {
  Spares* spares = Spares::get();
  return spares != nullptr ? spares->take_text(text) : std::string(text);
}

void Node::reserve_children(std::size_t count) {
  if (Spares* spares = Spares::get()) {
    spares->reserve_children(children_, count);
  } else {
    children_.reserve(count);
  }
}

void Node::reserve_attributes(std::size_t count) {
  if (Spares* spares = Spares::get()) {
    spares->reserve_attributes(attributes_, count);
  } else {
    attributes_.reserve(count);
  }
}

void* Node::operator new(std::size_t size) {
  if (size == sizeof(Node) && free_nodes != nullptr) {
    FreeNode* node = free_nodes;
    VELMORANT_UNPOISON(node, sizeof(Node));
    free_nodes = node->next;
    --free_node_count;
    return node;
  }
  return ::operator new(size);
}

void Node::operator delete(void* node) noexcept {
  if (node == nullptr) return;
  if (pool_closed || free_node_count >= kPooledNodes) {
    ::operator delete(node);
    return;
  }
  thread_local PoolCloser closer;
  auto* free = static_cast<FreeNode*>(node);
  free->next = free_nodes;
  free_nodes = free;
  ++free_node_count;
  VELMORANT_POISON(node, sizeof(Node));
}

Node::Node(NodeKind kind, std::string name, Namespace ns, std::string data)
    : kind_(kind), ns_(ns), text_(kind == NodeKind::Element ? std::move(name) : std::move(data)) {}

const std::string Node::kNoText;

Node::~Node() {
  // Tear the subtree down with an explicit stack: a recursive unique_ptr chain would overflow the
  // call stack on deeply nested input.
  if (!children_.empty()) {
    std::vector<std::unique_ptr<Node>> pending = std::move(children_);
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      for (auto& child : node->children_) pending.push_back(std::move(child));
      node->children_.clear();
    }
    children_ = std::move(pending);
  }
  if (Spares* spares = Spares::get()) {
    spares->give_children(children_);
    spares->give_attributes(attributes_);
    spares->give_text(text_);
  }
}

std::unique_ptr<Node> Node::element(std::string name, Namespace ns) {
  return std::unique_ptr<Node>(new Node(NodeKind::Element, std::move(name), ns, {}));
}

std::unique_ptr<Node> Node::text(std::string data) {
  return std::unique_ptr<Node>(new Node(NodeKind::Text, {}, Namespace::Html, std::move(data)));
}

std::unique_ptr<Node> Node::comment(std::string data) {
  return std::unique_ptr<Node>(new Node(NodeKind::Comment, {}, Namespace::Html, std::move(data)));
}

const std::string* Node::attribute(std::string_view name) const {
  for (const auto& a : attributes_) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

void Node::set_attribute(std::string_view name, std::string value) {
  for (auto& a : attributes_) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  attributes_.push_back({std::string(name), std::move(value)});
}

std::size_t Node::remove_attribute(std::string_view name) {
  const auto before = attributes_.size();
  std::erase_if(attributes_, [&](const Attribute& a) { return a.name == name; });
  return before - attributes_.size();
}

Node& Node::append_child(std::unique_ptr<Node> child) {
  if (kind_ != NodeKind::Element || !child) return *this;
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Node& Node::insert_child(std::size_t index, std::unique_ptr<Node> child) {
  if (kind_ != NodeKind::Element || !child) return *this;
  child->parent_ = this;
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
  return *children_[index];
}

std::unique_ptr<Node> Node::remove_child(std::size_t index) {
  if (index >= children_.size()) return nullptr;
  std::unique_ptr<Node> child = std::move(children_[index]);
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  child->parent_ = nullptr;
  return child;
}

std::vector<std::unique_ptr<Node>> Node::take_children() {
  std::vector<std::unique_ptr<Node>> out = std::move(children_);
  children_.clear();
  for (auto& c : out) c->parent_ = nullptr;
  return out;
}

std::optional<std::string_view> text_content(const Node& node) {
  if (!node.is_text()) return std::nullopt;
  return std::string_view(node.data());
}

bool is_void_element(std::string_view n) {
  // By length first: the serialiser asks for every element.
  switch (n.size()) {
    case 2: return n == "br" || n == "hr";
    case 3: return n == "col" || n == "img" || n == "wbr";
    case 4: return n == "area" || n == "base" || n == "link" || n == "meta";
    case 5: return n == "embed" || n == "frame" || n == "input" || n == "param" || n == "track";
    case 6: return n == "keygen" || n == "source";
    case 7: return n == "bgsound";
    case 8: return n == "basefont";
    default: return false;
  }
}

namespace {

bool is_raw_text_parent(const Node& n) {
  if (n.ns() != Namespace::Html) return false;
  const std::string_view t = n.name();
  // By length first: the serialiser asks for every text node.
  switch (t.size()) {
    case 3: return t == "xmp";
    case 5: return t == "style";
    case 6: return t == "script" || t == "iframe";
    case 7: return t == "noembed";
    case 8: return t == "noframes";
    case 9: return t == "plaintext";
    default: return false;
  }
}

// pre, textarea and listing drop a line feed right after their start tag.
bool drops_leading_line_feed(const Node& n) {
  if (n.ns() != Namespace::Html) return false;
  const std::string_view t = n.name();
  switch (t.size()) {
    case 3: return t == "pre";
    case 7: return t == "listing";
    case 8: return t == "textarea";
    default: return false;
  }
}

// The characters that end a tag or attribute name in the tokenizer (NUL would become U+FFFD).
constexpr bool is_html_space_or_nul(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0';
}

// The bytes an attribute name may not hold: white space and NUL, quotes, "<", ">", "/" and "=".
constexpr std::array<bool, 256> kNotInAttributeName = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    t[b] = is_html_space_or_nul(b) || b == '"' || b == '\'' || b == '<' || b == '>' || b == '/' || b == '=';
  }
  return t;
}();

// Attribute names that re-parse as exactly one attribute of that name.
bool valid_attribute_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    if (kNotInAttributeName[static_cast<unsigned char>(ch)]) return false;
  }
  return true;
}

bool valid_tag_name(std::string_view name) { return detail::writable_tag_name(name); }

// Bytes that may need escaping: 1 in text and attributes, 2 in attributes only.
constexpr std::array<unsigned char, 256> kSpecial = [] {
  std::array<unsigned char, 256> t{};
  t['&'] = t['<'] = t['>'] = t[0xC2] = 1;
  t['"'] = 2;
  return t;
}();

#if !defined(__SSE2__)
// Whether any of eight bytes is one that escaping looks at: "&", "<", ">", the first byte of
// U+00A0 and, in attribute values, '"'.
bool may_need_escaping(std::uint64_t word, bool attribute_mode) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto holds = [word](unsigned char byte) {
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  return holds('&') || holds('<') || holds('>') || holds(0xC2) || (attribute_mode && holds('"'));
}
#endif

// The position of the first byte at or after `i` that escaping looks at ("&", "<", ">", the first
// byte of U+00A0 and, in attribute values, '"'), or s.size(). Sixteen bytes at a time where the
// processor has SSE2 (every x86-64), eight elsewhere.
std::size_t next_special(std::string_view s, std::size_t i, bool attribute_mode) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xC2));
  // Outside attribute values the quote's place is taken by "&" again.
  const __m128i quote = _mm_set1_epi8(attribute_mode ? '"' : '&');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, lead)),
                                                  _mm_cmpeq_epi8(v, quote)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#else
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (may_need_escaping(word, attribute_mode)) break;
  }
#endif
  const unsigned char mask = attribute_mode ? 3 : 1;
  for (; i < n; ++i)
    if ((kSpecial[static_cast<unsigned char>(p[i])] & mask) != 0) return i;
  return n;
}

class Writer {
 public:
  // A counting writer only adds up the bytes and checks them as UTF-8, piece by piece: every piece
  // is cut at an ASCII byte or around a whole U+00A0, so the pieces are well-formed exactly when
  // the whole output is.
  explicit Writer(std::size_t max_bytes, bool counting = false) : max_(max_bytes), counting_(counting) {}

  [[nodiscard]] bool over() const { return over_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool valid_utf8() const { return valid_; }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::string take() { return std::move(out_); }

  // Markup of our own (ASCII).
  void raw(std::string_view s) {
    if (over_) return;
    if (s.size() > max_ - size_) {
      over_ = true;
      return;
    }
    size_ += s.size();
    if (!counting_) out_.append(s);
  }

  // One byte of markup of our own (ASCII).
  void raw(char c) {
    if (over_) return;
    if (size_ == max_) {
      over_ = true;
      return;
    }
    ++size_;
    if (!counting_) out_.push_back(c);
  }

  // Text from the tree: names, character data, attribute values.
  void text(std::string_view s) {
    raw(s);
    if (counting_ && valid_) valid_ = utf8::valid(s);
  }

  // Escapes "&", U+00A0 and "<" ">" always, '"' in attribute mode.
  void escaped(std::string_view s, bool attribute_mode) {
    // The pieces below are cut at ASCII bytes and around whole U+00A0: checking the text once is
    // checking them all.
    if (counting_ && valid_) valid_ = utf8::valid(s);
    std::size_t run = 0;
    for (std::size_t i = next_special(s, 0, attribute_mode); i < s.size() && !over_;
         i = next_special(s, i + 1, attribute_mode)) {
      std::string_view rep;
      std::size_t skip = 0;
      switch (s[i]) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;  // found only in attribute mode
        case '\xC2':
          if (i + 1 < s.size() && s[i + 1] == '\xA0') {
            rep = "&nbsp;";
            skip = 1;
          }
          break;
        default: break;
      }
      if (rep.empty()) continue;
      raw(s.substr(run, i - run));
      raw(rep);
      i += skip;
      run = i + 1;
    }
    if (run < s.size()) raw(s.substr(run));
  }

  void comment(std::string_view data) {
    raw("<!--");
    // Keep the comment closed where we mean it to be: its text may not begin with ">" or "->",
    // nor contain "-->" or "--!>".
    std::string safe;
    bool changed = false;
    for (const char c : data) {
      const bool at_start = safe.empty();
      if (c == '>' && (at_start || (safe.size() == 1 && safe[0] == '-') || safe.ends_with("--") ||
                       safe.ends_with("--!"))) {
        safe.push_back(' ');
        changed = true;
      }
      safe.push_back(c);
    }
    text(changed ? std::string_view(safe) : data);
    raw("-->");
  }

  void start_tag(const Node& n) {
    raw('<');
    text(n.name());
    const auto& attrs = n.attributes();
    // First occurrence of a name wins. Few attributes: compare directly; many: a hash set, so an
    // attribute flood stays linear.
    const bool use_set = attrs.size() > 16;
    std::optional<std::unordered_set<std::string_view>> seen;
    if (use_set) seen.emplace();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const auto& a = attrs[i];
      if (!valid_attribute_name(a.name)) continue;
      bool duplicate = false;
      if (use_set) {
        duplicate = !seen->insert(a.name).second;
      } else {
        for (std::size_t j = 0; j < i; ++j) {
          if (attrs[j].name == a.name) {
            duplicate = true;
            break;
          }
        }
      }
      if (duplicate) continue;
      raw(' ');
      text(a.name);
      raw("=\"");
      escaped(a.value, true);
      raw('"');
    }
    raw('>');
  }

  void end_tag(const Node& n) {
    // Nothing ends plaintext: no end tag after its start may be written, its own or its
    // ancestors', or it would come back as text. In a parsed tree nothing follows it anyway.
    if (n.is_html("plaintext")) in_plaintext_ = true;
    if (in_plaintext_) return;
    raw("</");
    raw(n.name());  // checked with the start tag
    raw('>');
  }

  // Serialises the children of `root` without recursion.
  void children_of(const Node& root) {
    struct Frame {
      const Node* node;
      std::size_t next;
      bool end_tag;
    };
    std::vector<Frame> stack;
    stack.push_back({&root, 0, false});
    while (!stack.empty() && !over_) {
      Frame& f = stack.back();
      if (f.next == f.node->child_count()) {
        const Node* done = f.node;
        const bool write_end = f.end_tag;
        stack.pop_back();
        if (write_end) end_tag(*done);
        continue;
      }
      const Node& parent = *f.node;
      const Node& c = parent.child(f.next++);
      switch (c.kind()) {
        case NodeKind::Text:
          if (is_raw_text_parent(parent)) {
            text(c.data());
          } else {
            escaped(c.data(), false);
          }
          break;
        case NodeKind::Comment: comment(c.data()); break;
        case NodeKind::Element: {
          if (!valid_tag_name(c.name())) {
            // No tag we could write would re-parse as this element: keep its content in place.
            stack.push_back({&c, 0, false});
            break;
          }
          start_tag(c);
          if (c.ns() == Namespace::Html && is_void_element(c.name())) break;
          if (drops_leading_line_feed(c) && c.child_count() > 0 && c.child(0).is_text() &&
              c.child(0).data().starts_with('\n')) {
            raw("\n");
          }
          stack.push_back({&c, 0, true});
          break;
        }
      }
    }
  }

 private:
  std::string out_;
  std::size_t max_;
  bool counting_;
  std::size_t size_ = 0;
  bool valid_ = true;
  bool over_ = false;
  bool in_plaintext_ = false;
};

std::string checked(std::string s) {
  if (!utf8::valid(s)) return {};
  return s;
}

}  // namespace

std::string inner_html(const Node& node) {
  Writer w(std::string::npos);
  w.children_of(node);
  return checked(w.take());
}

std::optional<std::string> inner_html_bounded(const Node& node, std::size_t max_bytes,
                                              std::size_t expected_bytes) {
  Writer w(max_bytes);
  w.reserve(std::min(expected_bytes, max_bytes));
  w.children_of(node);
  if (w.over()) return std::nullopt;
  return checked(w.take());
}

std::optional<SerialisedSize> inner_html_size(const Node& node, std::size_t max_bytes) {
  Writer w(max_bytes, /*counting=*/true);
  w.children_of(node);
  if (w.over()) return std::nullopt;
  return SerialisedSize{w.size(), w.valid_utf8()};
}

SerialisedBound serialised_bound(const Node& node) {
  detail::BoundCounter counter;
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    for (const auto& child : n->children()) {
      const Node& c = *child;
      switch (c.kind()) {
        case NodeKind::Text: counter.text(c.data()); break;
        case NodeKind::Comment: counter.comment(c.data()); break;
        case NodeKind::Element:
          counter.element(c);
          if (c.child_count() > 0) stack.push_back(&c);
          break;
      }
    }
  }
  return counter.result();
}

std::string outer_html(const Node& node) {
  // Wrap a stand-in parent around the node's position by serialising it as the only child.
  Writer w(std::string::npos);
  switch (node.kind()) {
    case NodeKind::Text: w.escaped(node.data(), false); break;
    case NodeKind::Comment: w.comment(node.data()); break;
    case NodeKind::Element:
      if (!valid_tag_name(node.name())) {
        w.children_of(node);
        break;
      }
      w.start_tag(node);
      if (node.ns() == Namespace::Html && is_void_element(node.name())) break;
      if (drops_leading_line_feed(node) && node.child_count() > 0 && node.child(0).is_text() &&
          node.child(0).data().starts_with('\n')) {
        w.raw("\n");
      }
      w.children_of(node);
      w.end_tag(node);
      break;
  }
  return checked(w.take());
}

}  // namespace velmorant::html
