// The display sanitiser's quick paths held to the general way of computing the same thing, over
// every body the tests can find (generated soup, the benchmark corpus, the kept fuzz inputs, the
// html5lib inputs) and over a table of texts built around their edges.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus_inputs.hpp"
#include "html_parse.hpp"
#include "read_back.hpp"
#include "serialised_bound.hpp"
#include "velmorant/sanitize/cleaner.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/quote.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::html {
namespace {

// The lines of both indexes, field by field; empty when they agree.
std::string line_difference(const quote::QuoteIndex& quick, const quote::QuoteIndex& general) {
  if (quick.lines.size() != general.lines.size()) {
    return "line count " + std::to_string(quick.lines.size()) + " vs " + std::to_string(general.lines.size());
  }
  for (std::size_t l = 0; l < quick.lines.size(); ++l) {
    const quote::QuoteLine& a = quick.lines[l];
    const quote::QuoteLine& b = general.lines[l];
    if (!(a.start == b.start) || a.text != b.text || a.has_image != b.has_image) {
      return "line " + std::to_string(l) + ": \"" + a.text + "\" vs \"" + b.text + "\"";
    }
  }
  return {};
}

void expect_same_lines(const Node& root, std::string_view input) {
  const quote::QuoteIndex quick = quote::build_index(root);
  const quote::QuoteIndex general = quote::detail::build_index(root, /*general=*/true);
  EXPECT_EQ(line_difference(quick, general), "") << "input: " << input;
  EXPECT_EQ(quote::find_quote_start(quick), quote::find_quote_start(general)) << "input: " << input;
}

// Quote lines are gathered eight ASCII bytes at a time where they collapse to themselves, and a
// segment's blankness is settled at its first character that is not white space.
TEST(SanitizerFastPathsTest, QuoteLinesMatchTheGeneralGathering) {
  for (const std::string& input : test_support::all_inputs()) {
    // The parsed tree keeps every text as written; the cleaned one is what the sanitiser indexes.
    expect_same_lines(*parse_fragment(input), input);
    expect_same_lines(*clean_fragment(input, detail::display_cleaner()), input);
  }
}

// What the sanitiser's resource checks do to a node's children, in miniature: some images go, some
// blocks gain a quote container's class, some texts inside a block change.
void change_children(Node& node) {
  std::vector<std::unique_ptr<Node>> children = node.take_children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    Node& child = *children[i];
    if (child.is_html("img") && i % 2 == 0) continue;
    if (child.is_html("div") && i % 3 == 0) child.set_attribute("class", "gmail_quote");
    if (child.is_html("span") && i % 2 == 1) child.set_attribute("style", "white-space: pre");
    node.append_child(std::move(children[i]));
  }
}

// The same changes over the whole tree first (style elements' content left alone, as the index's
// walk leaves it).
void change_tree(Node& root) {
  std::vector<Node*> stack{&root};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (node->child_count() == 0 || node->is_html("style")) continue;
    change_children(*node);
    for (const auto& child : node->children()) stack.push_back(child.get());
  }
}

// The index built while the caller changes each node's children, just before the walk reads them,
// is the index of the tree changed beforehand: the sanitiser checks resources in the index's walk.
TEST(SanitizerFastPathsTest, IndexWhileChangingMatchesTheIndexOfTheChangedTree) {
  std::size_t changed = 0;
  for (const std::string& input : test_support::all_inputs()) {
    std::unique_ptr<Node> before = clean_fragment(input, detail::display_cleaner());
    std::unique_ptr<Node> during = clean_fragment(input, detail::display_cleaner());
    const std::string original = inner_html(*before);
    change_tree(*before);
    const quote::QuoteIndex expected = quote::build_index(*before);
    quote::QuoteIndex index;
    quote::detail::build_index_into(*during, index, /*general=*/false, [](Node& node) { change_children(node); });
    ASSERT_EQ(inner_html(*during), inner_html(*before)) << "input: " << input;
    changed += inner_html(*during) != original ? 1 : 0;
    EXPECT_EQ(index.node.size(), expected.node.size()) << "input: " << input;
    EXPECT_EQ(index.end, expected.end) << "input: " << input;
    EXPECT_EQ(index.quote_depth, expected.quote_depth) << "input: " << input;
    EXPECT_EQ(index.preformatted, expected.preformatted) << "input: " << input;
    EXPECT_EQ(line_difference(index, expected), "") << "input: " << input;
    EXPECT_EQ(quote::find_quote_start(index), quote::find_quote_start(expected)) << "input: " << input;
  }
  EXPECT_GT(changed, 100U);  // the changes reach many trees
}

TEST(SanitizerFastPathsTest, QuoteLinesAroundTheEightByteSteps) {
  // Spaces, runs of white space, controls and other bytes at each position of an eight-byte step,
  // at the start and end of a text and of a line.
  const std::vector<std::string> units = {" ", "  ", "\t", "\n", "\r\n", "\f", "\v", "\x01", "\x7f", "\xc2\xa0",
                                          "\xe2\x80\x8b", "\xe3\x80\x80", "\xff", "a", "ab", "abcdefg", "abcdefgh"};
  std::vector<std::string> texts;
  for (const std::string& a : units) {
    for (const std::string& b : units) {
      for (std::size_t pad = 0; pad < 9; ++pad) {
        const std::string word = std::string("wordwordword").substr(0, pad);
        texts.push_back(word + a + "x" + b + word);
        texts.push_back(a + word + b);
        texts.push_back("On Mon, " + word + a + "Ann wrote:" + b + "> quoted" + a);
      }
    }
  }
  for (const std::string& text : texts) {
    for (const std::string& html : {text, "<p>" + text + "</p><pre>" + text + "</pre>" + text + "<br>" + text,
                                    "<div>" + text + "<b>" + text + "</b>" + text + "</div>"}) {
      std::unique_ptr<Node> root = Node::element("html");
      root->append_child(Node::text(html));
      expect_same_lines(*root, html);
      expect_same_lines(*parse_fragment(html), html);
    }
  }
}

// Escaping byte by byte, as the serialiser's rules say: "&", U+00A0, "<" and ">" always, '"' in
// attribute values.
std::string escaped_byte_by_byte(std::string_view text, bool attribute) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"' && attribute) out += "&quot;";
    else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The serialiser gives nothing for an output that is not UTF-8.
std::string as_written(std::string html) { return utf8::valid(html) ? html : std::string(); }

// The serialiser passes sixteen bytes at a time (eight without SSE2) where none needs escaping:
// each special byte is tried at every place of two such steps.
TEST(SanitizerFastPathsTest, EscapingMatchesByteByByte) {
  const std::vector<std::string> specials = {"&", "<", ">", "\"", "\xC2\xA0", "\xC2\xA9", "\xC2", "'", "=", "x"};
  for (const std::string& special : specials) {
    for (std::size_t before = 0; before < 34; ++before) {
      for (std::size_t after = 0; after < 18; ++after) {
        const std::string text = std::string(before, 'a') + special + std::string(after, 'b') + special;
        auto root = Node::element("html");
        root->append_child(Node::text(text));
        EXPECT_EQ(inner_html(*root), as_written(escaped_byte_by_byte(text, false))) << text;
        auto element = Node::element("p");
        element->set_attribute("title", text);
        EXPECT_EQ(outer_html(*element), as_written("<p title=\"" + escaped_byte_by_byte(text, true) + "\"></p>")) << text;
      }
    }
  }
  // Every body we have, written out and escaped through the same rules.
  for (const std::string& input : test_support::all_inputs()) {
    const std::unique_ptr<Node> root = clean_fragment(input, detail::display_cleaner());
    std::vector<const Node*> stack{root.get()};
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (node->is_text() && node->parent() != nullptr && !node->parent()->is_html("style")) {
        ASSERT_EQ(outer_html(*node), as_written(escaped_byte_by_byte(node->data(), false))) << "input: " << input;
      }
      for (const Attribute& a : node->attributes()) {
        auto element = Node::element("p");
        element->set_attribute("title", a.value);
        ASSERT_EQ(outer_html(*element), as_written("<p title=\"" + escaped_byte_by_byte(a.value, true) + "\"></p>"))
            << "input: " << input;
      }
      for (const auto& child : node->children()) stack.push_back(child.get());
    }
  }
}

// The size bound is added up while the cleaned tree is made; a walk of the finished tree must
// give the same bound (merged and fostered text, filtered attributes, kept comments included).
TEST(SanitizerFastPathsTest, BoundWhileCopyingMatchesTheWalk) {
  CleanerConfig keep_comments = detail::display_cleaner();
  keep_comments.strip_comments = false;
  for (const CleanerConfig* config : {&detail::display_cleaner(), static_cast<const CleanerConfig*>(&keep_comments)}) {
    std::size_t settled = 0;
    for (const std::string& input : test_support::all_inputs()) {
      std::optional<SerialisedBound> copied;
      const std::unique_ptr<Node> root = detail::clean_fragment(input, *config, copied);
      if (!copied) continue;
      ++settled;
      const SerialisedBound walked = serialised_bound(*root);
      ASSERT_EQ(copied->at_most, walked.at_most) << "input: " << input;
      ASSERT_EQ(copied->writes_something, walked.writes_something) << "input: " << input;
      ASSERT_EQ(copied->valid_utf8, walked.valid_utf8) << "input: " << input;
    }
    // The parser's input is made UTF-8 first, so every piece is and every bound is settled.
    EXPECT_EQ(settled, test_support::all_inputs().size());
  }
}

// Pieces that are each not UTF-8 can make UTF-8 together: the counter then says not valid, and
// the sanitiser recounts with a walk rather than take that answer.
TEST(SanitizerFastPathsTest, BoundCounterOfPiecesErrsTowardsInvalid) {
  struct Case {
    std::vector<std::string> pieces;
    bool valid;
  };
  const Case cases[] = {{{"caf\xC3", "\xA9"}, false}, {{"caf\xC3\xA9", ""}, true}, {{"\xE2\x82", "\xAC"}, false},
                        {{"ab", "cd"}, true}};
  for (const Case& c : cases) {
    detail::BoundCounter counter;
    std::string whole;
    for (const std::string& piece : c.pieces) {
      counter.text(piece);
      whole += piece;
    }
    EXPECT_EQ(counter.result().valid_utf8, c.valid) << whole;
    EXPECT_EQ(counter.result().at_most, whole.size() * detail::BoundCounter::kTextGrowth) << whole;
    auto root = Node::element("html");
    root->append_child(Node::text(whole));
    EXPECT_TRUE(serialised_bound(*root).valid_utf8) << whole;
  }
}

}  // namespace
}  // namespace velmorant::html
