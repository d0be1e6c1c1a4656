// A CSS tokenizer after CSS Syntax Level 3, over UTF-8 bytes. It hands out one token at a time
// as a byte range of the input, so memory stays constant whatever the input; every step
// consumes at least one byte, so a whole text takes linear time. Comments are reported as
// tokens of their own, so that a caller can drop them and still know where they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmorant::css {

enum class TokenType : std::uint8_t {
  Ident,
  Function,   // name followed by "("
  AtKeyword,
  Hash,
  String,
  BadString,  // a string cut short by a line break
  Url,        // url(...) without quotes
  BadUrl,
  Delim,      // one code point; `delim` holds its first byte
  Number,
  Percentage,
  Dimension,
  Whitespace,
  Cdo,        // <!--
  Cdc,        // -->
  Colon,
  Semicolon,
  Comma,
  OpenSquare,
  CloseSquare,
  OpenParen,
  CloseParen,
  OpenCurly,
  CloseCurly,
  Comment,
  End,
};

struct Token {
  TokenType type = TokenType::End;
  std::size_t begin = 0;  // byte range in the input
  std::size_t end = 0;
  char delim = 0;

  [[nodiscard]] bool is_delim(char c) const { return type == TokenType::Delim && delim == c; }
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  // The next token; End (empty range at the end of the text) once everything is consumed.
  [[nodiscard]] Token next();

  [[nodiscard]] std::string_view text(const Token& t) const {
    return s_.substr(t.begin, t.end - t.begin);
  }

 private:
  [[nodiscard]] char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  [[nodiscard]] bool more(std::size_t i) const { return i < s_.size(); }
  [[nodiscard]] bool valid_escape(std::size_t i) const;
  [[nodiscard]] bool starts_ident(std::size_t i) const;
  [[nodiscard]] bool starts_number(std::size_t i) const;
  [[nodiscard]] bool name_is_url(std::size_t begin, std::size_t end) const;
  void consume_escape();
  void consume_name();
  void consume_number();
  Token consume_numeric(std::size_t begin);
  Token consume_ident_like(std::size_t begin);
  Token consume_string(std::size_t begin, char quote);
  Token consume_url(std::size_t begin);
  void consume_bad_url_remnants();

  std::string_view s_;
  std::size_t pos_ = 0;
};

// True when writing `b` directly after `a` would make them read back as other tokens, so that
// a serialiser must keep something between them.
[[nodiscard]] bool needs_separator(const Token& a, const Token& b);

}  // namespace velmorant::css
