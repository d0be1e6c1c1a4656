#include "velmorant/sanitize/text_convert.hpp"

#include <gtest/gtest.h>

namespace velmorant::html {
namespace {

TEST(TextToHtml, EscapesAndKeepsWhiteSpace) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view html;
  };
  const Case cases[] = {
      {"empty", "", R"(<div style="white-space: pre-wrap"></div>)"},
      {"markup characters", R"(it's <b> & "x")", R"(<div style="white-space: pre-wrap">it's &lt;b&gt; &amp; &quot;x&quot;</div>)"},
      {"line breaks and runs of spaces", "a  b\r\n\tc\n", "<div style=\"white-space: pre-wrap\">a  b\r\n\tc\n</div>"},
      {"non-ascii", "مرحبا", "<div style=\"white-space: pre-wrap\">مرحبا</div>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_to_html(c.text), c.html);
  }
  EXPECT_EQ(std::string_view(R"(<div style="white-space: pre-wrap">)").size(), 35u);
}

}  // namespace
}  // namespace velmorant::html
