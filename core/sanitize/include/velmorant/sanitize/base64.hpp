// Base64 (RFC 4648): the standard alphabet ("+", "/") and the URL-safe one ("-", "_").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant::base64 {

enum class Alphabet { standard, url_safe };

// How the decoder treats "=" padding.
enum class Padding {
  optional,   // accepted when present (and then checked), not needed when absent
  required,   // the text must be a whole number of four-character groups
  forbidden,  // no "=" may appear
};

struct DecodeRules {
  Alphabet alphabet = Alphabet::standard;
  Padding padding = Padding::optional;
  // Accept a last group whose unused low bits are not zero (many encoders leave them set).
  bool allow_trailing_bits = true;
};

// `bytes` encoded; `pad` appends "=" up to a multiple of four characters.
std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::standard, bool pad = true);

// The bytes `text` encodes, or nothing when it is not Base64 under `rules`. Nothing is skipped:
// white space or any other character outside the alphabet makes the text undecodable.
std::optional<std::string> decode(std::string_view text, DecodeRules rules = {});

// Decodes a Base64 text given in pieces as it arrives, holding only the bits of an unfinished
// group between pieces: however the text is split, the bytes and the verdict are those of
// `decode` on the whole text.
class Decoder {
 public:
  explicit Decoder(DecodeRules rules = {}) : rules_(rules) {}
  // Appends the bytes `text` completes to `out`; false, then and ever after, once the text given
  // so far cannot begin a Base64 text under the rules.
  bool feed(std::string_view text, std::string& out);
  // Whether the text given so far is a whole Base64 text under the rules.
  [[nodiscard]] bool finish() const;

 private:
  DecodeRules rules_;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
  std::uint64_t chars_ = 0;  // alphabet characters, padding not counted
  int pads_ = 0;
  bool failed_ = false;
};

}  // namespace velmorant::base64
