#include "velmorant/sanitize/direction.hpp"

#include <gtest/gtest.h>

namespace velmorant::compose {
namespace {

TEST(FirstLetterIsRtl, JudgesByTheFirstLetterOnly) {
  struct Case {
    const char* text;
    bool rtl;
  };
  const Case cases[] = {
      {"مرحبا", true},
      {"12) - שלום", true},           // digits and punctuation are passed over
      {"Hello مرحبا", false},
      {"« مرحبا", true},
      {"2024-01-01 !!", false},        // no letter at all
      {"", false},
      {"\xFF\xFE مرحبا", true},        // ill-formed bytes are no letters
      {"ª then Arabic مرحبا", false},  // U+00AA is a letter
      {"\xF0\x90\xA4\x80", true},      // U+10900 Phoenician
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_letter_is_rtl(c.text), c.rtl);
  }
}

}  // namespace
}  // namespace velmorant::compose
