// The "Precompiled" normaliser: a character map compiled into one blob, shipped Base64-encoded in
// the definition. The blob is a little-endian 32-bit byte count of a double-array trie, the trie
// (little-endian 32-bit units) over UTF-8 byte strings, then the replacement texts, each ended by
// a NUL byte. A trie key's value is the offset of its replacement among the texts.
//
// Each unit of the trie: bits 0-7 the label of the edge into the unit (bit 31 set on a value
// unit, so that it never matches a byte), bit 8 "a key ends here" (its value unit sits at the
// node's own offset), bits 10-31 the offset to the node's children, scaled by 256 when bit 9 is
// set. From the root (unit 0), a byte c moves from node position p to p ^ offset(p) ^ c, which
// belongs to that node only when its label is c.
//
// The text is rewritten from the left: at each character the longest key that starts there and
// ends on a character boundary is replaced by its text; a character no key starts is kept.
#include <cstring>

#include "embed/tokenizer_parts.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::ai::embed::tok {
namespace {

class PrecompiledCharsmap final : public Normalizer {
 public:
  PrecompiledCharsmap(std::vector<uint32_t> units, std::string texts)
      : units_(std::move(units)), texts_(std::move(texts)) {}

  void apply(std::string& text) const override {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
      const std::string_view rest(text.data() + at, text.size() - at);
      if (auto hit = longest_key(rest)) {
        out.append(hit->replacement);
        at += hit->length;
        continue;
      }
      const size_t n = char_len(text, at);
      out.append(text, at, n);
      at += n;
    }
    text = std::move(out);
  }

 private:
  struct Hit {
    size_t length;
    std::string_view replacement;
  };

  static bool has_leaf(uint32_t unit) { return ((unit >> 8) & 1) != 0; }
  static uint32_t value(uint32_t unit) { return unit & 0x7FFFFFFFu; }
  static uint32_t label(uint32_t unit) { return unit & (0x80000000u | 0xFFu); }
  static uint32_t offset(uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

  static bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  // The replacement at `v`, when `v` starts a character of one of the texts (checked whole at
  // load, so that any such start reads valid UTF-8 up to its NUL).
  std::optional<std::string_view> replacement(uint32_t v) const {
    if (v >= texts_.size() || continuation(texts_[v])) return std::nullopt;
    const char* start = texts_.data() + v;
    return std::string_view(start, std::strlen(start));  // the texts end with a NUL
  }

  std::optional<Hit> longest_key(std::string_view rest) const {
    std::optional<Hit> best;
    if (units_.empty()) return best;
    size_t pos = offset(units_[0]);
    for (size_t i = 0; i < rest.size(); ++i) {
      const auto c = static_cast<unsigned char>(rest[i]);
      pos ^= c;
      if (pos >= units_.size()) break;
      const uint32_t unit = units_[pos];
      if (label(unit) != c) break;
      pos ^= offset(unit);
      if (!has_leaf(unit) || pos >= units_.size()) continue;
      // A key that ends inside a character would leave the text broken.
      if (i + 1 < rest.size() && continuation(rest[i + 1])) continue;
      if (auto r = replacement(value(units_[pos]))) best = Hit{i + 1, *r};
    }
    return best;
  }

  std::vector<uint32_t> units_;
  std::string texts_;  // always ends with a NUL
};

uint32_t read_le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

std::expected<std::unique_ptr<Normalizer>, Error> make_precompiled(const Json& j) {
  const Error bad = "bad precompiled charsmap";
  auto it = j.find("precompiled_charsmap");
  if (it == j.end()) return std::unexpected(bad);
  // Some definitions carry an empty map: it changes nothing.
  if (it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
    return std::make_unique<PrecompiledCharsmap>(std::vector<uint32_t>{}, std::string(1, '\0'));
  }
  if (!it->is_string()) return std::unexpected(bad);
  auto blob = base64::decode(it->get_ref<const std::string&>());
  if (!blob || blob->size() < 4) return std::unexpected(bad);
  const uint32_t trie_bytes = read_le32(blob->data());
  if (trie_bytes % 4 != 0 || trie_bytes > blob->size() - 4) return std::unexpected(bad);
  std::vector<uint32_t> units(trie_bytes / 4);
  for (size_t i = 0; i < units.size(); ++i) units[i] = read_le32(blob->data() + 4 + 4 * i);
  std::string texts = blob->substr(4 + trie_bytes);
  // Every text (between NULs) must be UTF-8 of its own; a last one without its NUL gets one.
  for (size_t start = 0; start < texts.size();) {
    size_t end = texts.find('\0', start);
    if (end == std::string::npos) end = texts.size();
    if (!valid_utf8(std::string_view(texts).substr(start, end - start))) return std::unexpected(bad);
    start = end + 1;
  }
  if (texts.empty() || texts.back() != '\0') texts.push_back('\0');
  return std::make_unique<PrecompiledCharsmap>(std::move(units), std::move(texts));
}

}  // namespace velmorant::ai::embed::tok
