#include "velmorant/text/trim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmorant {
namespace {

TEST(Trim, EachRoutineRemovesItsOwnSetFromBothEnds) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view spaces_and_tabs;
    std::string_view spaces_tabs_and_returns;
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"only the set", " \t \t", "", ""},
      {"nothing to trim", "a b", "a b", "a b"},
      {"spaces and tabs", "\t  a b \t", "a b", "a b"},
      {"inner ones stay", " a \t b ", "a \t b", "a \t b"},
      {"a line ending in CR", "key = value \r", "key = value \r", "key = value"},
      {"a return at the start", "\r\tvalue", "\r\tvalue", "value"},
      {"new lines and other spaces stay", "\n a \v\f", "\n a \v\f", "\n a \v\f"},
      {"UTF-8 and no-break spaces stay", "\xC2\xA0\xC3\xA9 ", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"a nul byte stays", std::string_view(" \0 ", 3), std::string_view("\0", 1), std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_spaces_and_tabs(c.in), c.spaces_and_tabs);
    EXPECT_EQ(trim_spaces_tabs_and_returns(c.in), c.spaces_tabs_and_returns);
  }
}

TEST(Trim, UnicodeWhiteSpaceIsEveryCharacterOfThePropertyAndNothingElse) {
  // Every code point below U+3001 and a few above, encoded in UTF-8, against the property's list.
  const auto white = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  const auto encode = [](char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  std::vector<char32_t> points;
  for (char32_t c = 0; c <= 0x3001; ++c)
    if (c < 0xD800 || c > 0xDFFF) points.push_back(c);
  for (char32_t c : {0xFEFFu, 0xFFFDu, 0x1F600u, 0x10FFFFu}) points.push_back(c);
  for (char32_t c : points) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_EQ(is_unicode_white_space(c), white(c));
    const std::string one = encode(c);
    EXPECT_EQ(unicode_white_space_at(one, 0), white(c) ? one.size() : 0);
    const std::string framed = one + "x" + one;
    EXPECT_EQ(trim_unicode_white_space(framed), white(c) ? std::string_view("x") : std::string_view(framed));
  }
}

TEST(Trim, UnicodeWhiteSpaceAtTheEndsOnly) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view start;
    std::string_view end;
    std::string_view both;
  };
  const Case cases[] = {
      {"empty", "", "", "", ""},
      {"only white space", " \t\xE3\x80\x80\xC2\xA0\n", "", "", ""},
      {"mixed at both ends", "\xE2\x80\xAF a b\xE2\x80\xA8\r", "a b\xE2\x80\xA8\r", "\xE2\x80\xAF a b", "a b"},
      {"inner white space stays", "a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},
      {"a cut sequence is no space", "\xE2\x80" "a\xE2\x80", "\xE2\x80" "a\xE2\x80", "\xE2\x80" "a\xE2\x80",
       "\xE2\x80" "a\xE2\x80"},
      {"an overlong space is no space", "\xC0\xA0" "a\xC0\xA0", "\xC0\xA0" "a\xC0\xA0", "\xC0\xA0" "a\xC0\xA0",
       "\xC0\xA0" "a\xC0\xA0"},
      {"a space after a stray lead byte", "a\xE2 ", "a\xE2 ", "a\xE2", "a\xE2"},
      {"zero-width and byte-order marks stay", "\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF",
       "\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode_white_space_start(c.in), c.start);
    EXPECT_EQ(trim_unicode_white_space_end(c.in), c.end);
    EXPECT_EQ(trim_unicode_white_space(c.in), c.both);
  }
}

}  // namespace
}  // namespace velmorant
