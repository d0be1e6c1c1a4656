// Search text folding: makes Arabic and Persian text typed in any of its common forms compare
// equal (short vowels, alef forms, teh marbuta, keheh and Farsi yeh, Arabic-Indic digits,
// presentation-form ligatures, width forms, invisible direction marks), keeping a map from every
// folded byte back to the source so that token positions still point into the source text.
//
// Case and Latin diacritics are left alone: the full-text tokenizer removes those afterwards.
// The functions are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorant::fold {

// What folding does with one code point.
struct CharFold {
  enum class Kind : unsigned char {
    Drop,           // output nothing
    Replace,        // output `replacement`
    Compatibility,  // output the character's NFKC form, each of its characters folded once more
    Keep,           // output the character unchanged
  };
  Kind kind = Kind::Keep;
  char32_t replacement = 0;  // only for Replace

  friend bool operator==(const CharFold&, const CharFold&) = default;
};

// Folded text with its offset map: `offsets` has one entry per byte of `text` (the byte offset
// in the source of the character that produced that byte) and one final entry, the source's
// byte length.
struct FoldedText {
  std::string text;
  std::vector<std::size_t> offsets;
};

// The classification of one code point.
[[nodiscard]] CharFold fold_char(char32_t c);

// Folds `text`. Bytes that are not well-formed UTF-8 are copied unchanged, each with its own
// offset, so nothing of the source is lost.
[[nodiscard]] FoldedText fold_with_offsets(std::string_view text);

// The folded text alone (the same result as `fold_with_offsets(text).text`).
[[nodiscard]] std::string fold_text(std::string_view text);

// `token` without a leading Arabic definite article, alone ("ال", "لل") or behind one of the
// prefixes "وال", "بال", "كال", "فال", when at least three letters remain; nothing otherwise.
// The result is a tail of `token`.
[[nodiscard]] std::optional<std::string_view> strip_arabic_article(std::string_view token);

}  // namespace velmorant::fold
