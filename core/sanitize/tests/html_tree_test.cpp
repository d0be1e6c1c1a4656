#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmorant::html::Namespace;
using velmorant::html::Node;
using velmorant::html::inner_html;
using velmorant::html::parse_fragment;

std::string reserialise(std::string_view html) { return inner_html(*parse_fragment(html)); }

struct SerialiseCase {
  const char* name;
  const char* input;
  const char* expected;
};

TEST(HtmlTree, ParseAndSerialiseTable) {
  const SerialiseCase cases[] = {
      {"empty", "", ""},
      {"plain text", "hello", "hello"},
      {"text escapes", "a &amp; b &lt;c&gt; &quot;q&quot; &nbsp;", "a &amp; b &lt;c&gt; \"q\" &nbsp;"},
      {"attribute escapes", "<a title='&amp;\"<>'>x</a>",
       "<a title=\"&amp;&quot;&lt;&gt;\">x</a>"},
      {"first duplicate attribute wins", "<p id=a ID=b class=c id=d>x</p>",
       "<p id=\"a\" class=\"c\">x</p>"},
      {"attribute without value", "<span nowrap>x", "<span nowrap=\"\">x</span>"},
      {"tag and attribute names lowered", "<DIV CLASS=X>y</DIV>", "<div class=\"X\">y</div>"},
      {"void elements have no end tag", "<br><img src=a><hr/><wbr>", "<br><img src=\"a\"><hr><wbr>"},
      {"implied end tags written", "<ul><li>a<li>b</ul><p>c<p>d",
       "<ul><li>a</li><li>b</li></ul><p>c</p><p>d</p>"},
      {"style text stays raw", "<style>a > b { x: '&amp;' }</style>",
       "<style>a > b { x: '&amp;' }</style>"},
      {"script text stays raw", "<script>if (a < b && c) {}</script>",
       "<script>if (a < b && c) {}</script>"},
      {"xmp text stays raw", "<xmp><b>&amp;</xmp>", "<xmp><b>&amp;</xmp>"},
      {"textarea text escaped", "<textarea><b>&amp;</textarea>",
       "<textarea>&lt;b&gt;&amp;</textarea>"},
      {"title text escaped", "<title>a<b</title>", "<title>a&lt;b</title>"},
      {"plaintext swallows the rest", "<plaintext><b>x</b>", "<plaintext><b>x</b>"},
      {"leading newline of pre kept", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"single newline of pre dropped by parser", "<pre>\nx</pre>", "<pre>x</pre>"},
      {"comment kept", "a<!-- note -->b", "a<!-- note -->b"},
      {"bogus comment", "<?php x ?>", "<!--?php x ?-->"},
      {"doctype dropped", "<!DOCTYPE html>x", "x"},
      {"misnested formatting repaired", "<b>1<i>2</b>3</i>", "<b>1<i>2</i></b><i>3</i>"},
      {"table fixed up", "<table><td>x</table>",
       "<table><tbody><tr><td>x</td></tr></tbody></table>"},
      {"svg namespace kept", "<svg viewBox='0 0 1 1'><circle r=1></circle></svg>",
       "<svg viewBox=\"0 0 1 1\"><circle r=\"1\"></circle></svg>"},
      {"odd tag name round-trips", "<XH<optgroup>z", "<xh<optgroup>z</xh<optgroup>"},
      {"control character in a tag name", "<a\x05" "b>x</a\x05" "b>", "<a\x05" "b>x</a\x05" "b>"},
      {"no end tags after plaintext", "<div><plaintext>x</div>y", "<div><plaintext>x</div>y"},
      {"text the parser leaves in a table moves before it", "p<table><t<<ab",
       "pt&lt;&lt;ab<table></table>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reserialise(c.input), c.expected) << c.name;
  }
}

TEST(HtmlTree, NulBytesBecomeReplacementCharactersAndLoseNothing) {
  const std::string input("a\0b<i>\0c</i>", 12);
  EXPECT_EQ(reserialise(input), "a\xEF\xBF\xBD" "b<i>\xEF\xBF\xBD" "c</i>");
  // NULs in a tag name keep it an unknown element, and the text before it stays.
  constexpr char kNamed[] = "m\0\0\0tion>a<math\0\0><mi>z</mi>";
  const std::string named(kNamed, sizeof(kNamed) - 1);
  const auto root = parse_fragment(named);
  ASSERT_EQ(root->child_count(), 2u);
  EXPECT_EQ(root->child(0).data(), "m\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDtion>a");
  EXPECT_EQ(root->child(1).name(), "math\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(root->child(1).ns(), Namespace::Html);
}

TEST(HtmlTree, FragmentRootIsHtmlElementWithTypedChildren) {
  const auto root = parse_fragment("t<!--c--><math><mi>x</mi></math><b id=1>y</b>");
  ASSERT_TRUE(root->is_html("html"));
  ASSERT_EQ(root->child_count(), 4u);
  EXPECT_TRUE(root->child(0).is_text());
  EXPECT_EQ(velmorant::html::text_content(root->child(0)), "t");
  EXPECT_TRUE(root->child(1).is_comment());
  EXPECT_EQ(root->child(1).data(), "c");
  EXPECT_FALSE(velmorant::html::text_content(root->child(1)).has_value());
  EXPECT_EQ(root->child(2).ns(), Namespace::MathMl);
  EXPECT_EQ(root->child(2).child(0).name(), "mi");
  const Node& b = root->child(3);
  EXPECT_TRUE(b.is_html("b"));
  EXPECT_EQ(b.parent(), root.get());
  ASSERT_NE(b.attribute("id"), nullptr);
  EXPECT_EQ(*b.attribute("id"), "1");
}

TEST(HtmlTree, InvalidUtf8IsRepairedBeforeParsing) {
  // A stray continuation byte, a truncated sequence and an overlong "<": none may reach the tree.
  const auto root = parse_fragment("a\x80" "b<p title=\"\xE2\x82\">c\xC0\xBC" "d</p>");
  const std::string out = inner_html(*root);
  EXPECT_TRUE(velmorant::utf8::valid(out));
  EXPECT_TRUE(out.starts_with("a\xEF\xBF\xBD" "b<p title=\"\xEF\xBF\xBD")) << out;
  EXPECT_TRUE(out.ends_with("\">c\xEF\xBF\xBD\xEF\xBF\xBD" "d</p>")) << out;
  ASSERT_EQ(root->child_count(), 2u);
  EXPECT_TRUE(root->child(1).is_html("p"));
}

TEST(HtmlTree, HandBuiltTreeSerialisesSafely) {
  auto root = Node::element("html");
  Node& p = root->append_child(Node::element("p"));
  p.attributes() = {{"title", "a\"b"}, {"", "empty"}, {"on click", "x"}, {"x\"y", "q"},
                    {"title", "second"}, {"a/b", "c"}};
  p.append_child(Node::text("1 < 2 & 3 > 2"));
  root->append_child(Node::comment("--><script>alert(1)</script>"));
  root->append_child(Node::comment(">x"));
  root->append_child(Node::comment("a--!>b"));
  Node& bad = root->append_child(Node::element("a b"));
  bad.append_child(Node::text("kept"));
  const std::string out = inner_html(*root);
  EXPECT_EQ(out,
            "<p title=\"a&quot;b\">1 &lt; 2 &amp; 3 &gt; 2</p>"
            "<!---- ><script>alert(1)</script>-->"
            "<!-- >x-->"
            "<!--a--! >b-->"
            "kept");
  // What we wrote parses back into the nodes we meant.
  const auto again = parse_fragment(out);
  ASSERT_EQ(again->child_count(), 5u);
  EXPECT_TRUE(again->child(1).is_comment());
  EXPECT_TRUE(again->child(2).is_comment());
  EXPECT_TRUE(again->child(3).is_comment());
  EXPECT_TRUE(again->child(4).is_text());
}

TEST(HtmlTree, MutatorsKeepParentLinks) {
  auto root = Node::element("html");
  root->append_child(Node::text("b"));
  Node& first = root->insert_child(0, Node::element("i"));
  EXPECT_EQ(first.parent(), root.get());
  EXPECT_EQ(inner_html(*root), "<i></i>b");
  auto taken = root->remove_child(0);
  EXPECT_EQ(taken->parent(), nullptr);
  EXPECT_EQ(inner_html(*root), "b");
  EXPECT_EQ(root->remove_child(5), nullptr);
  // Text nodes take no children.
  Node& text = root->child(0);
  text.append_child(Node::element("b"));
  EXPECT_EQ(text.child_count(), 0u);
  first.set_attribute("x", "1");
  taken->set_attribute("x", "1");
  taken->set_attribute("x", "2");
  taken->attributes().push_back({"x", "3"});
  EXPECT_EQ(*taken->attribute("x"), "2");
  EXPECT_EQ(taken->remove_attribute("x"), 2u);
  EXPECT_EQ(taken->attribute("x"), nullptr);
  const auto kids = root->take_children();
  EXPECT_EQ(root->child_count(), 0u);
  EXPECT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->parent(), nullptr);
}

TEST(HtmlTree, BoundedSerialiserStopsAtItsLimit) {
  const auto root = parse_fragment("<p>0123456789</p>");
  EXPECT_EQ(velmorant::html::inner_html_bounded(*root, 17), "<p>0123456789</p>");
  EXPECT_EQ(velmorant::html::inner_html_bounded(*root, 16), std::nullopt);
}

TEST(HtmlTree, HandBuiltDeepTreeNeitherRecursesNorOverflows) {
  // 200,000 levels: building, serialising and dropping the tree must not use the call stack.
  constexpr int kDepth = 200'000;
  auto root = Node::element("html");
  Node* at = root.get();
  for (int i = 0; i < kDepth; ++i) at = &at->append_child(Node::element("div"));
  at->append_child(Node::text("bottom"));
  const std::string out = inner_html(*root);
  EXPECT_EQ(out.size(), kDepth * (5u + 6u) + 6u);
  EXPECT_TRUE(out.starts_with("<div><div>"));
  EXPECT_NE(out.find("bottom</div>"), std::string::npos);
}

TEST(HtmlTree, AttributeFloodKeepsFirstOfEachName) {
  // 50,000 attributes, every name twice: the serialiser keeps the first of each, in order.
  std::string html = "<p";
  for (int i = 0; i < 25'000; ++i) html += " a" + std::to_string(i) + "=" + std::to_string(i);
  html += ">x</p>";
  auto root = parse_fragment(html);
  Node& p = root->child(0);
  ASSERT_EQ(p.attributes().size(), 25'000u);
  for (int i = 0; i < 25'000; ++i) p.attributes().push_back({"a" + std::to_string(i), "late"});
  const std::string out = inner_html(*root);
  EXPECT_EQ(out.find("late"), std::string::npos);
  EXPECT_TRUE(out.starts_with("<p a0=\"0\" a1=\"1\""));
  EXPECT_TRUE(out.ends_with(" a24999=\"24999\">x</p>"));
}

TEST(HtmlTree, OutputParsesBackToTheSameTree) {
  const char* inputs[] = {
      "<table><tr><td>a<td>b</table><p>c<b>d<i>e</b>f",
      "<pre>\n\nline</pre><textarea>\nx</textarea><listing>\n\ny</listing>",
      "<a href='x?a=1&b=2'>l&amp;</a><img alt='\"<>'>",
      "<style>p{}</style><title>&lt;/title&gt;</title>",
      "<select><option>a<option>b</select><ruby>r<rt>t</ruby>",
      "x\xC2\xA0y <span title='\xC2\xA0'>z</span>",
      "<table><tr><td>a</td></tr><t",
      "<ul><li><plaintext><li>x</ul>",
  };
  for (const char* input : inputs) {
    const std::string once = reserialise(input);
    EXPECT_EQ(reserialise(once), once) << input;
  }
}

}  // namespace

namespace {

// Trees are made from the storage earlier trees of the thread left behind: what a tree holds must
// never depend on what came before it, whatever sizes the texts, attribute lists and child lists
// had.
TEST(HtmlTree, StorageLeftByDroppedTreesNeverShowsThrough) {
  const std::string long_text(3000, 'x');
  const std::string inputs[] = {
      "<p title=\"" + std::string(200, 'a') + "\" class=c id=i>" + long_text + "<b>bold</b>" + long_text + "</p>",
      "<p>short</p><ul><li>one<li>two<li>three</ul>",
      "<div a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9>" + std::string(40, 'y') + "</div>",
      "<table><tr><td>" + std::string(17, 'z') + "</td></tr></table>",
      "",
  };
  std::vector<std::string> first;
  for (const std::string& in : inputs) first.push_back(reserialise(in));
  // Every order of dropping and making, and trees alive side by side.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Node>> alive;
    for (std::size_t k = 0; k < std::size(inputs); ++k) {
      const std::size_t i = (k * 3 + static_cast<std::size_t>(round)) % std::size(inputs);
      alive.push_back(parse_fragment(inputs[i]));
      EXPECT_EQ(inner_html(*alive.back()), first[i]) << "round " << round << ", input " << i;
      if (k % 2 == 1) alive.erase(alive.begin());
    }
  }
  // A node built by hand after others were dropped starts empty.
  auto element = Node::element("div");
  EXPECT_TRUE(element->attributes().empty());
  EXPECT_EQ(element->child_count(), 0u);
  element->reserve_attributes(3);
  element->reserve_children(5);
  EXPECT_TRUE(element->attributes().empty());
  EXPECT_EQ(element->child_count(), 0u);
}

}  // namespace
