// A count-only HTML tokenizer: it finds tags, comments and the ends of raw text the way the
// HTML tokenizer does, without decoding anything, and hands each token to the nesting filter.
// One pass over the input, no backtracking beyond the token at hand.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "depth_tokenizer.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::depth {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the tag loops look for in a byte, one table lookup each.
enum : std::uint8_t { kSpace = 1, kSlash = 2, kGt = 4, kEquals = 8, kUpper = 16 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : {' ', '\t', '\n', '\f', '\r'}) t[static_cast<unsigned char>(c)] = kSpace;
  t['/'] = kSlash;
  t['>'] = kGt;
  t['='] = kEquals;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kUpper;
  return t;
}();
std::uint8_t byte_class(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// The position of the first `c` at or after `from`, or npos: std::string_view::find without the
// library call, whose set-up outweighs the search over the few dozen bytes between two tags or
// across an attribute value. Sixteen bytes at a time where the processor has SSE2 (every x86-64),
// eight elsewhere.
std::size_t find_byte(std::string_view in, char c, std::size_t from) {
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted))); mask != 0)
      return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t spread = kOnes * static_cast<unsigned char>(c);
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    const std::uint64_t x = word ^ spread;
    if (((x - kOnes) & ~x & kHigh) != 0) break;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == c) return i;
  return std::string_view::npos;
}

// `Sink` is called with each token and answers the tokenizer's next state.
template <typename Sink>
class Scanner {
 public:
  Scanner(std::string_view in, const Sink& sink, TokenizerState state, std::string_view end_tag_name)
      : in_(in), sink_(sink), state_(state), raw_name_(end_tag_name) {}

  void run() {
    while (pos_ < in_.size()) {
      switch (state_) {
        case TokenizerState::Data: data(); break;
        case TokenizerState::Plaintext:
          text(in_.size());
          pos_ = in_.size();
          break;
        default: raw(); break;
      }
    }
    Token eof;
    eof.kind = TokenKind::EndOfFile;
    sink_(eof);
  }

 private:
  void emit(Token& t) {
    state_ = sink_(t);
    if (t.kind == TokenKind::StartTag && state_ != TokenizerState::Data) raw_name_ = t.name;
  }

  void text(std::size_t end) {
    if (end <= pos_) return;
    Token t;
    t.kind = TokenKind::Text;
    t.source = in_.substr(pos_, end - pos_);
    emit(t);
  }

  void simple(TokenKind kind, std::size_t end) {
    Token t;
    t.kind = kind;
    t.source = in_.substr(pos_, end - pos_);
    pos_ = end;
    emit(t);
  }

  // Up to and including the next ">", or to the end of the input.
  std::size_t through_gt(std::size_t from) const {
    const auto gt = find_byte(in_, '>', from);
    return gt == std::string_view::npos ? in_.size() : gt + 1;
  }

  void data() {
    const auto lt = find_byte(in_, '<', pos_);
    if (lt == std::string_view::npos) {
      text(in_.size());
      pos_ = in_.size();
      return;
    }
    text(lt);
    pos_ = lt;
    const std::size_t n = in_.size();
    const char c1 = lt + 1 < n ? in_[lt + 1] : '\0';
    if (is_alpha(c1)) {
      tag(lt, lt + 1, TokenKind::StartTag);
    } else if (c1 == '/') {
      const char c2 = lt + 2 < n ? in_[lt + 2] : '\0';
      if (is_alpha(c2)) {
        tag(lt, lt + 2, TokenKind::EndTag);
      } else if (c2 == '>') {
        pos_ = lt + 3;  // "</>" is dropped by the tokenizer and so not passed on
      } else if (lt + 2 >= n) {
        text(n);
        pos_ = n;
      } else {
        simple(TokenKind::Comment, through_gt(lt + 2));
      }
    } else if (c1 == '!') {
      if (in_.substr(lt + 2, 2) == "--") {
        comment(lt);
      } else {
        const bool doctype = in_.size() >= lt + 9 && [&] {
          std::string w;
          for (char c : in_.substr(lt + 2, 7)) w.push_back(ascii_lower(c));
          return w == "doctype";
        }();
        simple(doctype ? TokenKind::Doctype : TokenKind::Comment, through_gt(lt + 2));
      }
    } else if (c1 == '?') {
      simple(TokenKind::Comment, through_gt(lt + 2));
    } else {
      // A lone "<": text.
      ++pos_;
      Token t;
      t.kind = TokenKind::Text;
      t.source = in_.substr(lt, 1);
      emit(t);
    }
  }

  void comment(std::size_t lt) {
    std::size_t p = lt + 4;
    const std::size_t n = in_.size();
    // "<!-->" and "<!--->" close at once.
    if (p < n && in_[p] == '>') return simple(TokenKind::Comment, p + 1);
    if (p + 1 < n && in_[p] == '-' && in_[p + 1] == '>') return simple(TokenKind::Comment, p + 2);
    while (true) {
      const auto dd = in_.find("--", p);
      if (dd == std::string_view::npos) return simple(TokenKind::Comment, n);
      std::size_t q = dd + 2;
      while (q < n && in_[q] == '-') ++q;  // "--->": the extra dashes belong to the text
      if (q < n && in_[q] == '>') return simple(TokenKind::Comment, q + 1);
      if (q + 1 < n && in_[q] == '!' && in_[q + 1] == '>') return simple(TokenKind::Comment, q + 2);
      p = q;
    }
  }

  // A start or end tag whose name begins at `name_at`; `lt` is its "<".
  void tag(std::size_t lt, std::size_t name_at, TokenKind kind) {
    const std::size_t n = in_.size();
    std::size_t p = name_at;
    std::uint8_t seen = 0;
    while (p < n && (byte_class(in_[p]) & (kSpace | kSlash | kGt)) == 0) {
      seen |= byte_class(in_[p]);
      ++p;
    }
    const bool upper = (seen & kUpper) != 0;
    // Lower-case names (nearly all) are read in place.
    std::string_view name = in_.substr(name_at, p - name_at);
    if (upper) {
      name_.assign(name);
      for (char& c : name_) c = ascii_lower(c);
      name = name_;
    }
    ends_.clear();
    bool self_closing = false;
    while (true) {
      while (p < n && (byte_class(in_[p]) & (kSpace | kSlash)) != 0) {
        self_closing = in_[p] == '/' && p + 1 < n && in_[p + 1] == '>';
        ++p;
      }
      if (p >= n) break;
      if (in_[p] == '>') {
        ++p;
        Token t;
        t.kind = kind;
        t.source = in_.substr(lt, p - lt);
        t.name = name;
        t.self_closing = self_closing;
        t.attribute_ends = ends_;
        pos_ = p;
        emit(t);
        return;
      }
      self_closing = false;
      // Attribute name: a leading "=" belongs to it.
      ++p;
      while (p < n && (byte_class(in_[p]) & (kSpace | kSlash | kGt | kEquals)) == 0) ++p;
      std::size_t q = p;
      while (q < n && is_space(in_[q])) ++q;
      if (q < n && in_[q] == '=') {
        ++q;
        while (q < n && is_space(in_[q])) ++q;
        if (q < n && (in_[q] == '"' || in_[q] == '\'')) {
          const auto close = find_byte(in_, in_[q], q + 1);
          if (close == std::string_view::npos) {
            p = n;
            break;
          }
          p = close + 1;
        } else {
          while (q < n && (byte_class(in_[q]) & (kSpace | kGt)) == 0) ++q;
          p = q;
        }
      }
      ends_.push_back(p - lt);
    }
    // End of input inside a tag: the tokenizer emits nothing; pass the bytes on as they are.
    text(n);
    pos_ = n;
  }

  // RCDATA, RAWTEXT and script data: text up to the matching end tag.
  void raw() {
    const std::size_t n = in_.size();
    std::size_t p = pos_;
    while (true) {
      const auto lt = in_.find("</", p);
      if (lt == std::string_view::npos) {
        text(n);
        pos_ = n;
        return;
      }
      std::size_t q = lt + 2;
      std::size_t k = 0;
      while (k < raw_name_.size() && q + k < n && ascii_lower(in_[q + k]) == raw_name_[k]) ++k;
      if (k == raw_name_.size() && q + k < n &&
          (is_space(in_[q + k]) || in_[q + k] == '/' || in_[q + k] == '>')) {
        text(lt);
        pos_ = lt;
        state_ = TokenizerState::Data;
        return;
      }
      p = lt + 2;
    }
  }

  std::string_view in_;
  const Sink& sink_;
  std::size_t pos_ = 0;
  TokenizerState state_;
  std::string name_;
  std::string raw_name_;
  std::vector<std::size_t> ends_;
};

}  // namespace

namespace detail {

void tokenize(std::string_view html, const TokenSink& sink, TokenizerState state,
              std::string_view end_tag_name) {
  Scanner<TokenSink> s(html, sink, state, end_tag_name);
  s.run();
}

}  // namespace detail

void run_tokenizer(std::string_view html, NestingFilter& filter) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  const auto sink = [&filter](const Token& t) { return filter.take(t); };
  Scanner<decltype(sink)> s(html, sink, TokenizerState::Data, {});
  s.run();
}

}  // namespace velmorant::depth
