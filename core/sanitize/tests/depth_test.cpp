#include "velmorant/sanitize/depth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "depth_tokenizer.hpp"
#include "velmorant/sanitize/html_tree.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace {

using velmorant::depth::limit_nesting;
using velmorant::html::Node;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Shape {
  std::size_t max_depth = 0;  // of elements; the fragment root is depth 1
  std::size_t elements = 0;   // below the root
  std::string text;           // every text node, in document order
};

Shape shape_of(const Node& root) {
  Shape s;
  std::vector<std::pair<const Node*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (n->is_text()) {
      s.text += n->data();
      continue;
    }
    if (!n->is_element()) continue;
    if (n != &root) ++s.elements;
    s.max_depth = std::max(s.max_depth, d);
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) {
      stack.emplace_back(it->get(), d + 1);
    }
  }
  return s;
}

Shape parsed_shape(const std::string& html) { return shape_of(*velmorant::html::parse_fragment(html)); }

// The innermost element along the chain of last element children.
const Node& innermost(const Node& root) {
  const Node* n = &root;
  while (true) {
    const Node* next = nullptr;
    for (const auto& c : n->children()) {
      if (c->is_element()) next = c.get();
    }
    if (next == nullptr) return *n;
    n = next;
  }
}

TEST(NestingLimit, DeepDivsKeepTheFirst511AndTheText) {
  const auto r = limit_nesting(repeat("<div>", 600) + "bottom");
  EXPECT_EQ(r.count, 89u);
  const auto root = velmorant::html::parse_fragment(r.html);
  const Shape s = shape_of(*root);
  EXPECT_EQ(s.elements, 511u);
  EXPECT_EQ(s.max_depth, 512u);
  const Node& deepest = innermost(*root);
  EXPECT_TRUE(deepest.is_html("div"));
  ASSERT_EQ(deepest.child_count(), 1u);
  EXPECT_EQ(deepest.child(0).data(), "bottom");
}

TEST(NestingLimit, DroppedStartTagsTakeTheirEndTagsWithThem) {
  std::string html = repeat("<span>", 600);
  std::string words;
  for (int i = 0; i < 600; ++i) {
    html += "</span>w" + std::to_string(i) + " ";
    words += "w" + std::to_string(i) + " ";
  }
  const auto r = limit_nesting(html);
  EXPECT_EQ(r.count, 89u);
  const auto root = velmorant::html::parse_fragment(r.html);
  const Shape s = shape_of(*root);
  EXPECT_EQ(s.elements, 511u);
  EXPECT_EQ(s.text, words);
  // The words whose end tags were dropped stay inside the innermost kept span.
  std::string inner;
  for (const auto& c : innermost(*root).children()) inner += c->data();
  EXPECT_TRUE(inner.starts_with("w0 w1 ")) << inner.substr(0, 40);
  EXPECT_TRUE(inner.ends_with("w88 ")) << inner;
}

struct Unchanged {
  const char* name;
  std::string html;
};

TEST(NestingLimit, ImpliedEndTagsKeepFlatInputUnchanged) {
  const Unchanged cases[] = {
      {"unclosed paragraphs", repeat("<p>x", 20'000)},
      {"unclosed list items", "<ul>" + repeat("<li>x", 20'000)},
      {"definition terms", "<dl>" + repeat("<dt>a<dd>b", 10'000)},
      {"cells and rows", "<table>" + repeat("<tr>" + repeat("<td>x", 5), 5'000) + "</table>"},
      {"row groups", "<table>" + repeat("<tbody><tr><td>x", 2'000) + "</table>"},
      {"options", "<select>" + repeat("<optgroup><option>a<option>b", 3'000) + "</select>"},
      {"void elements", repeat("<br><img src=x><hr><wbr>", 10'000)},
      {"self-closing svg", repeat("<svg/>", 10'000) + "<svg>" + repeat("<path/>", 10'000)},
      {"closed formatting", repeat("<b>x</b><i>y</i><a href=z>l</a>", 10'000)},
      {"unclosed links", repeat("<a href=x>l", 10'000)},
      {"repeated identical font", repeat("<p><font face=A>x</p>", 10'000)},
      {"tags inside raw text", "<style>" + repeat("<div>", 1'000) + "</style>" +
                                   "<textarea>" + repeat("<b>", 1'000) + "</textarea>"},
      {"tags inside comments", "<!--" + repeat("<div>", 1'000) + "-->"},
      {"tables closed without their cells", repeat("<table><tr><td>x</table>", 5'000)},
      {"list items around inline content", "<ul>" + repeat("<li><span>x", 5'000) + "</ul>"},
      {"formatting closed around inline content", repeat("<b><span>x</b>", 5'000)},
  };
  for (const auto& c : cases) {
    const auto r = limit_nesting(c.html);
    EXPECT_EQ(r.count, 0u) << c.name;
    EXPECT_EQ(r.html, c.html) << c.name;
  }
}

TEST(NestingLimit, CellsOfNestedTablesStack) {
  // A td inside a table inside a cell does not close the outer cell: 200 levels of four open
  // elements each (table, the implied tbody, tr, td) pass the limit. The filter's model must
  // agree with the tree closely enough that no flattening is needed afterwards.
  const std::string html = repeat("<table><tr><td>", 200) + "x";
  velmorant::depth::NestingFilter filter(velmorant::depth::FilterMode::CountOnly);
  velmorant::depth::run_tokenizer(html, filter);
  const auto r = limit_nesting(html);
  EXPECT_GT(r.count, 0u);
  EXPECT_EQ(r.count, filter.dropped_total());
  const Shape s = parsed_shape(r.html);
  EXPECT_GE(s.max_depth, 500u);
  EXPECT_LE(s.max_depth, 512u);
  EXPECT_EQ(s.text, "x");
}

TEST(NestingLimit, RawTextBeyondTheLimitStillSwallowsItsMarkup) {
  const auto r = limit_nesting(repeat("<div>", 600) + "<textarea><div>t</div></textarea>" +
                               "<script><p>s</p></script>");
  EXPECT_EQ(r.count, 89u);
  const auto root = velmorant::html::parse_fragment(r.html);
  const Node& deepest = innermost(*root);
  ASSERT_TRUE(deepest.is_html("script"));
  EXPECT_EQ(deepest.child(0).data(), "<p>s</p>");
  const Node& parent = *deepest.parent();
  ASSERT_GE(parent.child_count(), 2u);
  EXPECT_TRUE(parent.child(0).is_html("textarea"));
  EXPECT_EQ(parent.child(0).child(0).data(), "<div>t</div>");
}

TEST(NestingLimit, HtmlTagsInsideSvgNestAsOurParserBuildsThem) {
  // Our parser keeps "<p>" inside svg content as a foreign element, so paragraphs there nest
  // instead of closing each other, and the filter counts them that way.
  const auto r = limit_nesting("<svg>" + repeat("<p>x", 600));
  EXPECT_EQ(r.count, 90u);
  EXPECT_LE(parsed_shape(r.html).max_depth, 512u);
  EXPECT_EQ(parsed_shape(r.html).text, repeat("x", 600));
}

TEST(NestingLimit, HostileShapesStayBounded) {
  struct Case {
    const char* name;
    std::string html;
    std::size_t text_bytes;  // text that must survive
  };
  std::string formatting_bomb = "<p>";
  for (int i = 0; i < 500; ++i) formatting_bomb += "<b id=" + std::to_string(i) + ">";
  formatting_bomb += "</p>" + repeat("<p>x</p>", 20'000);
  std::string colour_bomb;
  for (int i = 0; i < 5'000; ++i) colour_bomb += "<p><font color=#" + std::to_string(i) + ">x</p>";
  const Case cases[] = {
      {"100,000 nested divs", repeat("<div>", 100'000) + "x", 1},
      {"100,000 nested spans closed", repeat("<span>", 100'000) + repeat("</span>x", 100'000),
       100'000},
      {"100,000 nested bold", repeat("<b>", 100'000) + "x", 1},
      {"100,000 nested tables", repeat("<table><tr><td>", 33'000) + "x", 1},
      {"500 formatting elements reopened 20,000 times", formatting_bomb, 20'000},
      {"5,000 distinct unclosed fonts", colour_bomb, 5'000},
      {"100,000 nested unknown elements", repeat("<x-a>", 100'000) + "x", 1},
      {"100,000 nested svg elements", "<svg>" + repeat("<g>", 100'000) + "x", 1},
      {"100,000 nested noscript", repeat("<noscript>", 100'000) + "x", 1},
      {"100,000 nested style inside svg", "<svg>" + repeat("<style>", 100'000) + "x", 1},
  };
  for (const auto& c : cases) {
    const auto r = limit_nesting(c.html);
    EXPECT_GT(r.count, 0u) << c.name;
    EXPECT_FALSE(velmorant::depth::output_overflows(c.html.size(), r.html.size()))
        << c.name << ": " << r.html.size() << " bytes from " << c.html.size();
    const Shape s = parsed_shape(r.html);
    EXPECT_LE(s.max_depth, 513u) << c.name;
    EXPECT_EQ(s.text.size(), c.text_bytes) << c.name;
  }
}

TEST(NestingLimit, ShapesWhereTheTreeBuilderDoesNotCloseAreCountedDeep) {
  // Each unit nests one level deeper in the tree than it seems to: the tree builder ignores the
  // cell outside a table, stops its search for an open li at the section, keeps the block open
  // when it adopts the formatting element, and ignores an end tag with a block or a cell inside.
  const std::pair<const char*, const char*> units[] = {
      {"cell outside a table", "<r><td>"},
      {"li inside a section", "<li><section>"},
      {"dd inside an article", "<dd><article>"},
      {"bold around a block", "<b><div></b>"},
      {"link around a block", "<a><div>"},
      {"unknown element around a block", "<x><div></x>"},
      {"div around a cell", "<div><table><tr><td></div>"},
  };
  for (const auto& [name, unit] : units) {
    const auto r = limit_nesting(repeat(unit, 20'000) + "end");
    EXPECT_GT(r.count, 0u) << name;
    const Shape s = parsed_shape(r.html);
    EXPECT_LE(s.max_depth, 513u) << name;
    EXPECT_TRUE(s.text.ends_with("end")) << name;
  }
}

TEST(NestingLimit, FormattingElementsAreCappedAndBudgeted) {
  std::string html = "<p>";
  for (int i = 0; i < 500; ++i) html += "<b id=" + std::to_string(i) + ">";
  html += "</p>" + repeat("<p>x</p>", 20'000);
  const auto r = limit_nesting(html);
  // Past the cap every further b is dropped.
  EXPECT_GE(r.count, 500u - velmorant::depth::kFormattingLimit);
  const Shape s = parsed_shape(r.html);
  const std::size_t budget =
      velmorant::depth::kReconstructFloor + html.size() / velmorant::depth::kReconstructBytes;
  // Elements: the kept b's, the paragraphs and at most the budget of re-created b's.
  EXPECT_LE(s.elements, velmorant::depth::kFormattingLimit + 20'001 + budget + 2);
  EXPECT_EQ(s.text, repeat("x", 20'000));
}

TEST(NestingLimit, TagCountIsBounded) {
  const auto r = limit_nesting(repeat("<span>x</span>", 150'000));
  EXPECT_EQ(r.count, 150'000u - velmorant::depth::kStartTagLimit);
  const Shape s = parsed_shape(r.html);
  EXPECT_EQ(s.elements, velmorant::depth::kStartTagLimit);
  EXPECT_EQ(s.text.size(), 150'000u);
}

TEST(NestingLimit, AttributeFloodIsCutToTheLimit) {
  std::string html = "<p";
  for (int i = 0; i < 50'000; ++i) html += " a" + std::to_string(i) + "=\"v\"";
  html += ">x</p><br";
  for (int i = 0; i < 300; ++i) html += " b" + std::to_string(i);
  html += "/>";
  const auto r = limit_nesting(html);
  EXPECT_EQ(r.count, 0u);
  const auto root = velmorant::html::parse_fragment(r.html);
  ASSERT_EQ(root->child_count(), 2u);
  const Node& p = root->child(0);
  ASSERT_EQ(p.attributes().size(), velmorant::depth::kAttributeLimit);
  EXPECT_EQ(p.attributes().back().name, "a255");
  EXPECT_EQ(p.child(0).data(), "x");
  EXPECT_TRUE(root->child(1).is_html("br"));
  EXPECT_EQ(root->child(1).attributes().size(), velmorant::depth::kAttributeLimit);
}

TEST(NestingLimit, InvalidUtf8AndTruncatedMarkupAreSafe) {
  const std::string cases[] = {
      repeat("<div>", 1'000) + "\xFF\xFE<b \xC0=\x80>\xE2\x82",
      repeat("<div>", 1'000) + "<p title=\"never closed",
      repeat("<div>", 1'000) + "<!-- never closed",
      repeat("<div>", 1'000) + "</",
      repeat("<div>", 1'000) + "<",
      "\xEF\xBB\xBF" + repeat("<div>", 1'000),
  };
  for (const auto& c : cases) {
    const auto r = limit_nesting(c);
    EXPECT_TRUE(velmorant::utf8::valid(r.html));
    EXPECT_LE(parsed_shape(r.html).max_depth, 512u);
  }
}

TEST(NestingLimit, TagLikeTextIsCountedConservatively) {
  // CDATA is read as a bogus comment and script text ends at the first "</script": neither may
  // hide tags from the count.
  EXPECT_GT(limit_nesting("<svg><![CDATA[>" + repeat("<div>", 600) + "]]>").count, 0u);
  EXPECT_GT(limit_nesting("<script><!--<script></script>" + repeat("<div>", 600)).count, 0u);
}

// The tokenizer finds "<", ">" and the closing quote of an attribute value sixteen bytes at a
// time: each of them at every place around two steps, with the other quote, a ">" and a "<"
// inside the value, gives the tokens the bytes spell.
TEST(NestingLimit, TokenizerFindsEveryByteAroundItsSteps) {
  using velmorant::depth::Token;
  using velmorant::depth::TokenizerState;
  using velmorant::depth::TokenKind;
  struct Seen {
    TokenKind kind;
    std::string source;
    std::vector<std::size_t> ends;
  };
  for (const char quote : {'"', '\''}) {
    const char other = quote == '"' ? '\'' : '"';
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t inside = 0; inside <= 40; ++inside) {
        std::string value = repeat("v", inside);
        if (inside >= 3) {
          value[inside / 3] = other;
          value[inside / 2] = '>';
          value[inside - 1] = '<';
        }
        const std::string text(before, 'x');
        const std::string tag = std::string("<b title=") + quote + value + quote + " lang=en>";
        const std::string comment = "<!" + repeat("c", inside) + ">";
        const std::string html = text + tag + "z" + comment + text;
        std::vector<Seen> seen;
        velmorant::depth::detail::tokenize(
            html,
            [&](const Token& t) {
              seen.push_back({t.kind, std::string(t.source), {t.attribute_ends.begin(), t.attribute_ends.end()}});
              return TokenizerState::Data;
            },
            TokenizerState::Data, {});
        std::vector<Seen> want;
        if (before > 0) want.push_back({TokenKind::Text, text, {}});
        want.push_back({TokenKind::StartTag, tag, {value.size() + 11, tag.size() - 1}});
        want.push_back({TokenKind::Text, "z", {}});
        want.push_back({TokenKind::Comment, comment, {}});
        if (before > 0) want.push_back({TokenKind::Text, text, {}});
        want.push_back({TokenKind::EndOfFile, "", {}});
        ASSERT_EQ(seen.size(), want.size()) << html;
        for (std::size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ(seen[i].kind, want[i].kind) << html << " token " << i;
          EXPECT_EQ(seen[i].source, want[i].source) << html << " token " << i;
          EXPECT_EQ(seen[i].ends, want[i].ends) << html << " token " << i;
        }
      }
    }
    // A value whose quote never closes runs to the end of the input, which is then text.
    for (std::size_t inside = 0; inside <= 40; ++inside) {
      const std::string html = std::string("<b title=") + quote + repeat("v", inside);
      std::vector<TokenKind> kinds;
      velmorant::depth::detail::tokenize(
          html,
          [&](const Token& t) {
            kinds.push_back(t.kind);
            if (t.kind == TokenKind::Text) {
              EXPECT_EQ(t.source, html);
            }
            return TokenizerState::Data;
          },
          TokenizerState::Data, {});
      EXPECT_EQ(kinds, (std::vector<TokenKind>{TokenKind::Text, TokenKind::EndOfFile})) << html;
    }
  }
}

// Formatting elements of one name count as the same where their tags are written the same (the
// tree builder keeps at most three of them between two markers): a fourth alike takes the place
// of the first, tags written apart do not.
TEST(NestingLimit, FormattingElementsAlikeAreCountedByTheirTags) {
  using velmorant::depth::kFormattingLimit;
  // Four short of the limit in distinct tags and three alike keep fewer than the limit active...
  std::string distinct;
  for (std::size_t i = 0; i + 4 < kFormattingLimit; ++i) distinct += "<b id=" + std::to_string(i) + ">";
  EXPECT_EQ(limit_nesting(distinct + repeat("<b>", 3) + "x").count, 0u);
  // ...and so do any number alike beyond them, each new one replacing the earliest alike...
  EXPECT_EQ(limit_nesting(distinct + repeat("<b>", 40) + "x").count, 0u);
  // ...but not as many written apart.
  EXPECT_GT(limit_nesting(distinct + "<b>" + "<b >" + "<b title>" + "<b lang>" + "<b dir>" + "x").count, 0u);
  // ...while tags written apart each count.
  std::string apart;
  for (std::size_t i = 0; i < kFormattingLimit + 1; ++i) apart += "<b class=" + std::to_string(i) + ">";
  EXPECT_EQ(limit_nesting(apart + "x").count, 1u);
}

TEST(FlattenDeep, KeepsTextOfElementsBelowTheLimit) {
  auto build = [](std::size_t depth) {
    auto root = Node::element("html");
    Node* at = root.get();
    for (std::size_t d = 2; d <= depth; ++d) at = &at->append_child(Node::element("div"));
    return std::pair{std::move(root), at};
  };
  {
    auto [root, at] = build(512);
    at->append_child(Node::text("t"));
    EXPECT_EQ(velmorant::depth::flatten_deep(*root), 0u);
    EXPECT_EQ(shape_of(*root).max_depth, 512u);
  }
  {
    auto [root, at] = build(513);
    Node& b = at->append_child(Node::element("b"));
    b.append_child(Node::text("one "));
    Node& i = b.append_child(Node::element("i"));
    i.append_child(Node::text("two "));
    i.append_child(Node::comment("c"));
    at->append_child(Node::text("three"));
    EXPECT_EQ(velmorant::depth::flatten_deep(*root), 2u);
    ASSERT_EQ(at->child_count(), 4u);
    EXPECT_EQ(at->child(0).data(), "one ");
    EXPECT_EQ(at->child(1).data(), "two ");
    EXPECT_TRUE(at->child(2).is_comment());
    EXPECT_EQ(at->child(3).data(), "three");
    EXPECT_EQ(shape_of(*root).max_depth, 513u);
  }
}

TEST(FlattenDeep, HandlesAHundredThousandLevels) {
  auto root = Node::element("html");
  Node* at = root.get();
  for (int d = 0; d < 100'000; ++d) {
    at = &at->append_child(Node::element("span"));
    at->append_child(Node::text("."));
  }
  EXPECT_EQ(velmorant::depth::flatten_deep(*root), 100'000u - 512u);
  const Shape s = shape_of(*root);
  EXPECT_EQ(s.max_depth, 513u);
  EXPECT_EQ(s.text, repeat(".", 100'000));
}

TEST(OutputGuard, AllowsAFixedMultipleOfTheInput) {
  using velmorant::depth::kOutputFactor;
  using velmorant::depth::kOutputSlack;
  using velmorant::depth::output_overflows;
  EXPECT_FALSE(output_overflows(0, kOutputSlack));
  EXPECT_TRUE(output_overflows(0, kOutputSlack + 1));
  EXPECT_FALSE(output_overflows(1000, 1000 * kOutputFactor + kOutputSlack));
  EXPECT_TRUE(output_overflows(1000, 1000 * kOutputFactor + kOutputSlack + 1));
  EXPECT_FALSE(output_overflows(SIZE_MAX / 2, SIZE_MAX));
  // With the bounded serialiser a pipeline stops writing at the limit instead of after it.
  const auto root = velmorant::html::parse_fragment(repeat("<p>&amp;</p>", 10));
  EXPECT_FALSE(velmorant::html::inner_html_bounded(*root, velmorant::depth::output_limit(0)) ==
               std::nullopt);
}

}  // namespace
