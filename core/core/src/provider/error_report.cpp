// Error reports: cleaning the code and scrubbing the detail before a report leaves the core.
#include <unicode/uchar.h>

#include "velmorant/core/provider_error.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant {
namespace {

constexpr std::size_t kCodeLimit = 80;
constexpr std::size_t kDetailLimit = 300;

bool is_alnum(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0 || u_isdigit(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Pass 1: quotations become "<quoted>".
std::string drop_quotations(std::string_view text) {
  std::string out;
  char32_t previous = U' ';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = utf8::decode(text, i);
    std::optional<char32_t> closing;
    if (d.cp == U'"') closing = U'"';
    else if (d.cp == U'\u201C') closing = U'\u201D';
    else if (d.cp == U'\'' && !is_alnum(previous)) closing = U'\'';
    if (!closing) {
      out.append(text.substr(i, d.len));
      previous = d.cp;
      i += d.len;
      continue;
    }
    out += "<quoted>";
    i += d.len;
    while (i < text.size()) {
      const auto q = utf8::decode(text, i);
      i += q.len;
      if (q.cp == *closing) break;
    }
    previous = U' ';
  }
  return out;
}

std::string scrub_url(std::string_view word, std::size_t scheme_end) {
  std::string out(word.substr(0, scheme_end));
  out += "://";
  std::string_view rest = word.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view piece = rest.substr(start, slash == std::string_view::npos ? rest.size() - start : slash - start);
    out += scrub::is_opaque(piece) ? std::string_view("<opaque>") : piece;
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

namespace scrub {

bool is_opaque(std::string_view piece) {
  std::size_t alnum = 0;
  bool digit = false;
  for (std::size_t i = 0; i < piece.size();) {
    const auto d = utf8::decode(piece, i);
    if (is_alnum(d.cp)) ++alnum;
    if (d.cp >= U'0' && d.cp <= U'9') digit = true;
    i += d.len;
  }
  return alnum >= 24 && digit;
}

}  // namespace scrub

std::string ErrorReport::clean_code(std::string_view code) {
  std::string out;
  for (const char c : code) {
    if (out.size() == kCodeLimit) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == ':' || c == '_';
    if (keep) out += c;
  }
  return out.empty() ? std::string("other") : out;
}

std::string ErrorReport::scrub_detail(std::string_view detail) {
  const std::string unquoted = drop_quotations(detail);
  // Pass 2: words.
  std::string words;
  std::string_view text = unquoted;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {
      const auto d = utf8::decode(text, i);
      if (!is_space(d.cp)) break;
      i += d.len;
    }
    if (i >= text.size()) break;
    const std::size_t start = i;
    while (i < text.size()) {
      const auto d = utf8::decode(text, i);
      if (is_space(d.cp)) break;
      i += d.len;
    }
    const std::string_view word = text.substr(start, i - start);
    if (!words.empty()) words += ' ';
    if (word.find('@') != std::string_view::npos) {
      words += "<address>";
    } else if (const auto scheme = word.find("://"); scheme != std::string_view::npos) {
      words += scrub_url(word, scheme);
    } else if (scrub::is_opaque(word)) {
      words += "<opaque>";
    } else {
      words += word;
    }
  }
  // Pass 3: length in characters.
  std::size_t chars = 0;
  for (std::size_t j = 0; j < words.size();) {
    if (chars == kDetailLimit) {
      words.resize(j);
      words += "\u2026";
      break;
    }
    j += utf8::decode(words, j).len;
    ++chars;
  }
  return words;
}

ErrorReport ErrorReport::make(ErrorArea area, ErrorLevel level, std::optional<std::int64_t> account,
                              std::string_view code, std::string context, std::string_view detail) {
  return {area, level, account, clean_code(code), std::move(context), scrub_detail(detail)};
}

}  // namespace velmorant
