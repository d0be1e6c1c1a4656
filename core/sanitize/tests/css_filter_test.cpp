#include "velmorant/sanitize/css_filter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::html {
namespace {

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (const auto p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  return out;
}

bool has_markup(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("</style") != std::string::npos || lower.find("<!--") != std::string::npos ||
         lower.find("-->") != std::string::npos;
}

TEST(StyleDeclarations, KeepOnlyHarmlessDeclarations) {
  struct Case {
    const char* name;
    std::string_view value;
    std::string_view kept;
  };
  const Case cases[] = {
      {"position and url go", "color: red; position: fixed; background: url(a.png)", "color: red"},
      {"case and spacing kept", "COLOR:Red", "COLOR:Red"},
      {"empty value", "color:", ""},
      {"viewport height", "height: 100vh; width: 100vw", "width: 100vw"},
      {"comment", "font-family: Arial/**/", ""},
      {"backslash", "color: re\\64", ""},
      {"trimmed", "  margin : 0 ;;  padding:1px  ", "margin : 0; padding:1px"},
      {"no colon", "bold", ""},
      {"unknown property", "behaviour-x: 1; cursor: pointer", ""},
      {"expression", "width: expression(alert(1))", ""},
      {"non-breaking spaces trimmed", "\xC2\xA0" "color:red" "\xE3\x80\x80", "color:red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(filter_style_declarations(c.value)), c.kept);
  }
  const std::string_view pieces[] = {" color:red ", "position:absolute", "margin:0"};
  EXPECT_EQ(joined(filter_style_declarations(std::span<const std::string_view>(pieces))),
            "color:red; margin:0");
}

TEST(StyleDeclarations, RejectedTextsAndUnits) {
  struct Case {
    std::string_view text;
    bool rejected;
    bool viewport;
    bool dropped;
  };
  const Case cases[] = {
      {"background: URL(x)", true, false, false},
      {"x: IMAGE-SET(a 1x)", true, false, false},
      {"a\\b", true, false, false},
      {"-moz-binding: x", true, false, false},
      {"color: red", false, false, false},
      {"height: 50VH", false, true, false},
      {"h: .5svh", false, true, false},
      {"x: 1.5cqmin", false, true, false},
      {"h1vh", false, true, false},
      {"5vhx 5vw 5%", false, false, false},
      {" Position : absolute", false, false, true},
      {"mask-image: none", false, false, true},
      {"-WEBKIT-MASK: x", false, false, true},
      {"clip-path: circle()", false, false, true},
      {"clipper: 1", false, false, false},
      {"position", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_rejected_css(c.text), c.rejected);
    EXPECT_EQ(uses_viewport_height_units(c.text), c.viewport);
    EXPECT_EQ(is_dropped_property(c.text), c.dropped);
  }
}

TEST(Stylesheet, FiltersSegments) {
  struct Case {
    const char* name;
    std::string_view sheet;
    std::string_view filtered;
  };
  const Case cases[] = {
      {"comment and position", "p{color:red}/*x*/a{position:fixed;color:blue}",
       "p{color:red}a{color:blue}"},
      {"height media query", "@media (max-height: 600px){p{color:red}}",
       "@media not all{p{color:red}}"},
      {"orientation media query", " @MEDIA (Orientation: portrait){p{}}", "@media not all{p{}}"},
      {"dark media query stays", "@media (prefers-color-scheme: dark){p{color:#eee}}",
       "@media (prefers-color-scheme: dark){p{color:#eee}}"},
      {"import", "@import url(x.css);p{color:red}", "p{color:red}"},
      {"url value", "a{background:url(x.png)}", "a{}"},
      {"javascript selector", "a[href^=javascript:x]{color:red}", "@media not all{color:red}"},
      {"quoted separators", "p{content:'a;b'}", "p{content:'a;b'}"},
      {"parenthesised separators", "p{width:calc(1px;2px)}", "p{width:calc(1px;2px)}"},
      {"unclosed comment", "p{color:red}/* a{color:blue}", "p{color:red}"},
      {"viewport value", "p{height:100dvh;width:100vw}", "p{width:100vw}"},
      {"dropped at block end", "p{color:red;clip:rect(0)}", "p{color:red;}"},
      {"spacing kept", "p {\n  color : red ;\n}", "p {\n  color : red ;\n}"},
      {"trailing text kept", "p{color:red}a", "p{color:red}a"},
      {"trailing dropped text", "p{}position:fixed", "p{}"},
      {"markup comments around the sheet", "<!--\np{color:red}\n-->", "\np{color:red}\n"},
      {"markup comment inside a block", "p{<!--color:red}", "p{}"},
      {"comment joining two names keeps them apart", "a/**/b{color:red}", "a/**/b{color:red}"},
      {"comment between punctuation", "p{color/**/:/**/red}", "p{color:red}"},
      {"escapes are rejected", "p{color:\\72 ed}a{color:red}", "p{}a{color:red}"},
      {"escaped url", "p{background:u\\72l(x)}", "p{}"},
      {"url split by a comment is still rejected", "p{background:url/**/(x)}", "p{}"},
      // Written back, "</" would be guarded into an escape, which the next pass rejects.
      {"a markup comment that would join \"<\" and \"/\"", "p{} x<-->/st", "p{}"},
      {"end tag opening in a string", "p{content:\"a</b\"}q{color:red}", "p{}q{color:red}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_stylesheet(c.sheet), c.filtered);
  }
}

// Style text is written back into a style element, so it must never be able to end that
// element or open markup, whatever the input used to hide the sequence.
TEST(Stylesheet, NeverClosesTheStyleElement) {
  const std::string_view attacks[] = {
      "<//**/style><img src=x onerror=alert(1)>",
      "</**/style><img src=x onerror=alert(1)>",
      "p{color:red}</**/STYLE><script>alert(1)</script>",
      "<//**/StYlE/**/>",
      "a{}</style\x01><img src=x>",
      "p{content:'</style><img src=x onerror=alert(1)>'}",
      "p{content:\"</style>\"}q{color:red}",
      "<!/**/-- x --/**/>",
      "<</**/!--",
      "-/**/->",
      "p{}<!-/**/->",
      std::string_view("</\0style>", 9),
      "</st\\79 le>",
      "@media x{</**/style>{}}",
      "p{x:f(</**/style>)}",
  };
  for (const auto attack : attacks) {
    SCOPED_TRACE(attack);
    const std::string out = filter_stylesheet(attack);
    EXPECT_FALSE(has_markup(out)) << out;
    EXPECT_EQ(filter_stylesheet(out), out);
  }
  EXPECT_EQ(filter_stylesheet("<//**/style><img src=x onerror=alert(1)>"), "");
  EXPECT_EQ(filter_stylesheet("p{content:\"</style>\"}q{color:red}"), "p{}q{color:red}");
}

// Written back into a style element, "</" becomes "<\\/", also where it spans two texts.
TEST(Stylesheet, GuardedTextHoldsNoEndTagOpening) {
  struct Case {
    std::string_view text;
    bool after_lt;
    std::string_view guarded;
  };
  const Case cases[] = {
      {"p{color:red}", false, "p{color:red}"},
      {"a</b", false, "a<\\/b"},
      {"</style></STYLE>", false, "<\\/style><\\/STYLE>"},
      {"<</", false, "<<\\/"},
      {"a/b</", false, "a/b<\\/"},
      {"/x", true, "\\/x"},
      {"/x", false, "/x"},
      {"<\\/x", false, "<\\/x"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(guard_style_text(c.text, c.after_lt), c.guarded);
    EXPECT_EQ(needs_style_guard(c.text, c.after_lt), c.text != c.guarded);
  }
}

TEST(Stylesheet, BoundsBlockNesting) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "@media screen{";
  deep += "p{color:red}";
  for (int i = 0; i < 40; ++i) deep += "}";
  deep += "q{color:blue}";
  const std::string out = filter_stylesheet(deep);
  std::string expected;
  for (std::size_t i = 0; i < kMaxStyleBlockDepth; ++i) expected += "@media screen{";
  for (std::size_t i = 0; i < kMaxStyleBlockDepth; ++i) expected += "}";
  expected += "q{color:blue}";
  EXPECT_EQ(out, expected);
}

// Megabyte inputs of the shapes that make naive scanners slow or deep finish and stay bounded.
TEST(Stylesheet, HostileMegabyteInputs) {
  const std::size_t n = 1 << 20;
  const std::string inputs[] = {
      std::string(n, '{'),
      std::string(n, '('),
      std::string(n, '}'),
      "'" + std::string(n, 'a'),
      "/*" + std::string(n, '*'),
      std::string(n, '\\'),
      std::string(n, '\0'),
      std::string(n, '\xFF'),
      [&] {
        std::string s;
        while (s.size() < n) s += "a{b:url(";
        return s;
      }(),
      [&] {
        std::string s;
        while (s.size() < n) s += "</**/style>";
        return s;
      }(),
  };
  for (const auto& input : inputs) {
    const std::string out = filter_stylesheet(input);
    EXPECT_TRUE(utf8::valid(out));
    EXPECT_FALSE(has_markup(out));
    EXPECT_LE(out.size(), input.size() * 4 + 16);
  }
}

// Generated sheets from the pieces that matter: the result is markup-free, valid UTF-8, and
// filtering it again changes nothing.
TEST(Stylesheet, GeneratedSheetsAreSafeAndStable) {
  std::mt19937 rng(11);
  const std::string_view pieces[] = {
      "p", "{", "}", ";", ":", "color", "red", "position", "fixed", "url(", ")", "(", "'", "\"",
      "\\", "/*", "*/", "/", "*", "<", "!", "--", ">", "-", "style", "STYLE", "@media",
      "@import", " ", "\n", "height", "50vh", "<!--", "-->", "a", "1", "px", "#", "\xC3\xA9",
      "\xE2\x80", std::string_view("\0", 1)};
  for (int round = 0; round < 5000; ++round) {
    std::string sheet;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) sheet += pieces[rng() % std::size(pieces)];
    const std::string out = filter_stylesheet(sheet);
    ASSERT_FALSE(has_markup(out)) << sheet << " -> " << out;
    ASSERT_TRUE(utf8::valid(out)) << sheet;
    ASSERT_EQ(filter_stylesheet(out), out) << sheet;
    // Nothing is left for the guard to escape, so a later pass keeps what this one kept.
    ASSERT_FALSE(needs_style_guard(out)) << sheet << " -> " << out;
  }
}

TEST(Tracker, TinyHiddenOrTransparentImages) {
  using Attrs = std::vector<AttributeView>;
  struct Case {
    const char* name;
    Attrs attributes;
    bool tracker;
  };
  const Case cases[] = {
      {"width 1", {{"width", "1"}}, true},
      {"width 2", {{"width", "2"}}, true},
      {"width 2px", {{"width", " 2px "}}, true},
      {"width 0", {{"width", "0"}}, true},
      {"height -3", {{"height", "-3"}}, true},
      {"width 3", {{"width", "3"}}, false},
      {"width 2.5", {{"width", "2.5"}}, false},
      {"width 100%", {{"width", "100%"}}, false},
      {"not a number", {{"width", "small"}}, false},
      {"first width counts", {{"width", "600"}, {"width", "1"}}, false},
      {"display none important", {{"style", "color:red; display: none !important"}}, true},
      {"visibility hidden", {{"style", "visibility:HIDDEN"}}, true},
      {"opacity 0", {{"style", "opacity:0"}}, true},
      {"opacity small", {{"style", "opacity:0.01"}}, false},
      {"max-width 2px", {{"style", "max-width:2px"}}, true},
      {"style width 1PX", {{"style", "width:1PX"}}, true},
      {"ordinary", {{"src", "https://x/a.png"}, {"width", "600"}, {"style", "border:0"}}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_like_tracker(c.attributes), c.tracker);
  }
}

}  // namespace
}  // namespace velmorant::html
