/*
 * Reduces names in Latin or Arabic script to short consonant keys, so that spellings of one name
 * in either script can meet in the same key. name_keys folds a word, prepares it as UTF-16, turns
 * its characters into tokens and writes out the letters of those tokens, while text_name_keys
 * splits a longer text into words and collects their distinct keys. The token tables for the two
 * scripts must agree, since a sound spelled differently on one side gives keys that no longer
 * match.
 */
#include "velmorant/sanitize/names.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "icu_instances.hpp"

namespace velmorant::names {
namespace {

// One element of a name as the key builder sees it.
struct KeyToken {
  // Vowels matter only as the first token, where they put the middle dot before the key;
  // semivowels also matter only there, by their letter. SoftH is an h that vanishes at the end of
  // a word.
  enum class Kind : unsigned char { Vowel, Semivowel, Consonant, SoftH };
  Kind kind;
  // Views a literal or kLatinLetters, so a token does not depend on the string it was read from.
  std::string_view text;  // one or two ASCII letters; empty for Vowel and SoftH
};

using TokenKind = KeyToken::Kind;

constexpr std::string_view kMiddleDot = "\xC2\xB7";
constexpr std::string_view kArticle = "\xD8\xA7\xD9\x84";  // alef, lam

constexpr KeyToken vowel() { return {TokenKind::Vowel, {}}; }
constexpr KeyToken consonant(std::string_view text) { return {TokenKind::Consonant, text}; }

// The token of one character of a prepared name (lower case, no combining marks), or nothing.
std::optional<KeyToken> arabic_token(UChar32 c) {
  // Letters that share a Latin spelling share a text, as 0x062A and 0x0637 both give t.
  // Decomposing and dropping marks has already reduced a hamza carrier to its plain letter: 0x0623
  // arrives as 0x0627.
  switch (c) {
    case 0x0621:  // hamza
    case 0x0627:  // alef
    case 0x0639:  // ain
      return vowel();
    case 0x0648:
      return KeyToken{TokenKind::Semivowel, "w"};
    case 0x064A:
      return KeyToken{TokenKind::Semivowel, "y"};
    case 0x0628:
      return consonant("b");
    case 0x062A:
    case 0x0637:
      return consonant("t");
    case 0x062B:
      return consonant("th");
    case 0x062C:
      return consonant("j");
    case 0x062D:
      return consonant("h");
    case 0x062E:
      return consonant("kh");
    case 0x062F:
    case 0x0636:
      return consonant("d");
    case 0x0630:
      return consonant("dh");
    case 0x0631:
      return consonant("r");
    case 0x0632:
    case 0x0638:
      return consonant("z");
    case 0x0633:
    case 0x0635:
      return consonant("s");
    case 0x0634:
      return consonant("sh");
    case 0x063A:
      return consonant("gh");
    case 0x0641:
      return consonant("f");
    case 0x0642:
    case 0x0643:
      return consonant("k");
    case 0x0644:
      return consonant("l");
    case 0x0645:
      return consonant("m");
    case 0x0646:
      return consonant("n");
    case 0x0647:
      return KeyToken{TokenKind::SoftH, {}};
    default:
      return std::nullopt;
  }
}

// The letters "a" to "z" as one-letter consonant texts.
constexpr std::string_view kLatinLetters = "abcdefghijklmnopqrstuvwxyz";

// The token for `c` (with `next` the character after it, or -1), and how many characters it
// consumes; nothing for a character without a token.
std::optional<KeyToken> token_at(UChar32 c, UChar32 next, int& consumed) {
  consumed = 1;
  switch (c) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 0x0027:  // apostrophe
    case 0x0060:  // grave accent
    case 0x2019:  // right single quotation mark
    case 0x02BE:  // modifier letter right half ring
    case 0x02BF:  // modifier letter left half ring
    case 0x0131:  // dotless i
    case 0x00E6:  // ae
    case 0x00F8:  // o with stroke
      return vowel();
    case 'w':
      return KeyToken{TokenKind::Semivowel, "w"};
    case 'y':
      return KeyToken{TokenKind::Semivowel, "y"};
    case 'd':
      // Only dj and ph need the look-ahead. Pairs such as sh or kh come out right letter by
      // letter: s and h write the same sh as the single token of 0x0634.
      if (next == 'j') {
        consumed = 2;
        return consonant("j");
      }
      return consonant("d");
    case 'p':
      if (next == 'h') {
        consumed = 2;
        return consonant("f");
      }
      return consonant("p");
    case 'q':
      return consonant("k");
    case 'x':
      return consonant("ks");
    case 0x00DF:  // sharp s
      return consonant("s");
    case 0x0111:  // d with stroke
      return consonant("d");
    case 0x0142:  // l with stroke
      return consonant("l");
    default:
      break;
  }
  if (c >= 'a' && c <= 'z') return consonant(kLatinLetters.substr(static_cast<std::size_t>(c - 'a'), 1));
  return arabic_token(c);
}

bool is_combining_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// NFD, combining marks dropped, then the root locale's lower-case mapping.
icu::UnicodeString prepare(std::string_view folded) {
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu_instances::nfd();
  icu::UnicodeString decomposed;
  if (nfd != nullptr) {
    decomposed = nfd->normalize(source, status);
  }
  if (U_FAILURE(status)) decomposed = source;
  // Dropping marks after decomposing is what turns é into e: it is split into e and U+0301, and
  // the second is left out.
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (!is_combining_mark(c)) bare.append(c);
  }
  bare.toLower(icu_instances::root());
  return bare;
}

bool is_word_char(UChar32 c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c == 0x0027 || c == 0x02BE || c == 0x02BF || c == 0x2019) return true;
  if (c >= 0x00AA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Marks belong to the word, or an accent or Arabic vowel sign typed as its own character would
  // split a name in two.
  return is_combining_mark(c);
}

}  // namespace

std::optional<std::string> name_keys(std::string_view word) {
  std::string folded = fold::fold_text(word);
  std::string_view rest = folded;
  if (rest.starts_with(kArticle)) {
    const std::string_view after = rest.substr(kArticle.size());
    int letters = 0;
    for (const char ch : after) {
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++letters;
    }
    // The article comes off only when at least three characters remain, counted without UTF-8
    // continuation bytes; a shorter word keeps it, and its alef then acts as a leading vowel.
    if (letters >= 3) rest = after;
  }

  const icu::UnicodeString prepared = prepare(rest);
  std::vector<KeyToken> tokens;
  for (int32_t i = 0; i < prepared.length();) {
    const UChar32 c = prepared.char32At(i);
    const int32_t next_index = i + U16_LENGTH(c);
    const UChar32 next = next_index < prepared.length() ? prepared.char32At(next_index) : -1;
    int consumed = 1;
    if (auto token = token_at(c, next, consumed)) tokens.push_back(*token);
    i = next_index;
    // consumed is 2 only if next matched a letter, so next is never -1 here.
    if (consumed == 2) i += U16_LENGTH(next);
  }

  // A final "h" after a vowel or semivowel is silent, and so is a final soft heh.
  if (tokens.size() >= 2 && tokens.back().kind == TokenKind::Consonant && tokens.back().text == "h" &&
      (tokens[tokens.size() - 2].kind == TokenKind::Vowel || tokens[tokens.size() - 2].kind == TokenKind::Semivowel)) {
    // The token before decides: prepared sarah ends in a vowel and h and loses the h, giving sr
    // like sara, while the h of a final Latin sh follows a consonant and stays.
    tokens.pop_back();
  } else if (!tokens.empty() && tokens.back().kind == TokenKind::SoftH) {
    tokens.pop_back();
  }
  if (tokens.empty()) return std::nullopt;

  bool leading_vowel = false;
  std::string letters;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const KeyToken& t = tokens[k];
    switch (t.kind) {
      case TokenKind::Vowel:
        if (k == 0) leading_vowel = true;
        break;
      case TokenKind::Semivowel:
        if (k == 0) letters += t.text;
        break;
      case TokenKind::Consonant:
        letters += t.text;
        break;
      case TokenKind::SoftH:
        letters += 'h';
        break;
    }
  }
  // Runs on the joined letters, so doubles merge across a skipped vowel as well: mohammed writes
  // mhmmd and ends as mhmd, whereas mama writes mm, shrinks to m and is too short for a key.
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  if (letters.size() < 2) return std::nullopt;
  if (leading_vowel) return std::string(kMiddleDot) + letters;
  return letters;
}

std::vector<std::string> text_name_keys(std::string_view text) {
  std::string folded = fold::fold_text(text);
  std::string_view rest = folded;
  if (const auto at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(0, at);

  std::vector<std::string> keys;
  const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
  // The ICU macro below walks with 32-bit indexes, so longer text is read only up to INT32_MAX
  // bytes.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(rest.size(), INT32_MAX));
  int32_t i = 0;
  int32_t word_start = -1;
  // Closes the open word, if there is one, just before end; with none open it does nothing, so a
  // run of separators adds no keys. Keys stay in the order first met.
  auto finish_word = [&](int32_t end) {
    if (word_start < 0) return;
    const std::string_view word = rest.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(end - word_start));
    word_start = -1;
    if (auto key = name_keys(word); key && std::find(keys.begin(), keys.end(), *key) == keys.end()) {
      keys.push_back(std::move(*key));
    }
  };
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has moved i past the character and sets c negative on malformed UTF-8, which
    // therefore separates words.
    if (c >= 0 && is_word_char(c)) {
      if (word_start < 0) word_start = start;
    } else {
      finish_word(start);
    }
  }
  // A word that runs to the end of the text meets no separator, so it is closed here.
  finish_word(length);
  return keys;
}

}  // namespace velmorant::names
