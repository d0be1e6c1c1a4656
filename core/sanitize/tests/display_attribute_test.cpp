#include "velmorant/sanitize/display_attribute.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmorant/sanitize/cleaner.hpp"

namespace velmorant::html {
namespace {

struct FilterCase {
  const char* name;
  std::string_view element;
  std::string_view attribute;
  std::string_view value;
  std::optional<std::string> expected;
};

TEST(DisplayAttributeTest, FilterRules) {
  const FilterCase cases[] = {
      {"style keeps allowed declarations", "p", "style", "position:absolute;color:red", "color:red"},
      {"style joins with semicolon space", "p", "style", " color: red ;font-weight:bold", "color: red; font-weight:bold"},
      {"style with nothing left goes", "p", "style", "position:fixed", std::nullopt},
      {"cell background moves into custom declaration", "td", "style",
       "color:red; background: url('http://x.test/a.png') no-repeat", "color:red; -vl-background:http://x.test/a.png"},
      {"background-image alone", "th", "style", "background-image:URL(https://x.test/b.png)",
       "-vl-background:https://x.test/b.png"},
      {"background outside cells is not carried", "p", "style", "background:url(http://x.test/a.png)", std::nullopt},
      {"lone quote gives no address", "td", "style", "background:url('http://x.test/a.png)", std::nullopt},
      {"unclosed url gives no address", "td", "style", "background:url(http://x.test/a.png", std::nullopt},
      {"address with a space is refused", "td", "style", "background:url('http://x.test/a b.png')", std::nullopt},
      {"address with a quote inside is refused", "table", "style", "background:url(http://x.test/a\"b)", std::nullopt},
      {"non-http address is refused", "td", "style", "background:url(data:image/png;base64,AAAA)", std::nullopt},
      {"first accepted piece wins", "td", "style",
       "background:url(javascript:x);background:url(http://a.test/1.png);background:url(http://b.test/2.png)",
       "-vl-background:http://a.test/1.png"},
      {"cid source", "img", "src", "cid:logo.1", "vl-cid:logo.1"},
      {"cid scheme lowered, rest kept", "img", "src", "CID:Logo", "vl-cid:Logo"},
      {"vl-cid in any case", "img", "src", "VL-CID:a", "vl-cid:a"},
      {"cid trimmed", "img", "src", "  cid:x \n", "vl-cid:x"},
      {"png data stays untrimmed", "img", "src", " data:image/png;base64,AAAA", " data:image/png;base64,AAAA"},
      {"svg data goes", "img", "src", "data:image/svg+xml,<svg/>", std::nullopt},
      {"remote source stays", "img", "src", "HTTP://x.test/a.png", "HTTP://x.test/a.png"},
      {"other scheme source goes", "img", "src", "ftp://x.test/a.png", std::nullopt},
      {"reply container id trimmed", "div", "id", " divRplyFwdMsg ", "divRplyFwdMsg"},
      {"reply container id is case sensitive", "div", "id", "divrplyfwdmsg", std::nullopt},
      {"other id goes", "div", "id", "main", std::nullopt},
      {"blockquote type cite", "blockquote", "type", "CITE", "cite"},
      {"blockquote other type", "blockquote", "type", "quote", std::nullopt},
      {"javascript link goes", "a", "href", "javascript:alert(1)", std::nullopt},
      {"fragment link goes", "a", "href", "#top", std::nullopt},
      {"relative link goes", "a", "href", "page.html", std::nullopt},
      {"tel link stays", "a", "href", "tel:+1555", "tel:+1555"},
      {"mailto link stays as written", "a", "href", " MAILTO:a@b.test", " MAILTO:a@b.test"},
      {"cite address follows link rule", "blockquote", "cite", "https://x.test/thread", "https://x.test/thread"},
      {"cite with mid scheme goes", "q", "cite", "mid:abc@x.test", std::nullopt},
      {"cite with javascript goes", "del", "cite", "javascript:alert(1)", std::nullopt},
      {"http background on a cell", "td", "background", "http://x.test/bg.png", "http://x.test/bg.png"},
      {"non-http background", "td", "background", "bg.png", std::nullopt},
      {"background on another element", "div", "background", "http://x.test/bg.png", std::nullopt},
      {"other attribute unchanged", "td", "width", " 100% ", " 100% "},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(filter_display_attribute(c.element, c.attribute, c.value), c.expected) << c.name;
  }
}

TEST(DisplayAttributeTest, AddressTests) {
  struct Case {
    std::string_view value;
    bool remote, image_data, http;
  };
  const Case cases[] = {
      {"http://x", true, false, true},
      {"\u00a0\u2003HTTPS://x", true, false, true},
      {"//cdn.test/a.png", true, false, false},
      {"http:x", true, false, false},
      {"", false, false, false},
      {"ftp://x", false, false, false},
      {" DATA:image/JPEG;base64,", false, true, false},
      {"data:image/jpg,", false, true, false},
      {"data:image/webp", false, true, false},
      {"data:image/svg+xml,", false, false, false},
      {"data:text/html,", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_remote_source(c.value), c.remote) << c.value;
    EXPECT_EQ(is_inline_image_data(c.value), c.image_data) << c.value;
    EXPECT_EQ(is_http_url(c.value), c.http) << c.value;
  }
}

TEST(DisplayAttributeTest, UpgradeAndCidScheme) {
  EXPECT_EQ(upgrade_to_https("HTTP://x"), "https://x");
  EXPECT_EQ(upgrade_to_https("  http://x/http:"), "https://x/http:");
  EXPECT_EQ(upgrade_to_https("https://x"), "https://x");
  EXPECT_EQ(upgrade_to_https("\u3000//x"), "//x");
  EXPECT_TRUE(has_cid_scheme("VL-CID:"));
  EXPECT_FALSE(has_cid_scheme("vl-cid:a"));
  EXPECT_FALSE(has_cid_scheme("vl-cid"));
}

TEST(CleanerTest, UrlSchemeAsABrowserReadsIt) {
  struct Case {
    std::string_view url;
    std::optional<std::string> scheme;
  };
  const Case cases[] = {
      {"HTTPS://x", "https"},
      {"  \x01java\tscr\nipt:alert(1)", "javascript"},
      {"vl-cid:a", "vl-cid"},
      {"page.html", std::nullopt},
      {"/a:b", std::nullopt},
      {"1http://x", std::nullopt},
      {":x", std::nullopt},
      {"java script:x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_scheme(c.url), c.scheme) << c.url;
}

}  // namespace
}  // namespace velmorant::html
