#include "velmorant/text/json_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmorant::json {
namespace {

TEST(JsonEscape, WritesStringLiterals) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls", std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"delete and non-ascii kept", "\x7f\xD9\x85/\xF0\x9F\x98\x80", "\"\x7f\xD9\x85/\xF0\x9F\x98\x80\""},
      {"line and paragraph separators kept", "a\u2028b\u2029", "\"a\u2028b\u2029\""},
      {"lone continuation byte", "a\x80" "b", "\"a\uFFFDb\""},
      {"sequence cut at the end", "a\xE2\x82", "\"a\uFFFD\""},
      {"sequence cut before ASCII", "\xF0\x9F\x98\"", "\"\uFFFD\\\"\""},
      {"overlong form", "\xC0\xAF", "\"\uFFFD\uFFFD\""},
      {"surrogate", "\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},
      {"latin-1 byte between valid text", "caf\xE9 \xC3\xA9", "\"caf\uFFFD \xC3\xA9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    write_escaped_str(c.in, out);
    EXPECT_EQ(out, "x" + std::string(c.out));
    EXPECT_EQ(escaped_str(c.in), c.out);
  }
}

TEST(JsonEscape, WritesArraysOfStringLiterals) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::string_view out;
  };
  const Case cases[] = {
      {"none", {}, "[]"},
      {"one empty text", {""}, R"([""])"},
      {"in order, no white space", {"b", "a", "b"}, R"(["b","a","b"])"},
      {"quotes, backslashes and commas", {R"(a"b)", R"(c\d)", "e,f", "]"}, R"(["a\"b","c\\d","e,f","]"])"},
      {"non-ASCII kept", {"caf\xC3\xA9", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xF0\x9F\x98\x80"},
       "[\"caf\xC3\xA9\",\"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\",\"\xF0\x9F\x98\x80\"]"},
      {"control characters", {"\t\n", std::string("\x00\x1f", 2), "\x7f"}, "[\"\\t\\n\",\"\\u0000\\u001f\",\"\x7f\"]"},
      {"bytes that are not UTF-8", {"caf\xE9", "\xE2\x82"}, "[\"caf\uFFFD\",\"\uFFFD\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "{\"k\":";
    write_escaped_array(c.in, out);
    EXPECT_EQ(out, "{\"k\":" + std::string(c.out));
  }
}

}  // namespace
}  // namespace velmorant::json
