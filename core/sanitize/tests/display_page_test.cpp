#include "velmorant/sanitize/display_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmorant::html {
namespace {

std::string body_of(const std::string& page) {
  const std::string open = "<body dir=\"auto\">";
  const std::size_t begin = page.find(open);
  const std::size_t end = page.rfind("</body></html>");
  if (begin == std::string::npos || end == std::string::npos) return "<no body>";
  return page.substr(begin + open.size(), end - begin - open.size());
}

TEST(DisplayPage, WholePageForOrdinaryMail) {
  SanitizedBody body;
  body.html = "<p>Hello</p>";
  const std::string expected =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src vl-cid: "
      "data:; style-src 'unsafe-inline'; font-src 'none'; form-action 'none'; base-uri 'none'\">"
      "<meta http-equiv=\"x-dns-prefetch-control\" content=\"off\">"
      "<meta name=\"color-scheme\" content=\"light dark\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<style>html{background:transparent}body{margin:0;font:14px/22px -apple-system,system-ui,"
      "sans-serif;color:#1D1C1A;overflow-wrap:break-word}body:where(:dir(rtl)){font-size:15px;"
      "line-height:26px}:root[data-scheme=dark]{color-scheme:dark}:root[data-scheme=dark] body{color:#EDEBE7;color-scheme:dark}:root[data-scheme=dark] a{color:#8AB4F8}"
      "</style></head>"
      "<body dir=\"auto\"><p>Hello</p></body></html>";
  EXPECT_EQ(display_document(body, SanitizeOptions{}, false), expected);
}

TEST(DisplayPage, PolicyAndColourSchemeFollowTheFlags) {
  struct Case {
    const char* name;
    bool remote;
    bool light_only;
    std::string_view image_sources;
    std::string_view scheme;
    std::string_view dark_rule;
  };
  const Case cases[] = {
      {"withheld, ordinary", false, false, "img-src vl-cid: data:;", "\"light dark\"",
       ":root[data-scheme=dark]{color-scheme:dark}:root[data-scheme=dark] body{color:#EDEBE7;color-scheme:dark}"
       ":root[data-scheme=dark] a{color:#8AB4F8}</style>"},
      {"allowed, ordinary", true, false, "img-src vl-cid: data: https:;", "\"light dark\"",
       ":root[data-scheme=dark]{color-scheme:dark}:root[data-scheme=dark] body{color:#EDEBE7;color-scheme:dark}"
       ":root[data-scheme=dark] a{color:#8AB4F8}</style>"},
      {"withheld, light only", false, true, "img-src vl-cid: data:;", "\"light\"",
       ":root[data-scheme=dark]{color-scheme:dark}:root[data-scheme=dark] body{padding:12px;box-shadow:inset 0 0 0 100vmax "
       "#FFFFFF;color-scheme:light}</style>"},
      {"allowed, light only", true, true, "img-src vl-cid: data: https:;", "\"light\"",
       ":root[data-scheme=dark]{color-scheme:dark}:root[data-scheme=dark] body{padding:12px;box-shadow:inset 0 0 0 100vmax "
       "#FFFFFF;color-scheme:light}</style>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SanitizedBody body;
    body.html = "<p>x</p>";
    body.light_only = c.light_only;
    const SanitizeOptions options{c.remote};
    const std::string page = display_document(body, options, false);
    EXPECT_NE(page.find(c.image_sources), std::string::npos);
    EXPECT_NE(page.find(std::string("<meta name=\"color-scheme\" content=") + std::string(c.scheme) + ">"),
              std::string::npos);
    EXPECT_NE(page.find(c.dark_rule), std::string::npos);
    EXPECT_EQ(page.find("http:"), std::string::npos);
    // The flag given to the builder wins over the body's own.
    EXPECT_EQ(build_display_page(body, !c.light_only, options, false).find(c.dark_rule),
              std::string::npos);
  }
  EXPECT_EQ(content_security_policy(SanitizeOptions{true}),
            "default-src 'none'; img-src vl-cid: data: https:; style-src 'unsafe-inline'; "
            "font-src 'none'; form-action 'none'; base-uri 'none'");
  EXPECT_EQ(content_security_policy(SanitizeOptions{false}),
            "default-src 'none'; img-src vl-cid: data:; style-src 'unsafe-inline'; "
            "font-src 'none'; form-action 'none'; base-uri 'none'");
}

TEST(DisplayPage, EmptyBodyGivesAnEmptyBodyElement) {
  const std::string page = display_document(SanitizedBody{}, SanitizeOptions{}, true);
  EXPECT_NE(page.find("<body dir=\"auto\"></body></html>"), std::string::npos);
}

TEST(DisplayPage, HidesQuotedHistoryOnlyWhenAskedAndPresent) {
  const std::string mail =
      "<p>Sounds good, see you then.</p>"
      "<div id=\"divRplyFwdMsg\"><p>From: Sam</p></div><p>Earlier message text</p>";
  const SanitizeOptions options{};
  const SanitizedBody body = sanitize_for_display(mail, options);
  ASSERT_TRUE(body.has_quoted);

  const std::string shown = body_of(display_document(body, options, false));
  EXPECT_EQ(shown, body.html);

  const std::string hidden = body_of(display_document(body, options, true));
  EXPECT_NE(hidden.find("Sounds good"), std::string::npos);
  EXPECT_EQ(hidden.find("Earlier message text"), std::string::npos);

  // A body not marked as quoted is shown whole, asked or not.
  SanitizedBody unmarked = body;
  unmarked.has_quoted = false;
  EXPECT_EQ(body_of(display_document(unmarked, options, true)), body.html);

  // Marked as quoted, but nothing in its HTML is quoted history: shown whole.
  SanitizedBody plain;
  plain.html = "<p>Just one message.</p>";
  plain.has_quoted = true;
  EXPECT_EQ(body_of(display_document(plain, options, true)), plain.html);
}

// The part of the body that stays is sanitised again, with the reader's image choice.
TEST(DisplayPage, RemainderIsSanitisedAgainWithTheOptions) {
  const std::string mail =
      "<p>Photo: <img src=\"http://img.example.com/a.png\" width=\"300\"></p>"
      "<div id=\"divRplyFwdMsg\"><p>From: Sam</p></div><p>Older</p>";
  const SanitizeOptions allow{true};
  const SanitizedBody body = sanitize_for_display(mail, allow);
  ASSERT_TRUE(body.has_quoted);
  const std::string hidden = body_of(display_document(body, allow, true));
  EXPECT_NE(hidden.find("https://img.example.com/a.png"), std::string::npos);
  EXPECT_EQ(hidden.find("Older"), std::string::npos);
}

}  // namespace
}  // namespace velmorant::html
