// Base64 (RFC 4648): the standard alphabet ("+", "/") and the URL-safe one ("-", "_").
#pragma once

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

}  // namespace velmorant::base64
