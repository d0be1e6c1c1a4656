/*
 * Checks how quoted history is found in an HTML body and removed from it. A fragment is parsed,
 * build_index flattens the tree into a table of entries in document order and gathers its lines of
 * text, find_quote_start picks a cut or none, and remove_quoted_history applies the cut to the
 * tree. The index points at nodes of the parsed tree and a cut names an entry number, so the index
 * is built before the removal and used with that same tree.
 */
#include "velmorant/sanitize/quote.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmorant::quote {
namespace {

using html::Node;

struct Outcome {
  std::optional<QuoteCut> cut;
  std::string kept;  // the body after removal, when there is a cut
};

Outcome cut_body(std::string_view html) {
  std::unique_ptr<Node> root = html::parse_fragment(html);
  const QuoteIndex index = build_index(*root);
  Outcome outcome{find_quote_start(index), {}};
  // Without a cut the tree stays untouched and kept stays empty.
  if (outcome.cut) {
    remove_quoted_history(*root, index, *outcome.cut);
    outcome.kept = html::inner_html(*root);
  }
  return outcome;
}

// The table index of the first element with this id or class, for naming expected cuts.
std::uint32_t entry_of(std::string_view html, std::string_view attribute, std::string_view value) {
  // Parsing the same text again gives the same numbering, so an entry found here can be compared
  // with a cut made on another tree. Entry 0 is the root, and 0 is also the answer when nothing
  // matches.
  std::unique_ptr<Node> root = html::parse_fragment(html);
  const QuoteIndex index = build_index(*root);
  for (std::uint32_t i = 0; i < index.node.size(); ++i) {
    const std::string* v = index.node[i]->is_element() ? index.node[i]->attribute(attribute) : nullptr;
    if (v != nullptr && *v == value) return i;
  }
  return 0;
}

TEST(QuoteTest, IndexTableAndLines) {
  std::unique_ptr<Node> root = html::parse_fragment(
      "<div class=\"gmail_quote x\"><p>one<br>two</p><style>p{}</style><pre>a\n\u200b\nb</pre>"
      "<span class=\"moz-cite-prefix\">c<img src=x></span></div>");
  const QuoteIndex index = build_index(*root);
  // html, div, p, "one", br, "two", style, pre, "a\n..\nb", span, "c", img
  ASSERT_EQ(index.node.size(), 12u);
  // The end is one past the last entry of a subtree: the p at 2 owns entries 2 to 5, so its end is
  // 6. The style element has an entry but its content has none.
  EXPECT_EQ(index.end[0], 12u);
  EXPECT_EQ(index.end[1], 12u);
  EXPECT_EQ(index.end[2], 6u);
  EXPECT_EQ(index.marker[1], QuoteMarker::QuoteContainer);
  EXPECT_EQ(index.quote_depth[3], 1u);
  EXPECT_EQ(index.preformatted[8], 1);
  EXPECT_EQ(index.preformatted[3], 0);
  EXPECT_EQ(index.attribution[10], 1);
  EXPECT_EQ(index.parent[10], 9u);
  ASSERT_EQ(index.lines.size(), 5u);
  EXPECT_EQ(index.lines[0].text, "one");
  EXPECT_EQ(index.lines[1].text, "two");
  EXPECT_EQ(index.lines[2].text, "a");
  EXPECT_EQ(index.lines[3].text, "b");
  // The zero-width space takes bytes 2 to 4, between the line feeds at 1 and 5, so b stands at
  // byte 6 of entry 8.
  EXPECT_EQ(index.lines[3].start, QuoteCut::in_text(8, 6));  // the invisible-only line is skipped
  EXPECT_EQ(index.lines[4].text, "c");
  EXPECT_TRUE(index.lines[4].has_image);
}

TEST(QuoteTest, Markers) {
  std::unique_ptr<Node> root = html::parse_fragment(
      "<span id=\"appendonsend\" class=\"gmail_quote\"></span><blockquote type=\"Cite\"></blockquote>"
      "<blockquote></blockquote><p class=\"yahoo_quoted\"></p><p class=\"Gmail_quote\"></p><p id=\"AppendOnSend\"></p>");
  const QuoteIndex index = build_index(*root);
  // Entry 0 is the root. On entry 1 the reply id wins over the quote class. The blockquote type is
  // matched without regard to case, while classes and ids are matched exactly, so Gmail_quote and
  // AppendOnSend mark nothing.
  const QuoteMarker expected[] = {QuoteMarker::None,           QuoteMarker::ReplyContainer, QuoteMarker::QuoteContainer,
                                  QuoteMarker::None,           QuoteMarker::QuoteContainer, QuoteMarker::None,
                                  QuoteMarker::None};
  ASSERT_EQ(index.marker.size(), std::size(expected));
  for (std::size_t i = 0; i < index.marker.size(); ++i) EXPECT_EQ(index.marker[i], expected[i]) << i;
  EXPECT_TRUE(has_class(*index.node[1], {"gmail_quote"}));
  EXPECT_FALSE(has_class(*index.node[5], {"gmail_quote"}));
}

TEST(QuoteTest, GmailReplyIsCutAtTheContainer) {
  const char* html =
      "<div dir=\"ltr\">Sounds good.</div><br><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, 3 Mar "
      "2025 at 10:00, Ann &lt;ann@x.test&gt; wrote:<br></div><blockquote class=\"gmail_quote\">Shall we meet?"
      "</blockquote></div>";
  const Outcome outcome = cut_body(html);
  ASSERT_TRUE(outcome.cut);
  // The outer div comes first in document order, so the expected cut is there and not at the
  // nested blockquote with the same class. The br before it would be left trailing and goes as
  // well.
  EXPECT_EQ(*outcome.cut, QuoteCut::at_node(entry_of(html, "class", "gmail_quote")));
  EXPECT_EQ(outcome.kept, "<div dir=\"ltr\">Sounds good.</div>");
}

TEST(QuoteTest, Cases) {
  struct Case {
    const char* name;
    const char* input;
    std::optional<std::string> kept;  // nullopt: no cut
  };
  // Unquoted text below or between the quotes, a forward, or nothing but punctuation above makes
  // the finder refuse. A cut also takes the attribution just above the quote and trims trailing
  // white space and breaks, but a later style element stays, so its rules still reach the kept
  // text.
  const Case cases[] = {
      {"forward inside a gmail quote", "<p>FYI</p><div class=\"gmail_quote\">---------- Forwarded message ---------<br>"
       "From: Ann &lt;a@x.test&gt;<br>Date: Mon<br>Subject: Plan<br>To: Bob<br><br>Body</div>", std::nullopt},
      {"reply container", "<p>New text</p><div id=\"divRplyFwdMsg\"><b>From:</b> Ann</div><div>old</div>",
       "<p>New text</p>"},
      {"underscore separator joins the header block",
       "<p>Reply here</p><p>________________________________</p><p>From: Ann<br>Sent: Monday<br>To: Bob<br>"
       "Subject: Plan</p><p>old</p>", "<p>Reply here</p>"},
      {"short dash line stays", "<p>Reply here</p><p>---------</p><p>From: Ann<br>Sent: Monday<br>To: Bob<br>"
       "Subject: Plan</p><p>old</p>", "<p>Reply here</p><p>---------</p>"},
      {"interleaved reply", "<p>&gt; question one<br>answer one<br>&gt; question two<br>answer two</p>", std::nullopt},
      {"plain quoted tail", "<p>Yes.<br>&gt; Are you coming?<br>&gt; Thanks</p>", "<p>Yes.</p>"},
      {"nothing but punctuation above", "<p>...</p><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, Ann "
       "wrote:</div><blockquote class=\"gmail_quote\">old</blockquote></div>", std::nullopt},
      {"an image above counts as content", "<p><img src=\"vl-cid:a\"></p><blockquote type=\"cite\">old</blockquote>",
       "<p><img src=\"vl-cid:a\"></p>"},
      {"two-line attribution goes with the quote",
       "<p>Agreed.</p><p>On Monday 3 March 2025 at 10:00, Ann Example &lt;ann@x.test&gt;<br>wrote:</p>"
       "<blockquote class=\"gmail_quote\">old</blockquote>", "<p>Agreed.</p>"},
      {"attribution inside preformatted text",
       "<pre>Fine by me.\n\nOn Mon, Ann wrote:\n&gt; old line\n</pre>", "<pre>Fine by me.</pre>"},
      {"style after the cut survives, text before is trimmed",
       "<p>Kept text  </p><blockquote type=\"cite\">old</blockquote><style>p{color:red}</style>",
       "<p>Kept text</p><style>p{color:red}</style>"},
      {"unquoted text after a gmail quote refuses",
       "<p>Top</p><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, Ann wrote:</div><blockquote "
       "class=\"gmail_quote\">old</blockquote></div><p>More new text below</p>", std::nullopt},
  };
  for (const Case& c : cases) {
    const Outcome outcome = cut_body(c.input);
    EXPECT_EQ(outcome.cut.has_value(), c.kept.has_value()) << c.name;
    if (c.kept && outcome.cut) {
      EXPECT_EQ(outcome.kept, *c.kept) << c.name;
    }
  }
}

TEST(QuoteTest, RestIsQuoted) {
  std::unique_ptr<Node> root =
      html::parse_fragment("<p>new</p><p>&gt; a</p><blockquote type=\"cite\">b</blockquote><p>c</p>");
  const QuoteIndex index = build_index(*root);
  ASSERT_EQ(index.lines.size(), 4u);
  EXPECT_FALSE(rest_is_quoted(index, 0));
  EXPECT_FALSE(rest_is_quoted(index, 1));
  EXPECT_TRUE(rest_is_quoted(index, 4));
  EXPECT_TRUE(rest_is_quoted(index, 9));
}

TEST(QuoteTest, CutOffTheCharacterBoundaryEmptiesTheText) {
  std::unique_ptr<Node> root = html::parse_fragment("<p>caf\u00e9 au lait</p><p>tail</p>");
  const QuoteIndex index = build_index(*root);
  // The accented letter takes bytes 3 and 4, so a cut at 4 would leave half of it. The text is
  // emptied instead, its p goes with it, and the tail lies behind the cut.
  remove_quoted_history(*root, index, QuoteCut::in_text(2, 4));  // inside the two bytes of "é"
  EXPECT_EQ(html::inner_html(*root), "");
}

TEST(QuoteTest, DeepTreeNeedsNoRecursion) {
  std::string html;
  for (int i = 0; i < 500; ++i) html += "<div>";
  html += "new<blockquote type=\"cite\">old</blockquote>";
  std::unique_ptr<Node> root = html::parse_fragment(html);
  const QuoteIndex index = build_index(*root);
  const auto cut = find_quote_start(index);
  ASSERT_TRUE(cut);
  remove_quoted_history(*root, index, *cut);
  std::string expected;
  // The innermost div still holds new, so each of the 500 divs stays although the quote inside is
  // gone.
  for (int i = 0; i < 500; ++i) expected += "<div>";
  expected += "new";
  for (int i = 0; i < 500; ++i) expected += "</div>";
  EXPECT_EQ(html::inner_html(*root), expected);
}

}  // namespace
}  // namespace velmorant::quote
