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

}  // namespace
}  // namespace velmorant
