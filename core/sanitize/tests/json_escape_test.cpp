/*
 * Checks through one table that write_escaped_str quotes and escapes a string for JSON and appends
 * the literal to what the output already holds.
 */
#include "velmorant/sanitize/json_escape.hpp"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The x already in the buffer must survive, so a writer that cleared or replaced it would fail
    // each row.
    std::string out = "x";
    write_escaped_str(c.in, out);
    EXPECT_EQ(out, "x" + std::string(c.out));
  }
}

}  // namespace
}  // namespace velmorant::json
