/*
 * Runs a table of byte strings through valid and repair, checking the verdict, the exact repaired
 * bytes and that repaired text is itself valid.
 */
#include "velmorant/sanitize/utf8.hpp"

#include <gtest/gtest.h>

namespace velmorant::utf8 {
namespace {

struct Case {
  const char* name;
  std::string_view text;
  bool ok;
  // Same as text when ok; otherwise each ill-formed byte gets its own U+FFFD, so the two bytes C0
  // AF become six.
  std::string_view repaired;
};

TEST(Utf8, ValidatesAndRepairs) {
  // "\x80" "b" is split because a hex escape would also take the b as a digit.
  const Case cases[] = {
      {"ascii", "plain", true, "plain"},
      {"arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", true, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
      {"emoji", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", false, "a\xEF\xBF\xBD" "b"},
      {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated", "ok\xE2\x82", false, "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past max", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid(c.text), c.ok);
    EXPECT_EQ(repair(c.text), c.repaired);
    EXPECT_TRUE(valid(repair(c.text)));
  }
}

}  // namespace
}  // namespace velmorant::utf8
