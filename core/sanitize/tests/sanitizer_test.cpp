#include "velmorant/sanitize/sanitizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/html_tree.hpp"

namespace velmorant::html {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

SanitizedBody withheld(std::string_view html) { return sanitize_for_display(html, {.allow_remote_images = false}); }
SanitizedBody allowed(std::string_view html) { return sanitize_for_display(html, {.allow_remote_images = true}); }

TEST(SanitizerTest, EmptyBodyGivesEmptyResult) {
  EXPECT_EQ(withheld(""), SanitizedBody{});
  EXPECT_EQ(withheld("<!-- only a comment -->").html, "");
}

TEST(SanitizerTest, ElementsOutsideTheListAreUnwrappedOrRemoved) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"<div>x<iframe src=\"http://e.test\">y</iframe>z</div>", "<div>xz</div>"},
      {"<svg><circle/><text>t</text></svg>after", "after"},
      {"<math><mi>x</mi></math>m", "m"},
      {"<head><title>t</title></head>body", "body"},
      {"<article><section><p>kept</p></section></article>", "<p>kept</p>"},
      {"<form action=\"http://e.test\"><input name=q>text</form>", "text"},
      {"<textarea><b>x</b></textarea><select><option>o</select>k", "k"},
      {"<noscript><img src=x></noscript>n", "n"},
      {"<p onclick=\"x()\" id=\"p1\" class=\"c\">t</p>", "<p class=\"c\">t</p>"},
      {"<b>bold<!-- note --></b>", "<b>bold</b>"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"#top\" rel=\"opener\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"page.html\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"mailto:a@b.test\">m</a>", "<a href=\"mailto:a@b.test\" rel=\"noopener noreferrer\">m</a>"},
      {"<a href=\"tel:123\">t</a>", "<a href=\"tel:123\" rel=\"noopener noreferrer\">t</a>"},
      {"<p style=\"position:absolute;color:red\">s</p>", "<p style=\"color:red\">s</p>"},
      {"<p style=\"position:absolute\">s</p>", "<p>s</p>"},
      {"<div id=\" divRplyFwdMsg \">r</div><div id=\"other\">o</div>", "<div id=\"divRplyFwdMsg\">r</div><div>o</div>"},
      {"<blockquote type=\"CITE\">q</blockquote>", "<blockquote type=\"cite\">q</blockquote>"},
      {"<blockquote cite=\"javascript:alert(1)\">q</blockquote><q cite=\"https://x.test/\">w</q>",
       "<blockquote>q</blockquote><q cite=\"https://x.test/\">w</q>"},
      {"<del cite=\"page.html\" datetime=\"2020\">d</del>", "<del datetime=\"2020\">d</del>"},
  };
  for (const Case& c : cases) EXPECT_EQ(withheld(c.input).html, c.expected) << c.input;
}

// The parser reads character references in a whole style text once part of it looks like an end
// tag of another element ("</a/", "</x "): "&lt;/style&gt;" then comes back as the element's end
// tag and what follows as markup, when the cleaned tree is written out and parsed again. A style
// sheet is kept with every "</" escaped, so the output holds no markup the allow-list refuses
// and reads back as itself.
TEST(SanitizerTest, StyleTextCannotCloseItsElementOnTheNextParse) {
  const std::string_view attacks[] = {
      "<style>x</a/&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style>",
      "<style>p{color:red}</a/ &lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style>",
      "<style>.a{}\n</x &lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;</style>",
      "<style>a{}</b>&#60;/style&#62;&#60;img src=x onerror=alert(1)&#62;</style>",
      "<style>a{}</B\t&lt;/STYLE&gt;&lt;a href=javascript:alert(1)&gt;x</style>",
      "<p>t<style>b{}</i/&lt;/style&gt;&lt;iframe src=http://e.test&gt;</style></p><style>c{}</style>",
  };
  for (const std::string_view attack : attacks) {
    const std::string out = withheld(attack).html;
    EXPECT_THAT(out, Not(HasSubstr("onerror"))) << attack;
    EXPECT_THAT(out, Not(HasSubstr("<script"))) << attack;
    EXPECT_THAT(out, Not(HasSubstr("<iframe"))) << attack;
    EXPECT_THAT(out, Not(HasSubstr("javascript"))) << attack;
    EXPECT_THAT(out, Not(HasSubstr("</a"))) << attack;
    const std::unique_ptr<Node> again = parse_fragment(out);
    EXPECT_EQ(inner_html(*again), out) << attack;
    std::vector<const Node*> stack{again.get()};
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (node->is_element() && node != again.get()) {
        EXPECT_TRUE(node->is_html("style") || node->is_html("p")) << node->name() << " in " << out;
      }
      if (node->is_text() && node->parent()->is_html("style")) {
        EXPECT_THAT(node->data(), Not(HasSubstr("</"))) << out;
      }
      for (const auto& child : node->children()) stack.push_back(child.get());
    }
  }
}

TEST(SanitizerTest, InlineImagesAreRewrittenAndCollected) {
  const SanitizedBody body = withheld(
      "<img src=\"cid:logo.1\"><img src=\"CID:Logo\"><img src=\"VL-CID:a\"><img src=\"cid:logo.1\">"
      "<img src=\"cid:\"><img src=\"cid:part%201%40x.test\">");
  EXPECT_THAT(body.html, HasSubstr("<img src=\"vl-cid:logo.1\">"));
  EXPECT_THAT(body.html, HasSubstr("<img src=\"vl-cid:Logo\">"));
  EXPECT_THAT(body.html, HasSubstr("<img src=\"vl-cid:a\">"));
  EXPECT_EQ(body.cid_refs, (std::set<std::string>{"", "Logo", "a", "logo.1", "part 1@x.test"}));
  EXPECT_EQ(body.remote_images_blocked, 0u);
}

TEST(SanitizerTest, ContentIdsArePercentDecoded) {
  EXPECT_EQ(decode_content_id("a%20b%40c"), "a b@c");
  EXPECT_EQ(decode_content_id("100%"), "100%");
  EXPECT_EQ(decode_content_id("%zz%4"), "%zz%4");
  EXPECT_EQ(decode_content_id("bad%ff"), "bad%ff");  // not UTF-8 once decoded: kept as written
}

TEST(SanitizerTest, RemoteImagesAreWithheldOrUpgraded) {
  const SanitizedBody blocked = withheld("<p><img src=\"http://e.test/a.png\" alt=\"A\" width=\"300\"></p>");
  EXPECT_EQ(blocked.html, "<p><img alt=\"A\" width=\"300\" data-vl-remote=\"1\"></p>");
  EXPECT_EQ(blocked.remote_images_blocked, 1u);

  const SanitizedBody shown = allowed("<img src=\"http://e.test/a.png\"><img src=\"https://e.test/b.png\">");
  EXPECT_EQ(shown.html, "<img src=\"https://e.test/a.png\"><img src=\"https://e.test/b.png\">");
  EXPECT_EQ(shown.remote_images_blocked, 0u);

  // Protocol-relative addresses have no scheme and are removed by the cleaner.
  EXPECT_EQ(withheld("<img src=\"//e.test/a.png\">").html, "<img>");
  EXPECT_EQ(withheld("<img src=\"data:image/png;base64,AAAA\">").html, "<img src=\"data:image/png;base64,AAAA\">");
  EXPECT_EQ(withheld("<img src=\"data:image/svg+xml,abc\">").html, "<img>");
}

TEST(SanitizerTest, TrackingImagesAreRemovedWhateverTheChoice) {
  const char* trackers[] = {
      "width=\"1\"", "height=\"2px\"", "width=\"0\"", "height=\"-3\"", "style=\"display:none\"",
      "style=\"visibility:hidden\"", "style=\"opacity:0\"", "style=\"max-width:2px\"",
  };
  for (const char* attributes : trackers) {
    const std::string html = std::string("<p>a<img src=\"http://t.test/o.gif\" ") + attributes + ">b</p>";
    for (bool allow : {false, true}) {
      const SanitizedBody body = sanitize_for_display(html, {.allow_remote_images = allow});
      EXPECT_EQ(body.html, "<p>ab</p>") << attributes;
      EXPECT_EQ(body.trackers_removed, 1u) << attributes;
      EXPECT_EQ(body.remote_images_blocked, 0u) << attributes;
    }
  }
  for (const char* width : {"2.5", "3"}) {
    const SanitizedBody body = withheld(std::string("<img src=\"http://t.test/o.gif\" width=\"") + width + "\">");
    EXPECT_EQ(body.trackers_removed, 0u) << width;
    EXPECT_EQ(body.remote_images_blocked, 1u) << width;
  }
  // Many trackers under one parent go in one pass; the text around them stays in order.
  std::string many = "<div>";
  for (int i = 0; i < 2000; ++i) many += "<img src=\"http://t.test/p\" width=\"1\">" + std::to_string(i % 10);
  many += "</div>";
  const SanitizedBody body = withheld(many);
  EXPECT_EQ(body.trackers_removed, 2000u);
  EXPECT_THAT(body.html, Not(HasSubstr("<img")));
  EXPECT_THAT(body.html, HasSubstr("0123456789012"));
}

TEST(SanitizerTest, CellBackgrounds) {
  const char* styled = "<table><tr><td style=\"color:red;background:url('http://e.test/bg.png')\">x</td></tr></table>";
  const SanitizedBody blocked = withheld(styled);
  EXPECT_THAT(blocked.html, HasSubstr("<td style=\"color:red\">x</td>"));
  EXPECT_EQ(blocked.remote_images_blocked, 1u);

  const SanitizedBody shown = allowed(styled);
  EXPECT_THAT(shown.html, HasSubstr("<td style=\"color:red\" background=\"https://e.test/bg.png\">x</td>"));
  EXPECT_EQ(shown.remote_images_blocked, 0u);

  const SanitizedBody both = allowed(
      "<table><tr><td background=\"http://e.test/attr.png\" style=\"background:url(http://e.test/style.png)\">x</td>"
      "</tr></table>");
  EXPECT_THAT(both.html, HasSubstr("<td background=\"https://e.test/attr.png\">x</td>"));

  const SanitizedBody tracker =
      allowed("<table><tr><td width=\"1\" background=\"http://t.test/p.gif\">x</td></tr></table>");
  EXPECT_THAT(tracker.html, HasSubstr("<td width=\"1\">x</td>"));
  EXPECT_EQ(tracker.trackers_removed, 1u);
}

TEST(SanitizerTest, LightOnly) {
  struct Case {
    const char* input;
    bool light;
  };
  const Case cases[] = {
      {"<font color=\"#000000\">x</font>", true},
      {"<font color=\"#ffffff\">x</font>", false},
      {"<table><tr><td bgcolor=\"transparent\">x</td></tr></table>", false},
      {"<table bgcolor=\"#fff\"><tr><td>x</td></tr></table>", true},
      {"<p style=\"color: navy\">x</p>", true},
      {"<p style=\"background: none\">x</p>", false},
      {"<style>p{background-color:#fff}</style><p>x</p>", true},
      {"<p style=\"color:#000\">x</p><style>@media (prefers-color-scheme: dark){p{color:#eee}}</style>", false},
      {"<style>@media (PREFERS-COLOR-SCHEME :  DARK){a{}}</style><font color=\"black\">x</font>", false},
      {"plain text", false},
  };
  for (const Case& c : cases) EXPECT_EQ(withheld(c.input).light_only, c.light) << c.input;
}

TEST(SanitizerTest, QuotedHistoryIsFlagged) {
  EXPECT_TRUE(withheld("<p>Thanks!</p><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, Ann wrote:</div>"
                       "<blockquote class=\"gmail_quote\">old</blockquote></div>")
                  .has_quoted);
  EXPECT_FALSE(withheld("<p>Thanks!</p>").has_quoted);
}

// A style element's text can never close the element or open markup after filtering, whatever
// comments hide the end tag; the payload after it stays text.
TEST(SanitizerTest, StyleTextCannotBreakOut) {
  const char* inputs[] = {
      "<style><//**/style><img src=x onerror=alert(1)></style>",
      "<style></st/**/yle><img src=x onerror=alert(1)></style>",
      "<style>a{}<!--</style><img src=x onerror=alert(1)>--></style>",
      "<style>/*</style><img src=x onerror=alert(1)>*/</style>",
      "<style>p{color:red}</STYLE/**/><img src=x onerror=alert(1)></style>",
      "<style>'</style><img src=x onerror=alert(1)>'</style>",
      "<style>@media all{</sty\\le><img src=x onerror=alert(1)>}</style>",
  };
  for (const char* input : inputs) {
    for (bool allow : {false, true}) {
      const SanitizedBody body = sanitize_for_display(input, {.allow_remote_images = allow});
      EXPECT_THAT(body.html, Not(HasSubstr("onerror"))) << input;
      std::string lowered = body.html;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto open = lowered.find("<style>");
      if (open == std::string::npos) continue;
      const std::string inner = lowered.substr(open + 7, lowered.rfind("</style>") - open - 7);
      EXPECT_THAT(inner, Not(HasSubstr("</style"))) << input;
      EXPECT_THAT(inner, Not(HasSubstr("<!--"))) << input;
      EXPECT_THAT(inner, Not(HasSubstr("-->"))) << input;
    }
  }
}

TEST(SanitizerTest, InvalidUtf8IsRepaired) {
  const SanitizedBody body = withheld("<p>caf\xC3</p><p>\xFF\xFEok</p>");
  EXPECT_EQ(body.html, "<p>caf\uFFFD</p><p>\uFFFD\uFFFDok</p>");
}

}  // namespace
}  // namespace velmorant::html
