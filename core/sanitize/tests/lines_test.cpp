/*
 * Checks with a table of texts how split_lines cuts at line feeds and what it does with carriage
 * returns.
 */
#include "velmorant/sanitize/lines.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(Lines, SplitsAtLineFeeds) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view text;
    V lines;
  };
  // A line feed ends a line, so the four in the last row give four lines, and no fifth empty one
  // follows.
  const Case cases[] = {
      {"empty", "", {}},
      {"no line feed", "a", {"a"}},
      {"final line feed starts no line", "a\nb\n", {"a", "b"}},
      {"carriage return before line feed dropped", "a\r\nb\r\n", {"a", "b"}},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}},
      {"lone carriage return kept", "a\rb", {"a\rb"}},
      {"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_lines(c.text), c.lines);
  }
}

}  // namespace
}  // namespace velmorant
