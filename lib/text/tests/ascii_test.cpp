#include "velmorant/text/ascii.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(AsciiLower, ChangesOnlyCapitalLetters) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"letters", "Content-Type: TEXT/Html", "content-type: text/html"},
      {"edges of the range", "@AZ[`az{", "@az[`az{"},
      {"non-ascii kept", "\xC3\x89t\xC3\xA9 \xC4\xB0I", "\xC3\x89t\xC3\xA9 \xC4\xB0i"},
      {"nul and high bytes kept", std::string_view("A\0\xC1\xDA", 4), std::string_view("a\0\xC1\xDA", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ascii_lower(c.in), c.out);
    std::string each(c.in);
    for (char& ch : each) ch = ascii_lower(ch);
    EXPECT_EQ(each, c.out);
  }
}

TEST(AsciiEqualIgnoringCase, IgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"empty", "", "", true},
      {"same", "inbox", "inbox", true},
      {"case of letters", "Content-TYPE", "content-type", true},
      {"lengths differ", "abc", "abcd", false},
      {"one letter differs", "abc", "abd", false},
      {"neighbours of the letters differ", "@[", "`{", false},
      {"non-ascii case is not ignored", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
      {"non-ascii bytes compare exactly", "Caf\xC3\xA9", "cAF\xC3\xA9", true},
      {"nul bytes count", std::string_view("A\0", 2), std::string_view("a\0", 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_equal_ignoring_case(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace velmorant
