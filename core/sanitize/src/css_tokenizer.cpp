/*
 * Splits CSS text into tokens by looking at the byte at pos_ and handing over to the consume_
 * method for that kind of token. The starts_ tests and valid_escape only look ahead; the consume_
 * methods move pos_, and a token's range runs from the begin saved by next() to wherever pos_ ends
 * up. Reads past the end give '\0' through at(), yet a NUL in the input counts as a name
 * character, so tests that could confuse the two ask more() as well. needs_separator works on
 * finished tokens alone and touches no tokenizer state.
 */
#include "css_tokenizer.hpp"

namespace velmorant::css {
namespace {

bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_space(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A NUL stands for U+FFFD here, as after the syntax's preprocessing; bytes of multi-byte
// sequences are non-ASCII code points, which start names.
bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80 || c == '\0';
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }
bool is_non_printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}
// Length of a UTF-8 sequence judged by its lead byte alone; a stray continuation byte (0x80 to
// 0xBF) counts as 1. The following bytes are not looked at, so callers must clamp to the end of
// the text.
std::size_t sequence_length(char lead) {
  const auto u = static_cast<unsigned char>(lead);
  if (u < 0xC0) return 1;
  if (u < 0xE0) return 2;
  if (u < 0xF0) return 3;
  return 4;
}

}  // namespace

// A backslash as the last byte of the text is still an escape; only a line break after it makes it
// none.
bool Tokenizer::valid_escape(std::size_t i) const {
  return more(i) && s_[i] == '\\' && !(more(i + 1) && is_newline(s_[i + 1]));
}

bool Tokenizer::starts_ident(std::size_t i) const {
  if (!more(i)) return false;
  const char c = s_[i];
  if (c == '-') {
    // A lone '-' or one before a digit starts no name: "-a", "--" and "-\61" do, "-5" does not.
    return (more(i + 1) && (is_name_start(s_[i + 1]) || s_[i + 1] == '-')) || valid_escape(i + 1);
  }
  if (is_name_start(c)) return true;
  return valid_escape(i);
}

bool Tokenizer::starts_number(std::size_t i) const {
  if (!more(i)) return false;
  const char c = s_[i];
  if (c == '+' || c == '-') {
    if (is_digit(at(i + 1)) && more(i + 1)) return true;
    // A sign may stand straight before the point: "+.5" is a number, "+." is not.
    return at(i + 1) == '.' && more(i + 2) && is_digit(s_[i + 2]);
  }
  if (c == '.') return more(i + 1) && is_digit(s_[i + 1]);
  return is_digit(c);
}

void Tokenizer::consume_escape() {
  // pos_ is just past the backslash.
  if (!more(pos_)) return;
  if (is_hex(s_[pos_])) {
    std::size_t n = 0;
    // Six digits at most: in "\0000411" the escape ends after "000041" and the last 1 is an
    // ordinary name character.
    while (n < 6 && more(pos_) && is_hex(s_[pos_])) {
      ++pos_;
      ++n;
    }
    // One white-space character after the digits belongs to the escape, so that a following hex
    // digit can be told apart from it; CR LF counts as one.
    if (more(pos_) && is_space(s_[pos_])) {
      if (s_[pos_] == '\r' && at(pos_ + 1) == '\n' && more(pos_ + 1)) ++pos_;
      ++pos_;
    }
    return;
  }
  pos_ += sequence_length(s_[pos_]);
  // A sequence cut off by the end of the text would otherwise leave pos_ past it.
  if (pos_ > s_.size()) pos_ = s_.size();
}

void Tokenizer::consume_name() {
  while (more(pos_)) {
    if (is_name_char(s_[pos_])) {
      ++pos_;
    } else if (valid_escape(pos_)) {
      ++pos_;
      consume_escape();
    } else {
      break;
    }
  }
}

void Tokenizer::consume_number() {
  if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
  while (more(pos_) && is_digit(s_[pos_])) ++pos_;
  // The point belongs to the number only with a digit after it: "1." gives the number "1" and
  // leaves the '.' for the next token.
  if (at(pos_) == '.' && more(pos_ + 1) && is_digit(s_[pos_ + 1])) {
    pos_ += 2;
    while (more(pos_) && is_digit(s_[pos_])) ++pos_;
  }
  // An 'e' is an exponent only when digits follow, with or without a sign. "1e3" is consumed
  // whole, while "1em" stops after the "1" and lets consume_numeric take "em" as the unit.
  if ((at(pos_) == 'e' || at(pos_) == 'E') && more(pos_ + 1)) {
    const char d = s_[pos_ + 1];
    if (is_digit(d)) {
      pos_ += 2;
    } else if ((d == '+' || d == '-') && more(pos_ + 2) && is_digit(s_[pos_ + 2])) {
      pos_ += 3;
    } else {
      return;
    }
    while (more(pos_) && is_digit(s_[pos_])) ++pos_;
  }
}

Token Tokenizer::consume_numeric(std::size_t begin) {
  consume_number();
  if (starts_ident(pos_)) {
    consume_name();
    return {TokenType::Dimension, begin, pos_};
  }
  if (at(pos_) == '%' && more(pos_)) {
    ++pos_;
    return {TokenType::Percentage, begin, pos_};
  }
  return {TokenType::Number, begin, pos_};
}

// Compares the decoded name with "url" without allocating: for "u\72l" the digits give 7 * 16 + 2
// = 114, which is 'r', and the result is true.
bool Tokenizer::name_is_url(std::size_t begin, std::size_t end) const {
  // Decodes escapes of a short name; "url" written with escapes is still a url.
  char decoded[4];
  std::size_t n = 0;
  std::size_t i = begin;
  while (i < end) {
    // Bytes left over after three characters mean a longer name; stopping here also keeps n within
    // `decoded`.
    if (n == 3) return false;
    char c = s_[i];
    if (c == '\\' && i + 1 < end) {
      ++i;
      if (is_hex(s_[i])) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (i < end && digits < 6 && is_hex(s_[i])) {
          const char h = s_[i];
          value = value * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
          ++i;
          ++digits;
        }
        if (i < end && is_space(s_[i])) ++i;
        // Must come before the cast, which would cut the value down to a byte: 0x175 would turn
        // into 0x75 and pass for 'u'.
        if (value > 0x7F) return false;
        c = static_cast<char>(value);
      } else {
        c = s_[i];
        ++i;
      }
    } else {
      ++i;
    }
    // Setting bit 0x20 folds upper case to lower: 'U' (0x55) becomes 'u' (0x75).
    decoded[n++] = static_cast<char>(c | 0x20);
  }
  return n == 3 && decoded[0] == 'u' && decoded[1] == 'r' && decoded[2] == 'l';
}

Token Tokenizer::consume_ident_like(std::size_t begin) {
  consume_name();
  const std::size_t name_end = pos_;
  if (at(pos_) == '(' && more(pos_)) {
    ++pos_;
    if (name_is_url(begin, name_end)) {
      // Quoted addresses are a function with a string argument; bare ones are one url token.
      std::size_t look = pos_;
      while (more(look + 1) && is_space(s_[look]) && is_space(s_[look + 1])) ++look;
      const char c = at(look);
      const char d = at(look + 1);
      if (more(look) && (c == '"' || c == '\'' ||
                         (is_space(c) && more(look + 1) && (d == '"' || d == '\'')))) {
        // All but the last white-space character go into the Function token: for url( followed by
        // three spaces and a quote, two spaces are in its range and the third comes out as
        // Whitespace before the String.
        pos_ = look;
        return {TokenType::Function, begin, pos_};
      }
      return consume_url(begin);
    }
    return {TokenType::Function, begin, pos_};
  }
  return {TokenType::Ident, begin, pos_};
}

Token Tokenizer::consume_string(std::size_t begin, char quote) {
  while (more(pos_)) {
    const char c = s_[pos_];
    if (c == quote) {
      ++pos_;
      return {TokenType::String, begin, pos_};
    }
    // The line break stays unread, so the next token is the Whitespace that begins with it.
    if (is_newline(c)) return {TokenType::BadString, begin, pos_};
    if (c == '\\') {
      ++pos_;
      // A backslash at the very end is dropped into the token, which still counts as a String,
      // like any string the text ends in.
      if (!more(pos_)) break;
      // An escaped line break continues the string; CR LF is skipped as a pair, or its LF would
      // end the string as bad.
      if (is_newline(s_[pos_])) {
        if (s_[pos_] == '\r' && at(pos_ + 1) == '\n' && more(pos_ + 1)) ++pos_;
        ++pos_;
      } else {
        consume_escape();
      }
      continue;
    }
    ++pos_;
  }
  return {TokenType::String, begin, pos_};
}

// Skips to the closing parenthesis or the end of the text, whatever lies between, semicolons and
// braces included. Escapes are stepped over whole so that "\)" does not end the address.
void Tokenizer::consume_bad_url_remnants() {
  while (more(pos_)) {
    if (s_[pos_] == ')') {
      ++pos_;
      return;
    }
    if (valid_escape(pos_)) {
      ++pos_;
      consume_escape();
    } else {
      ++pos_;
    }
  }
}

Token Tokenizer::consume_url(std::size_t begin) {
  while (more(pos_) && is_space(s_[pos_])) ++pos_;
  while (more(pos_)) {
    const char c = s_[pos_];
    if (c == ')') {
      ++pos_;
      return {TokenType::Url, begin, pos_};
    }
    if (is_space(c)) {
      while (more(pos_) && is_space(s_[pos_])) ++pos_;
      if (!more(pos_)) break;
      if (s_[pos_] == ')') {
        ++pos_;
        return {TokenType::Url, begin, pos_};
      }
      // White space may only lead or trail in a bare address: "url( a )" is a Url, "url(a b)" is a
      // BadUrl.
      consume_bad_url_remnants();
      return {TokenType::BadUrl, begin, pos_};
    }
    if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
      consume_bad_url_remnants();
      return {TokenType::BadUrl, begin, pos_};
    }
    if (c == '\\') {
      if (valid_escape(pos_)) {
        ++pos_;
        consume_escape();
        continue;
      }
      consume_bad_url_remnants();
      return {TokenType::BadUrl, begin, pos_};
    }
    ++pos_;
  }
  // An address the text ends in counts as a Url, not a BadUrl.
  return {TokenType::Url, begin, pos_};
}

Token Tokenizer::next() {
  const std::size_t begin = pos_;
  if (!more(pos_)) return {TokenType::End, begin, begin};
  const char c = s_[pos_];

  if (c == '/' && at(pos_ + 1) == '*' && more(pos_ + 1)) {
    pos_ += 2;
    while (more(pos_)) {
      if (s_[pos_] == '*' && at(pos_ + 1) == '/' && more(pos_ + 1)) {
        pos_ += 2;
        return {TokenType::Comment, begin, pos_};
      }
      ++pos_;
    }
    return {TokenType::Comment, begin, pos_};
  }
  if (is_space(c)) {
    while (more(pos_) && is_space(s_[pos_])) ++pos_;
    return {TokenType::Whitespace, begin, pos_};
  }
  if (c == '"' || c == '\'') {
    ++pos_;
    return consume_string(begin, c);
  }
  if (is_digit(c)) return consume_numeric(begin);
  if (is_name_start(c)) return consume_ident_like(begin);

  auto single = [&](TokenType type) {
    ++pos_;
    return Token{type, begin, pos_};
  };
  auto delim = [&] {
    pos_ += sequence_length(c);
    if (pos_ > s_.size()) pos_ = s_.size();
    return Token{TokenType::Delim, begin, pos_, c};
  };

  switch (c) {
    case '#':
      // Any name character will do after '#', a digit included, so "#1a" is a Hash although "1a"
      // could not start an identifier.
      if ((more(pos_ + 1) && is_name_char(s_[pos_ + 1])) || valid_escape(pos_ + 1)) {
        ++pos_;
        consume_name();
        return {TokenType::Hash, begin, pos_};
      }
      return delim();
    case '(': return single(TokenType::OpenParen);
    case ')': return single(TokenType::CloseParen);
    case '[': return single(TokenType::OpenSquare);
    case ']': return single(TokenType::CloseSquare);
    case '{': return single(TokenType::OpenCurly);
    case '}': return single(TokenType::CloseCurly);
    case ',': return single(TokenType::Comma);
    case ':': return single(TokenType::Colon);
    case ';': return single(TokenType::Semicolon);
    case '+':
    case '.':
      if (starts_number(pos_)) return consume_numeric(begin);
      return delim();
    case '-':
      // The order of the three tests matters: "-5px" must be taken as a number first, and "-->"
      // must be caught before starts_ident, which accepts the leading "--".
      if (starts_number(pos_)) return consume_numeric(begin);
      if (at(pos_ + 1) == '-' && at(pos_ + 2) == '>' && more(pos_ + 2)) {
        pos_ += 3;
        return {TokenType::Cdc, begin, pos_};
      }
      if (starts_ident(pos_)) return consume_ident_like(begin);
      return delim();
    case '<':
      // Near the end substr returns fewer than four bytes, which simply do not match.
      if (s_.substr(pos_, 4) == "<!--") {
        pos_ += 4;
        return {TokenType::Cdo, begin, pos_};
      }
      return delim();
    case '@':
      if (starts_ident(pos_ + 1)) {
        ++pos_;
        consume_name();
        return {TokenType::AtKeyword, begin, pos_};
      }
      return delim();
    case '\\':
      if (valid_escape(pos_)) return consume_ident_like(begin);
      return delim();
    default:
      return delim();
  }
}

bool needs_separator(const Token& a, const Token& b) {
  using T = TokenType;
  const T bt = b.type;
  const bool b_identish = bt == T::Ident || bt == T::Function || bt == T::Url || bt == T::BadUrl;
  const bool b_numeric = bt == T::Number || bt == T::Percentage || bt == T::Dimension;
  const bool b_minus = b.is_delim('-');
  switch (a.type) {
    case T::Ident:
      // An opening parenthesis matters only here: "a" directly before "(" reads back as a
      // Function.
      return b_identish || b_minus || b_numeric || bt == T::Cdc || bt == T::OpenParen;
    case T::AtKeyword:
    case T::Hash:
    case T::Dimension:
      return b_identish || b_minus || b_numeric || bt == T::Cdc;
    case T::Number:
      return b_identish || b_numeric || b.is_delim('%');
    case T::Delim:
      switch (a.delim) {
        case '#':
        case '-': return b_identish || b_minus || b_numeric;
        case '@': return b_identish || b_minus;
        case '.':
        case '+': return b_numeric;
        // "/" and "*" side by side would open a comment and swallow what follows.
        case '/': return b.is_delim('*');
        default: return false;
      }
    default:
      return false;
  }
}

}  // namespace velmorant::css
