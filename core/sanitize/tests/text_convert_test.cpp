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

namespace velmorant::html {
namespace {

TEST(HtmlToText, OneLinePerBlock) {
  struct Case {
    const char* name;
    std::string_view html;
    std::string_view text;
  };
  const Case cases[] = {
      {"two paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
      {"two divs", "<div>one</div><div>two</div>", "one\n\ntwo"},
      {"three breaks", "one<br><br><br>two", "one\n\ntwo"},
      {"one break", "one<br>two", "one\ntwo"},
      {"nested blocks", "<blockquote><div><p>word</p></div></blockquote>", "word"},
      {"table cells run together", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "ab\n\nc"},
      {"style skipped", "<style>p { color: red }</style><p>x</p>", "x"},
      {"no-break spaces collapse", "a&nbsp;&nbsp; b\u00A0\u00A0c", "a b c"},
      {"character references decoded", "&lt;tag&gt; &amp; &quot;q&quot; &#x645;", "<tag> & \"q\" \u0645"},
      {"links give their text, images nothing", "<a href=\"https://x\">site</a> <img src=x alt=pic>!", "site !"},
      {"list items without bullets", "<ul><li>a</li><li>b</li></ul>", "a\n\nb"},
      {"comments give nothing", "a<!-- hidden -->b", "ab"},
      {"script and title text stay", "<script>var x;</script><title>T</title>", "var x;T"},
      {"leading and trailing blank lines dropped", "<br><br><p>x</p><br><br>", "x"},
      {"white space collapsed within a line", "  a \t\u2003 b  ", "a b"},
      {"line feeds in text are line breaks", "a \r\n b\r\n\r\n\r\nc", "a\nb\n\nc"},
      {"invalid utf-8 repaired", "a\xFF" "b", "a\uFFFDb"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_to_text(c.html), c.text);
  }
}

TEST(HtmlToText, HostileNestingStaysBounded) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<div>";
  deep += "core";
  EXPECT_EQ(html_to_text(deep), "core");

  std::string formatting = "<p>";
  for (int i = 0; i < 500; ++i) formatting += "<b id=" + std::to_string(i) + ">";
  formatting += "</p>";
  for (int i = 0; i < 20'000; ++i) formatting += "<p>x</p>";
  const std::string text = html_to_text(formatting);
  EXPECT_TRUE(text.starts_with("x\n\nx"));
  EXPECT_LT(text.size(), formatting.size());
}

}  // namespace
}  // namespace velmorant::html
