// Inputs built to exhaust the sanitiser: every one must come back bounded, with its text kept
// where the Part keeps text. (How long they take is measured by the benchmarks, not here.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "velmorant/sanitize/depth.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::html {
namespace {

using ::testing::HasSubstr;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Depth of the deepest element of a fragment tree (the root has depth 1).
std::size_t tree_depth(const Node& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Node*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const auto& child : node->children())
      if (child->is_element()) stack.push_back({child.get(), depth + 1});
  }
  return deepest;
}

void expect_bounded(std::string_view input, const SanitizedBody& body) {
  EXPECT_LE(body.html.size(), depth::output_limit(input.size()));
  EXPECT_TRUE(utf8::valid(body.html));
  const std::unique_ptr<Node> reparsed = parse_fragment(body.html);
  EXPECT_LE(tree_depth(*reparsed), depth::kTreeDepthLimit + 1);
}

TEST(SanitizerLimitsTest, TagThresholdAndNestingCount) {
  // 512 nested divs: one start tag is past the open-element limit and is dropped; 511 are not.
  for (int n : {511, 512, 600}) {
    const std::string input = repeat("<div>", n) + "deep text";
    const SanitizedBody body = sanitize_for_display(input, {});
    EXPECT_EQ(body.deep_elements_removed, n > 511 ? static_cast<std::uint32_t>(n - 511) : 0u) << n;
    EXPECT_THAT(body.html, HasSubstr("deep text")) << n;
    expect_bounded(input, body);
  }
}

TEST(SanitizerLimitsTest, HostileShapes) {
  struct Case {
    const char* name;
    std::string input;
    const char* must_keep;
  };
  std::string attributes = "<p";
  for (int i = 0; i < 50'000; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
  attributes += " class=\"kept\">attribute flood</p>";
  std::string invalid;
  std::mt19937 rng(7);
  for (int i = 0; i < 200'000; ++i) invalid.push_back(static_cast<char>(rng() & 0xFF));
  const Case cases[] = {
      {"100,000 nested divs", repeat("<div>", 100'000) + "bottom", "bottom"},
      {"100,000 nested unknown elements", repeat("<x-y>", 100'000) + "bottom", "bottom"},
      {"100,000 nested tables", repeat("<table><tr><td>", 33'000) + "cell", "cell"},
      {"100,000 nested quotes", repeat("<blockquote type=cite>", 100'000) + "old", "old"},
      {"100,000 sibling tags", repeat("<p>x</p>", 100'000), "<p>x</p>"},
      {"100,000 unclosed formatting tags", repeat("<b><i>", 50'000) + "end", "end"},
      {"formatting re-created after every paragraph",
       "<p>" + [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "<b id=" + std::to_string(i) + ">";
         return s;
       }() + "</p>" + repeat("<p>x</p>", 20'000),
       "x"},
      // Unwrapping the button lets every div close the paragraph when the cleaned markup is parsed
      // again, and each div's text re-creates the 32 open formatting elements.
      {"formatting re-created only after cleaning",
       "<p>" + [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "<b class=c" + std::to_string(i) + ">";
         return s;
       }() + "<button>" + repeat("<div>x</div>", 5'000),
       "x"},
      {"50,000 attributes on one element", attributes, "attribute flood"},
      {"megabyte style sheet", "<style>" + repeat("p.c{color:#123456;margin:0 1px}/*c*/", 30'000) + "</style><p>after</p>",
       "after"},
      {"megabyte of one unclosed comment in a style", "<style>/*" + repeat("x", 1'000'000) + "</style><p>after</p>",
       "after"},
      {"megabyte style attribute", "<p style=\"" + repeat("color:red;", 100'000) + "\">styled</p>", "styled"},
      {"random bytes", invalid, ""},
      {"100,000 images", repeat("<img src=\"http://e.test/a.png\">", 100'000), "data-vl-remote"},
      {"100,000 comments", repeat("<!--c-->t", 100'000), "t"},
  };
  for (const Case& c : cases) {
    const SanitizedBody body = sanitize_for_display(c.input, {});
    expect_bounded(c.input, body);
    EXPECT_THAT(body.html, HasSubstr(c.must_keep)) << c.name;
  }
}

// Every link gains a rel attribute, so a body of bare links grows about eightfold; past the
// output bound the body falls back to its text, escaped.
TEST(SanitizerLimitsTest, OutputBeyondTheBoundFallsBackToText) {
  const std::string input = repeat("<a>x", 40'000) + "<p>&lt;end&gt; &amp; more</p>";
  const SanitizedBody body = sanitize_for_display(input, {});
  EXPECT_LE(body.html.size(), depth::output_limit(input.size()));
  EXPECT_EQ(body.html, std::string(40'000, 'x') + "<br>&lt;end&gt; &amp; more");
  EXPECT_EQ(body.cid_refs.size(), 0u);

  // Below the bound the same shape is kept as markup.
  const SanitizedBody small = sanitize_for_display(repeat("<a>x", 100), {});
  EXPECT_THAT(small.html, HasSubstr("<a rel=\"noopener noreferrer\">x</a>"));
}

}  // namespace
}  // namespace velmorant::html
