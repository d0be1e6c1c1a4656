// Patterns, normalisers and pre-tokenisers of tokenizer definitions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include "embed/tokenizer_parts.hpp"

namespace velmorant::ai::embed::tok {
namespace {

// Builds and runs the text stages that come before a model. `make_normalizer` and
// `make_pre_tokenizer` turn JSON into objects, recursing for sequences; normalisers then rewrite
// one string in place, and pre-tokenisers replace a list of words with a finer one. Most cutting
// goes through `split_words`, which takes byte ranges from `Pattern::find_all` and applies a
// behaviour to them. Text is expected to be valid UTF-8 of at most `INT32_MAX` bytes, which
// `valid_utf8` tests, because ICU offsets are 32-bit and PCRE2 runs with its own check off.
std::string field_text(const Json& j, const char* key, std::string fallback = {}) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : fallback;
}

bool field_bool(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

// The unsafe append does no range check, so `c` must be a valid code point; UTF-8 then needs at
// most the four bytes of the buffer.
void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, c);
  out.append(buf, static_cast<size_t>(n));
}

// Calls f(code point) for each character of valid UTF-8 text.
template <typename F>
void each_char(std::string_view text, F&& f) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // Advances `i` past the whole character, so the loop has no increment of its own. Ill-formed
    // bytes would reach `f` as a negative value.
    U8_NEXT(s, i, n, c);
    f(c);
  }
}

// ---- normalisers ----

class Sequence final : public Normalizer {
 public:
  // Takes ownership of the parts. Their order matters, as each one sees the text the previous one
  // left.
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> parts) : parts_(std::move(parts)) {}
  void apply(std::string& text) const override {
    for (const auto& p : parts_) p->apply(text);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

enum class Form { Nfc, Nfd, Nfkc, Nfkd };

const icu::Normalizer2* normalizer_for(Form form) {
  UErrorCode st = U_ZERO_ERROR;
  switch (form) {
    case Form::Nfc: return icu::Normalizer2::getNFCInstance(st);
    case Form::Nfd: return icu::Normalizer2::getNFDInstance(st);
    case Form::Nfkc: return icu::Normalizer2::getNFKCInstance(st);
    case Form::Nfkd: return icu::Normalizer2::getNFKDInstance(st);
  }
  return nullptr;
}

// Normalises into a separate string and replaces `text` on success only; if ICU has no instance or
// reports an error, the text stays as it was.
void unicode_normalize(std::string& text, Form form) {
  const icu::Normalizer2* n = normalizer_for(form);
  if (n == nullptr) return;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode st = U_ZERO_ERROR;
  n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, st);
  if (U_SUCCESS(st)) text = std::move(out);
}

class UnicodeForm final : public Normalizer {
 public:
  explicit UnicodeForm(Form f) : form_(f) {}
  void apply(std::string& text) const override { unicode_normalize(text, form_); }

 private:
  Form form_;
};

void lowercase(std::string& text) {
  // Opened once, on first use, and kept for the life of the process; later calls share it.
  static UCaseMap* map = [] {
    UErrorCode st = U_ZERO_ERROR;
    return ucasemap_open("", 0, &st);
  }();
  if (map == nullptr || text.empty()) return;
  // Lowercasing can change the byte length, so the buffer starts with a little slack. On overflow
  // ICU returns the length it needs, and the second attempt runs with exactly that size. The
  // missing room for a terminator then is a warning, which `U_FAILURE` does not count as an error.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(st)) return;
    out.resize(static_cast<size_t>(n));
    text = std::move(out);
    return;
  }
}

class Lowercase final : public Normalizer {
 public:
  void apply(std::string& text) const override { lowercase(text); }
};

// Drops characters of the mark categories (all of them, or only non-spacing ones).
void strip_marks(std::string& text, bool nonspacing_only) {
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](UChar32 c) {
    // Works on single code points, so a precomposed "é" is a letter and passes unchanged. Accents
    // go only if an earlier step, such as NFD, has split them into base letter and mark.
    int8_t t = u_charType(c);
    bool mark = t == U_NON_SPACING_MARK ||
                (!nonspacing_only && (t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK));
    if (!mark) append_utf8(out, c);
  });
  text = std::move(out);
}

class StripAccents final : public Normalizer {
 public:
  void apply(std::string& text) const override { strip_marks(text, false); }
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  // Narrows a byte range from both ends and cuts once at the end. In text made of white space
  // alone the left pass moves `start` up to `end`, so the right pass does not run and the result
  // is empty.
  void apply(std::string& text) const override {
    std::vector<std::pair<size_t, UChar32>> chars;
    size_t start = 0, end = text.size();
    if (left_) {
      while (start < end) {
        int32_t i = static_cast<int32_t>(start);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(end), c);
        if (!u_isUWhiteSpace(c)) break;
        start = static_cast<size_t>(i);
      }
    }
    if (right_) {
      while (end > start) {
        int32_t i = static_cast<int32_t>(end);
        UChar32 c;
        // Steps back over a whole character, with `start` as the lower limit, so `end` stays on a
        // character boundary.
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(start), i, c);
        if (!u_isUWhiteSpace(c)) break;
        end = static_cast<size_t>(i);
      }
    }
    text = text.substr(start, end - start);
  }

 private:
  bool left_, right_;
};

class Replace final : public Normalizer {
 public:
  Replace(Pattern p, std::string content) : pattern_(std::move(p)), content_(std::move(content)) {}
  // Match offsets refer to the old text, so the result is built in a new string. Inserted content
  // is not searched again, and empty content deletes the matches.
  void apply(std::string& text) const override {
    auto matches = pattern_.find_all(text);
    if (matches.empty()) return;
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (auto [s, e] : matches) {
      out.append(text, at, s - at);
      out.append(content_);
      at = e;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }

 private:
  Pattern pattern_;
  std::string content_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string p) : prefix_(std::move(p)) {}
  void apply(std::string& text) const override {
    // Empty text stays empty, so a prefix alone never produces a token.
    if (!text.empty()) text.insert(0, prefix_);
  }

 private:
  std::string prefix_;
};

// Covers ideograph ranges only: Hiragana such as 0x3042 and Hangul such as 0xAC00 lie outside them
// and are not padded by `BertNormalizer`.
bool is_cjk(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean, bool chinese, bool accents, bool lower)
      : clean_(clean), chinese_(chinese), accents_(accents), lower_(lower) {}
  // Cleaning and ideograph padding share one pass, followed by accents and then case. With the
  // last two on, "É" is decomposed to "E" and a mark, loses the mark and ends as "e".
  void apply(std::string& text) const override {
    if (clean_ || chinese_) {
      std::string out;
      out.reserve(text.size());
      each_char(text, [&](UChar32 c) {
        if (clean_) {
          if (c == 0 || c == 0xFFFD) return;
          // Must be tested before the control characters below: tab, newline and carriage return
          // are in that category too and would be dropped, joining the words around them.
          bool space = c == '\t' || c == '\n' || c == '\r' || c == ' ' || u_charType(c) == U_SPACE_SEPARATOR;
          if (space) {
            out.push_back(' ');
            return;
          }
          int8_t t = u_charType(c);
          bool other = t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_UNASSIGNED ||
                       t == U_PRIVATE_USE_CHAR || t == U_SURROGATE;
          if (other) return;
        }
        if (chinese_ && is_cjk(c)) {
          // A space on both sides makes each ideograph a word of its own once a later step cuts at
          // white space.
          out.push_back(' ');
          append_utf8(out, c);
          out.push_back(' ');
          return;
        }
        append_utf8(out, c);
      });
      text = std::move(out);
    }
    if (accents_) {
      // Decomposition exposes accents as separate marks for `strip_marks`. The text is not
      // recomposed afterwards.
      unicode_normalize(text, Form::Nfd);
      strip_marks(text, true);
    }
    if (lower_) lowercase(text);
  }

 private:
  bool clean_, chinese_, accents_, lower_;
};

// ---- pre-tokenisers ----

enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// A missing field gives the caller's default, but a name that is not listed is an error.
std::expected<Behavior, Error> behavior_of(const Json& j, Behavior fallback) {
  std::string b = field_text(j, "behavior");
  if (b.empty()) return fallback;
  if (b == "Removed") return Behavior::Removed;
  if (b == "Isolated") return Behavior::Isolated;
  if (b == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (b == "MergedWithNext") return Behavior::MergedWithNext;
  if (b == "Contiguous") return Behavior::Contiguous;
  return std::unexpected("unknown split behaviour " + b);
}

// Cuts each word at the pattern's matches and keeps the pieces as the behaviour says.
void split_words(std::vector<Word>& words, const Pattern& pattern, Behavior behavior, bool invert) {
  // Splitting "a-b" at "-" gives: Removed "a" "b"; Isolated "a" "-" "b"; MergedWithPrevious "a-"
  // "b"; MergedWithNext "a" "-b". Contiguous differs from Isolated where matches touch, so "a--b"
  // keeps "--" as one piece.
  std::vector<Word> out;
  out.reserve(words.size());
  for (Word& w : words) {
    auto matches = pattern.find_all(w.text);
    struct Seg {
      size_t s, e;
      bool match;
    };
    // Covers the whole word with alternating gaps and matches, leaving no byte out. `invert` swaps
    // the two flags, so the behaviour then acts on the text between matches.
    std::vector<Seg> segs;
    size_t at = 0;
    for (auto [s, e] : matches) {
      if (s > at) segs.push_back({at, s, invert});
      segs.push_back({s, e, !invert});
      at = e;
    }
    if (at < w.text.size()) segs.push_back({at, w.text.size(), invert});

    std::vector<std::pair<size_t, size_t>> pieces;
    bool pending_next = false;  // a match waiting to join the next piece
    size_t pending_start = 0;
    bool last_was_match = false;
    for (const Seg& g : segs) {
      switch (behavior) {
        case Behavior::Removed:
          if (!g.match) pieces.emplace_back(g.s, g.e);
          break;
        case Behavior::Isolated:
          pieces.emplace_back(g.s, g.e);
          break;
        case Behavior::MergedWithPrevious:
          if (g.match && !pieces.empty() && pieces.back().second == g.s) {
            pieces.back().second = g.e;
          } else {
            pieces.emplace_back(g.s, g.e);
          }
          break;
        case Behavior::MergedWithNext:
          if (g.match) {
            if (!pending_next) pending_start = g.s;
            pending_next = true;
          } else if (pending_next) {
            pieces.emplace_back(pending_start, g.e);
            pending_next = false;
          } else {
            pieces.emplace_back(g.s, g.e);
          }
          break;
        case Behavior::Contiguous:
          if (g.match && last_was_match && !pieces.empty() && pieces.back().second == g.s) {
            pieces.back().second = g.e;
          } else {
            pieces.emplace_back(g.s, g.e);
          }
          break;
      }
      last_was_match = g.match;
    }
    // A match at the end of the word has no next piece to join, so it is kept as a piece of its
    // own.
    if (pending_next) pieces.emplace_back(pending_start, w.text.size());

    // The flag passes to the first piece that is kept and is then cleared, so one word cannot
    // yield two that claim to start the segment. Metaspace's "first" scheme relies on this.
    bool first = w.first;
    for (auto [s, e] : pieces) {
      if (e <= s) continue;
      out.push_back({w.text.substr(s, e - s), first});
      first = false;
    }
  }
  words = std::move(out);
}

class PreSequence final : public PreTokenizer {
 public:
  explicit PreSequence(std::vector<std::unique_ptr<PreTokenizer>> p) : parts_(std::move(p)) {}
  void apply(std::vector<Word>& words) const override {
    for (const auto& p : parts_) p->apply(words);
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

class Split final : public PreTokenizer {
 public:
  Split(Pattern p, Behavior b, bool invert) : pattern_(std::move(p)), behavior_(b), invert_(invert) {}
  void apply(std::vector<Word>& words) const override { split_words(words, pattern_, behavior_, invert_); }

 private:
  Pattern pattern_;
  Behavior behavior_;
  bool invert_;
};

// The 256 byte characters of byte-level vocabularies: printable bytes stand for themselves, the
// others for code points from 256 up, in byte order.
const std::array<std::string, 256>& byte_chars() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::array<std::string, 256>& table = *new std::array<std::string, 256>([] {
    std::array<std::string, 256> t;
    int next = 256;
    for (int b = 0; b < 256; ++b) {
      // 68 bytes are not printable by this test and take 256 to 323 in order: newline (10) becomes
      // 266 and space (32) becomes 288. No two bytes share a character, so the mapping can be
      // reversed.
      bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      append_utf8(t[static_cast<size_t>(b)], printable ? b : next++);
    }
    return t;
  }());
  return table;
}

// Alternatives are tried from left to right. A single space goes with the word after it, and
// `\s+(?!\S)` gives back the last space of a run for that purpose: "a  b" is cut into "a", " " and
// " b". Contractions split off, so "it's" becomes "it" and "'s".
constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

class ByteLevel final : public PreTokenizer {
 public:
  ByteLevel(bool prefix_space, std::optional<Pattern> split)
      : prefix_space_(prefix_space), split_(std::move(split)) {}
  void apply(std::vector<Word>& words) const override {
    // Applies to every word in the list, not just the one marked `first`, and has to precede the
    // split so that the space is matched together with its word.
    if (prefix_space_) {
      for (Word& w : words) {
        if (w.text.empty() || w.text.front() != ' ') w.text.insert(0, " ");
      }
    }
    if (split_) split_words(words, *split_, Behavior::Isolated, false);
    const auto& table = byte_chars();
    // Bytes are mapped after the split because the pattern looks for real white space, and a
    // mapped space no longer is any.
    for (Word& w : words) {
      std::string mapped;
      // Mapped characters lie below 0x800 and take at most two bytes in UTF-8, so this is enough
      // for any word.
      mapped.reserve(w.text.size() * 2);
      for (unsigned char b : w.text) mapped += table[b];
      w.text = std::move(mapped);
    }
  }

 private:
  bool prefix_space_;
  std::optional<Pattern> split_;
};

enum class PrependScheme { Always, First, Never };

class Metaspace final : public PreTokenizer {
 public:
  // Members are initialised in declaration order, so `pattern_` reads `replacement_` after the
  // argument has been moved into it. Declaring `pattern_` above `replacement_` would break this.
  Metaspace(std::string replacement, PrependScheme scheme, bool split)
      : replacement_(std::move(replacement)), scheme_(scheme), split_(split),
        pattern_(Pattern::literal(replacement_)) {}
  void apply(std::vector<Word>& words) const override {
    for (Word& w : words) {
      std::string out;
      out.reserve(w.text.size() + replacement_.size());
      // Going byte by byte is fine here, since a space byte does not occur inside a multi-byte
      // UTF-8 character.
      for (char c : w.text) {
        if (c == ' ') {
          out += replacement_;
        } else {
          out.push_back(c);
        }
      }
      bool prepend = scheme_ == PrependScheme::Always || (scheme_ == PrependScheme::First && w.first);
      // A word that already starts with the replacement does not get a second one: with "_" as the
      // replacement, "hi" and " hi" both become "_hi".
      if (prepend && !out.starts_with(replacement_)) out.insert(0, replacement_);
      w.text = std::move(out);
    }
    // Cuts in front of the replacement, so "_hello_world" becomes "_hello" and "_world". Without
    // the split the whole word goes on in one piece.
    if (split_) split_words(words, pattern_, Behavior::MergedWithNext, false);
  }

 private:
  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
  Pattern pattern_;
};

std::expected<std::unique_ptr<PreTokenizer>, Error> regex_split(const char* source, Behavior b, bool invert) {
  auto p = Pattern::regex(source);
  if (!p) return std::unexpected(p.error());
  return std::make_unique<Split>(std::move(*p), b, invert);
}

// The ASCII ranges add characters such as "$", "+" and "~", which Unicode classes as symbols and
// `\p{P}` would miss.
constexpr const char* kPunctuation = R"([\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E])";

}  // namespace

// ---- patterns ----

std::expected<Pattern, Error> Pattern::regex(const std::string& source) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // `PCRE2_UCP` makes `\w` and `\s` follow Unicode properties and not just ASCII. The UTF check is
  // off, so the source must already be valid UTF-8.
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &code, &offset, nullptr);
  if (c == nullptr) {
    PCRE2_UCHAR buf[160];
    pcre2_get_error_message(code, buf, sizeof buf);
    return std::unexpected("bad pattern " + source + ": " + reinterpret_cast<const char*>(buf));
  }
  pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // where JIT is unavailable the interpreter runs
  Pattern p;
  // The deleter frees the compiled code with the last copy of the pattern; copies share one
  // compilation.
  p.code_ = std::shared_ptr<pcre2_code>(c, pcre2_code_free);
  return p;
}

Pattern Pattern::literal(std::string text) {
  Pattern p;
  p.literal_ = std::move(text);
  return p;
}

// If both keys hold strings, the literal wins.
std::expected<Pattern, Error> Pattern::from_json(const Json& j) {
  if (j.is_object()) {
    if (auto it = j.find("String"); it != j.end() && it->is_string()) return literal(it->get<std::string>());
    if (auto it = j.find("Regex"); it != j.end() && it->is_string()) return regex(it->get<std::string>());
  }
  return std::unexpected(std::string("bad pattern"));
}

std::vector<std::pair<size_t, size_t>> Pattern::find_all(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> out;
  // No compiled code means a literal pattern. An empty literal is answered at once, because `find`
  // would report it at the same offset again and again.
  if (!code_) {
    if (literal_.empty()) return out;
    size_t at = 0;
    while ((at = text.find(literal_, at)) != std::string_view::npos) {
      out.emplace_back(at, at + literal_.size());
      // Jumps over the whole match, so "aa" in "aaa" is reported once, at 0 to 2.
      at += literal_.size();
    }
    return out;
  }
  // Matching writes its result into this block, so each thread has its own while the compiled code
  // is shared. Only the first offset pair is read; a pattern with more groups than fit returns 0,
  // which still counts as a match.
  thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create(4, nullptr), pcre2_match_data_free);
  size_t at = 0;
  while (at <= text.size()) {
    int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                         PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    // Negative covers both "no match" and a matching error; either way the matches found so far
    // are returned.
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    size_t s = ov[0], e = ov[1];
    if (e == s) {
      if (s >= text.size()) break;
      // Without this step an empty match would repeat forever. It moves by a whole character
      // because PCRE2 must start on a character boundary when its UTF check is off.
      at = s + char_len(text, s);
      continue;
    }
    out.emplace_back(s, e);
    at = e;
  }
  return out;
}

// ---- builders ----

std::expected<std::unique_ptr<Normalizer>, Error> make_normalizer(const Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("bad normalizer"));
  std::string type = field_text(j, "type");
  if (type == "Sequence") {
    auto it = j.find("normalizers");
    if (it == j.end() || !it->is_array()) return std::unexpected(std::string("bad normalizer sequence"));
    std::vector<std::unique_ptr<Normalizer>> parts;
    for (const Json& p : *it) {
      // Sequences may nest. The first bad part fails the whole definition, and the parts built so
      // far are released with the vector.
      auto n = make_normalizer(p);
      if (!n) return std::unexpected(n.error());
      parts.push_back(std::move(*n));
    }
    return std::make_unique<Sequence>(std::move(parts));
  }
  if (type == "NFC") return std::make_unique<UnicodeForm>(Form::Nfc);
  if (type == "NFD") return std::make_unique<UnicodeForm>(Form::Nfd);
  if (type == "NFKC") return std::make_unique<UnicodeForm>(Form::Nfkc);
  if (type == "NFKD") return std::make_unique<UnicodeForm>(Form::Nfkd);
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "StripAccents") return std::make_unique<StripAccents>();
  if (type == "Strip") {
    return std::make_unique<Strip>(field_bool(j, "strip_left", true), field_bool(j, "strip_right", true));
  }
  if (type == "Replace") {
    auto it = j.find("pattern");
    if (it == j.end()) return std::unexpected(std::string("bad replace"));
    auto p = Pattern::from_json(*it);
    if (!p) return std::unexpected(p.error());
    return std::make_unique<Replace>(std::move(*p), field_text(j, "content"));
  }
  if (type == "Prepend") return std::make_unique<Prepend>(field_text(j, "prepend"));
  if (type == "Precompiled") return make_precompiled(j);
  if (type == "BertNormalizer") {
    bool lower = field_bool(j, "lowercase", true);
    auto acc = j.find("strip_accents");
    // Absent or null means "same as lowercase", so a definition without either field strips
    // accents. An explicit false keeps them even when lowercasing.
    bool accents = (acc == j.end() || acc->is_null()) ? lower : (acc->is_boolean() && acc->get<bool>());
    return std::make_unique<BertNormalizer>(field_bool(j, "clean_text", true),
                                            field_bool(j, "handle_chinese_chars", true), accents, lower);
  }
  return std::unexpected("unknown normalizer " + type);
}

std::expected<std::unique_ptr<PreTokenizer>, Error> make_pre_tokenizer(const Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("bad pre-tokenizer"));
  std::string type = field_text(j, "type");
  if (type == "Sequence") {
    auto it = j.find("pretokenizers");
    if (it == j.end() || !it->is_array()) return std::unexpected(std::string("bad pre-tokenizer sequence"));
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    for (const Json& p : *it) {
      auto t = make_pre_tokenizer(p);
      if (!t) return std::unexpected(t.error());
      parts.push_back(std::move(*t));
    }
    return std::make_unique<PreSequence>(std::move(parts));
  }
  if (type == "Split") {
    auto it = j.find("pattern");
    if (it == j.end()) return std::unexpected(std::string("bad split"));
    auto p = Pattern::from_json(*it);
    if (!p) return std::unexpected(p.error());
    auto b = behavior_of(j, Behavior::Isolated);
    if (!b) return std::unexpected(b.error());
    return std::make_unique<Split>(std::move(*p), *b, field_bool(j, "invert", false));
  }
  if (type == "ByteLevel") {
    std::optional<Pattern> split;
    // Without the regex the words are not cut here, but their bytes are still mapped.
    if (field_bool(j, "use_regex", true)) {
      auto p = Pattern::regex(kByteLevelPattern);
      if (!p) return std::unexpected(p.error());
      split = std::move(*p);
    }
    return std::make_unique<ByteLevel>(field_bool(j, "add_prefix_space", true), std::move(split));
  }
  if (type == "Metaspace") {
    std::string replacement = field_text(j, "replacement", "\xE2\x96\x81");
    PrependScheme scheme = PrependScheme::Always;
    std::string s = field_text(j, "prepend_scheme");
    // An explicit `prepend_scheme` takes precedence; `add_prefix_space` is consulted only when
    // there is none.
    if (s.empty()) {
      scheme = field_bool(j, "add_prefix_space", true) ? PrependScheme::Always : PrependScheme::Never;
    } else if (s == "always") {
      scheme = PrependScheme::Always;
    } else if (s == "first") {
      scheme = PrependScheme::First;
    } else if (s == "never") {
      scheme = PrependScheme::Never;
    } else {
      return std::unexpected("unknown prepend scheme " + s);
    }
    return std::make_unique<Metaspace>(std::move(replacement), scheme, field_bool(j, "split", true));
  }
  // The pattern describes what to keep, so `invert` marks the gaps as matches and Removed drops
  // them: "Hi, you" gives "Hi", "," and "you". `WhitespaceSplit` matches the white space itself
  // and gives "Hi," and "you".
  if (type == "Whitespace") return regex_split(R"(\w+|[^\w\s]+)", Behavior::Removed, true);
  if (type == "WhitespaceSplit") return regex_split(R"(\s+)", Behavior::Removed, false);
  if (type == "Punctuation") {
    auto b = behavior_of(j, Behavior::Isolated);
    if (!b) return std::unexpected(b.error());
    return regex_split(kPunctuation, *b, false);
  }
  if (type == "Digits") {
    // "a12" becomes "a", "1", "2" with individual digits and "a", "12" without.
    return regex_split(field_bool(j, "individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)",
                       Behavior::Isolated, false);
  }
  if (type == "BertPreTokenizer") {
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    // Two stages in this order: white space is cut away first, then punctuation is isolated within
    // what remains.
    for (auto [src, b] : {std::pair{R"(\s+)", Behavior::Removed}, std::pair{kPunctuation, Behavior::Isolated}}) {
      auto t = regex_split(src, b, false);
      if (!t) return std::unexpected(t.error());
      parts.push_back(std::move(*t));
    }
    return std::make_unique<PreSequence>(std::move(parts));
  }
  return std::unexpected("unknown pre-tokenizer " + type);
}

// ---- UTF-8 ----

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  // ICU's macros index with `int32_t`, so longer text is refused before the loop uses `n`.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  int32_t i = 0;
  while (i < n) {
    // ASCII bytes are complete characters and skip the decoder.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // A negative value is how `U8_NEXT` reports a truncated or otherwise ill-formed sequence.
    if (c < 0) return false;
  }
  return true;
}

// Reads the length from the lead byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and 0xF0
// gives 4. `i` must therefore be below the text's size and on the start of a character, as a
// continuation byte would be taken for a lead byte.
size_t char_len(std::string_view text, size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // The cap keeps callers that add the result to an offset from passing the end of the text.
  return std::min(n, text.size() - i);
}

}  // namespace velmorant::ai::embed::tok
