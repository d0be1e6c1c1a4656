#include "velmorant/text/html_escape.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(HtmlEscape, WritesTextSafeAsContentAndAsAQuotedAttribute) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"plain", "Plan review", "Plan review"},
      {"the four characters", "a&b<c>d\"e", "a&amp;b&lt;c&gt;d&quot;e"},
      {"an entity is escaped again", "&amp;", "&amp;amp;"},
      {"a tag", "<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
      {"at both ends", "\"x\"", "&quot;x&quot;"},
      {"apostrophes, new lines and non-ASCII kept", "l'\xC3\xA9t\xC3\xA9\n\xD9\x85", "l'\xC3\xA9t\xC3\xA9\n\xD9\x85"},
      {"nul and ill-formed bytes kept", std::string_view("\0\xC0<", 3), std::string_view("\0\xC0&lt;", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_escaped(c.in), c.out);
    std::string out = "<p>";
    write_html_escaped(c.in, out);
    EXPECT_EQ(out, "<p>" + std::string(c.out));
  }
}

}  // namespace
}  // namespace velmorant
