#include "css_tokenizer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velmorant::css {
namespace {

using T = TokenType;

std::vector<TokenType> types_of(std::string_view text) {
  Tokenizer tk(text);
  std::vector<TokenType> out;
  for (Token t = tk.next(); t.type != T::End; t = tk.next()) out.push_back(t.type);
  return out;
}

TEST(CssTokenizer, ReadsTheSyntaxTokens) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<TokenType> types;
  };
  const Case cases[] = {
      {"declaration", "color:red;", {T::Ident, T::Colon, T::Ident, T::Semicolon}},
      {"numbers", "1px 50% -.5 +3e2", {T::Dimension, T::Whitespace, T::Percentage, T::Whitespace,
                                       T::Number, T::Whitespace, T::Number}},
      {"exponent needs digits", "2em", {T::Dimension}},
      {"bare url is one token", "url( a;b{c} )", {T::Url}},
      {"quoted url is a function", "url(\"a\")", {T::Function, T::String, T::CloseParen}},
      {"escaped url name", "u\\72 l(x)", {T::Url}},
      {"bad url keeps to the parenthesis", "url(a b);x", {T::BadUrl, T::Semicolon, T::Ident}},
      {"string hides separators", "'a;b}'", {T::String}},
      {"escaped quote stays inside", R"("a\"b")", {T::String}},
      {"line break cuts a string", "'ab\nc", {T::BadString, T::Whitespace, T::Ident}},
      {"markup comment tokens", "<!-- -->", {T::Cdo, T::Whitespace, T::Cdc}},
      {"comment", "a/*x;}*/b", {T::Ident, T::Comment, T::Ident}},
      {"unclosed comment runs to the end", "a/*b{c}", {T::Ident, T::Comment}},
      {"at-keyword and hash", "@media #fff", {T::AtKeyword, T::Whitespace, T::Hash}},
      {"lone delims", "< / # @", {T::Delim, T::Whitespace, T::Delim, T::Whitespace, T::Delim,
                                  T::Whitespace, T::Delim}},
      {"escape starts an ident", "\\41 b", {T::Ident}},
      {"backslash before a line break", "\\\n", {T::Delim, T::Whitespace}},
      {"custom property", "--x:1", {T::Ident, T::Colon, T::Number}},
      {"blocks", "a{b(c)[d]}", {T::Ident, T::OpenCurly, T::Function, T::Ident, T::CloseParen,
                                T::OpenSquare, T::Ident, T::CloseSquare, T::CloseCurly}},
      {"non-ascii name", "\xC3\xA9t\xC3\xA9", {T::Ident}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(types_of(c.text), c.types);
  }
}

// Every byte belongs to exactly one token, in order, whatever the input: the filter writes
// tokens back by their byte ranges.
TEST(CssTokenizer, TokensCoverHostileInputExactly) {
  std::mt19937 rng(7);
  const std::string_view alphabet[] = {"\\", "\"", "'", "(", ")", "url(", "/*", "*/", "<!--",
                                       "-->", "\n", "\r", "\f", "{", "}", ";", "-", "+", ".",
                                       "1", "e", "#", "@", "%", "a", " ", std::string_view("\0", 1),
                                       "\xC3", "\xA9", "\xFF", "\\\n", "\\41"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % std::size(alphabet)];
    Tokenizer tk(text);
    std::size_t expected_begin = 0;
    for (Token t = tk.next(); t.type != T::End; t = tk.next()) {
      ASSERT_EQ(t.begin, expected_begin) << text;
      ASSERT_GT(t.end, t.begin) << text;
      expected_begin = t.end;
    }
    EXPECT_EQ(expected_begin, text.size()) << text;
  }
}

TEST(CssTokenizer, SeparatorsFollowTheSerialisationTable) {
  struct Case {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool needed;
  };
  const Case cases[] = {
      {"ident ident", "a", "b", true},     {"ident paren", "a", "(", true},
      {"number ident", "1", "px", true},   {"number percent", "1", "%", true},
      {"slash star", "/", "*", true},      {"minus minus", "-", "-", true},
      {"ident colon", "a", ":", false},    {"brace ident", "}", "a", false},
      {"less slash", "<", "/", false},     {"hash number", "#a", "1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tokenizer ta(c.a);
    Tokenizer tb(c.b);
    EXPECT_EQ(needs_separator(ta.next(), tb.next()), c.needed);
  }
}

}  // namespace
}  // namespace velmorant::css
