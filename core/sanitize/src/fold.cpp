#include "velmorant/sanitize/fold.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "icu_instances.hpp"

namespace velmorant::fold {
namespace {

using Kind = CharFold::Kind;

constexpr CharFold kKeep{Kind::Keep, 0};
constexpr CharFold kDrop{Kind::Drop, 0};
constexpr CharFold kCompat{Kind::Compatibility, 0};
constexpr CharFold replace(char32_t c) { return {Kind::Replace, c}; }

constexpr char32_t kAlef = 0x0627;
constexpr char32_t kWaw = 0x0648;
constexpr char32_t kYeh = 0x064A;
constexpr char32_t kHeh = 0x0647;
constexpr char32_t kKaf = 0x0643;

// Appends the UTF-8 form of `c` (a valid scalar value) and returns its byte count.
std::size_t append_utf8(std::string& out, char32_t c) {
  std::array<char, 4> buf{};
  std::size_t n;
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out.append(buf.data(), n);
  return n;
}

// Where the folded bytes go: the text, and the offset map when one is wanted.
template <bool kWithOffsets>
struct Sink {
  std::string& text;
  std::vector<std::size_t>* offsets;

  void push_offsets(std::size_t source_offset, std::size_t count) {
    if constexpr (kWithOffsets) offsets->insert(offsets->end(), count, source_offset);
  }
  void copy(std::string_view bytes, std::size_t source_offset) {
    text.append(bytes);
    push_offsets(source_offset, bytes.size());
  }
  void put(char32_t c, std::size_t source_offset) { push_offsets(source_offset, append_utf8(text, c)); }
};

// The compatibility form of one character: its NFKC result, each character of which is dropped,
// replaced or kept (never normalised again).
template <bool kWithOffsets>
void put_compatibility(Sink<kWithOffsets>& sink, char32_t c, std::string_view source_bytes, std::size_t p) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu_instances::nfkc();
  if (nfkc == nullptr) {
    sink.copy(source_bytes, p);
    return;
  }
  icu::UnicodeString normalized = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
  if (U_FAILURE(status)) {
    sink.copy(source_bytes, p);
    return;
  }
  for (int32_t i = 0; i < normalized.length();) {
    const UChar32 part = normalized.char32At(i);
    i += U16_LENGTH(part);
    const CharFold f = fold_char(static_cast<char32_t>(part));
    switch (f.kind) {
      case Kind::Drop:
        break;
      case Kind::Replace:
        sink.put(f.replacement, p);
        break;
      case Kind::Compatibility:
      case Kind::Keep:
        sink.put(static_cast<char32_t>(part), p);
        break;
    }
  }
}

template <bool kWithOffsets>
void fold_into(std::string_view src, Sink<kWithOffsets>& sink) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(src.data());
  const auto length = static_cast<int64_t>(src.size());
  int64_t i = 0;
  while (i < length) {
    // Runs of ASCII never change.
    if (bytes[i] < 0x80) {
      int64_t end = i + 1;
      while (end < length && bytes[end] < 0x80) ++end;
      if constexpr (kWithOffsets) {
        const std::size_t base = sink.offsets->size();
        sink.offsets->resize(base + static_cast<std::size_t>(end - i));
        std::iota(sink.offsets->begin() + static_cast<std::ptrdiff_t>(base), sink.offsets->end(), static_cast<std::size_t>(i));
      }
      sink.text.append(src.data() + i, static_cast<std::size_t>(end - i));
      i = end;
      continue;
    }
    const auto p = static_cast<std::size_t>(i);
    UChar32 c;
    // U8_NEXT takes an int32_t index; decode from a window so that long texts work too.
    const int32_t window = static_cast<int32_t>(std::min<int64_t>(length - i, 4));
    int32_t n = 0;
    U8_NEXT(bytes + i, n, window, c);
    const std::string_view source_bytes = src.substr(p, static_cast<std::size_t>(n));
    i += n;
    if (c < 0) {
      // Ill-formed bytes are copied as they are, each with its own offset.
      for (std::size_t k = 0; k < source_bytes.size(); ++k) sink.copy(source_bytes.substr(k, 1), p + k);
      continue;
    }
    const CharFold f = fold_char(static_cast<char32_t>(c));
    switch (f.kind) {
      case Kind::Drop:
        break;
      case Kind::Replace:
        sink.put(f.replacement, p);
        break;
      case Kind::Keep:
        sink.copy(source_bytes, p);
        break;
      case Kind::Compatibility:
        put_compatibility(sink, static_cast<char32_t>(c), source_bytes, p);
        break;
    }
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// True when `s` holds at least `n` characters (counted by their lead bytes).
bool has_letters(std::string_view s, int n) {
  int count = 0;
  for (const char ch : s) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80 && ++count >= n) return true;
  }
  return false;
}

}  // namespace

CharFold fold_char(char32_t c) {
  // Nothing below the Arabic letter mark changes; most text stops here.
  if (c < 0x061C) return kKeep;
  if (c >= 0x064B && c <= 0x065F) return kDrop;  // harakat and other Arabic combining marks
  if (c == 0x0670) return kDrop;                 // superscript alef
  if (c == 0x0640) return kDrop;                 // tatweel
  if (c == 0x061C) return kDrop;                 // Arabic letter mark
  if (c >= 0x200C && c <= 0x200F) return kDrop;  // ZWNJ, ZWJ, LRM, RLM
  if (c >= 0x202A && c <= 0x202E) return kDrop;  // embeddings, pop, overrides
  if (c >= 0x2066 && c <= 0x2069) return kDrop;  // isolates
  if (c == 0xFEFF) return kDrop;                 // zero-width no-break space
  switch (c) {
    case 0x0622:
    case 0x0623:
    case 0x0625:
    case 0x0671:
      return replace(kAlef);
    case 0x0624:
      return replace(kWaw);
    case 0x0626:
    case 0x0649:
    case 0x06CC:
      return replace(kYeh);
    case 0x0629:
      return replace(kHeh);
    case 0x06A9:
      return replace(kKaf);
    default:
      break;
  }
  if (c >= 0x0660 && c <= 0x0669) return replace(U'0' + (c - 0x0660));
  if (c >= 0x06F0 && c <= 0x06F9) return replace(U'0' + (c - 0x06F0));
  if ((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0xFF01 && c <= 0xFFEF)) return kCompat;
  return kKeep;
}

FoldedText fold_with_offsets(std::string_view text) {
  FoldedText out;
  out.text.reserve(text.size());
  out.offsets.reserve(text.size() + 1);
  Sink<true> sink{out.text, &out.offsets};
  fold_into(text, sink);
  out.offsets.push_back(text.size());
  return out;
}

std::string fold_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Sink<false> sink{out, nullptr};
  fold_into(text, sink);
  return out;
}

std::optional<std::string_view> strip_arabic_article(std::string_view token) {
  // waw-, beh-, kaf- and feh- followed by alef, lam.
  static constexpr std::array<std::string_view, 4> kPrefixed = {
      "\xD9\x88\xD8\xA7\xD9\x84", "\xD8\xA8\xD8\xA7\xD9\x84", "\xD9\x83\xD8\xA7\xD9\x84", "\xD9\x81\xD8\xA7\xD9\x84"};
  static constexpr std::string_view kLamLam = "\xD9\x84\xD9\x84";
  static constexpr std::string_view kAlefLam = "\xD8\xA7\xD9\x84";

  if (token.size() >= 6) {
    for (const std::string_view prefix : kPrefixed) {
      if (starts_with(token, prefix)) {
        const std::string_view rest = token.substr(prefix.size());
        if (has_letters(rest, 3)) return rest;
        break;
      }
    }
  }
  if (token.size() >= 4) {
    for (const std::string_view prefix : {kLamLam, kAlefLam}) {
      if (starts_with(token, prefix)) {
        const std::string_view rest = token.substr(prefix.size());
        if (has_letters(rest, 3)) return rest;
      }
    }
  }
  return std::nullopt;
}

}  // namespace velmorant::fold
