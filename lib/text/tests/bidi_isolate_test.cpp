#include "velmorant/text/bidi_isolate.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(BidiIsolate, WrapsTheTextInAFirstStrongIsolate) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"left to right", "Ann", "\u2068Ann\u2069"},
      {"right to left", "\u0633\u0644\u0645\u0649", "\u2068\u0633\u0644\u0645\u0649\u2069"},
      {"an address", "ann@example.com", "\u2068ann@example.com\u2069"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bidi_isolated(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmorant
