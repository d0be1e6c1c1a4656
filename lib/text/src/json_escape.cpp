#include "velmorant/text/json_escape.hpp"

namespace velmorant::json {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (at least one byte, lead
// byte >= 0x80), or 0 with `*bad` set to the length of its longest invalid beginning.
std::size_t utf8_sequence(std::string_view s, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
    const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (i >= s.size() || !fits) {
      *bad = i;
      return 0;
    }
  }
  return len;
}

}  // namespace

void write_escaped_str(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped stretch
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (const std::size_t len = utf8_sequence(text.substr(i), &bad)) {
        i += len;
        continue;
      }
      out.append(text.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      i += bad;
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string escaped_str(std::string_view text) {
  std::string out;
  write_escaped_str(text, out);
  return out;
}

void write_escaped_array(std::span<const std::string> texts, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    write_escaped_str(texts[i], out);
  }
  out += ']';
}

}  // namespace velmorant::json
