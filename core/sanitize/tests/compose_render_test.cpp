#include "velmorant/sanitize/compose_render.hpp"

#include <gtest/gtest.h>

#include "compose_render_parts.hpp"

namespace velmorant::compose {
namespace {

TextRun run(std::string text) {
  TextRun r;
  r.text = std::move(text);
  return r;
}

TextBlock block(BlockKind kind, std::vector<TextRun> runs, std::optional<TextDirection> dir = {}) {
  TextBlock b;
  b.kind = kind;
  b.dir = dir;
  b.spans = std::move(runs);
  return b;
}

TextBlock para(std::string text) { return block(BlockKind::paragraph(), {run(std::move(text))}); }

TableCell cell(std::vector<TextBlock> blocks, std::uint8_t col_span = 1, std::uint8_t row_span = 1) {
  TableCell c;
  c.blocks = std::move(blocks);
  c.col_span = col_span;
  c.row_span = row_span;
  return c;
}

ComposeDoc doc(std::vector<DocBlock> blocks) {
  ComposeDoc d;
  d.blocks = std::move(blocks);
  return d;
}

constexpr std::string_view kDiv = R"(<div dir="ltr" style="text-align:left">)";
constexpr std::string_view kDivRtl = R"(<div dir="rtl" style="text-align:right">)";
constexpr std::string_view kLi = R"(<li dir="ltr" style="text-align:left">)";
constexpr std::string_view kUl = R"(<ul dir="ltr">)";
constexpr std::string_view kOl = R"(<ol dir="ltr">)";
constexpr std::string_view kCell = R"(style="border:1px solid #BFBFBF;padding:4px 8px")";

std::string s(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

TEST(RenderOutgoingHtml, Blocks) {
  TextRun styled = run("Hi & <you>");
  styled.bold = styled.italic = styled.underline = true;
  styled.link = R"(https://e.x/?a=1&b="2")";
  styled.font = FontChoice::serif;
  styled.size = SizeStep::large;
  styled.color = TextColor::blue;

  TextRun unsafe = run("click");
  unsafe.link = "javascript:alert(1)";
  TextRun shouting = run("site");
  shouting.link = "  HTTPS://x.example/  ";

  struct Case {
    const char* name;
    ComposeDoc doc;
    std::string html;
  };
  const Case cases[] = {
      {"empty document", doc({}), ""},
      {"empty runs give a line break", doc({block(BlockKind::paragraph(), {run(""), run("")})}),
       s({kDiv, "<br></div>"})},
      {"styled linked run", doc({block(BlockKind::paragraph(), {styled})}),
       s({kDiv,
          R"(<a href="https://e.x/?a=1&amp;b=&quot;2&quot;" rel="noopener noreferrer"><b><i><u>)",
          R"(<span style="font-family:'Times New Roman', serif;mso-bidi-font-family:Times New Roman;)",
          R"(font-size:18px;mso-bidi-font-size:18px;color:#2576D3">Hi &amp; &lt;you&gt;</span></u></i></b></a></div>)"})},
      {"spaces survive", doc({para("a  b")}), s({kDiv, "a &nbsp;b</div>"})},
      {"leading space", doc({para(" x")}), s({kDiv, "&nbsp;x</div>"})},
      {"line feed and space after it", doc({para("a\n b")}), s({kDiv, "a<br>&nbsp;b</div>"})},
      {"no-break space clears the flag", doc({para("a\u00A0 b")}), s({kDiv, "a&nbsp; b</div>"})},
      {"spaces carry across runs", doc({block(BlockKind::paragraph(), {run("a "), run(" b")})}),
       s({kDiv, "a &nbsp;b</div>"})},
      {"unsafe link is plain text", doc({block(BlockKind::paragraph(), {unsafe})}), s({kDiv, "click</div>"})},
      {"upper-case scheme with spaces kept as stored", doc({block(BlockKind::paragraph(), {shouting})}),
       s({kDiv, R"(<a href="  HTTPS://x.example/  " rel="noopener noreferrer">site</a></div>)"})},
      {"quote", doc({block(BlockKind::quote(), {run("q")})}),
       R"(<blockquote dir="ltr" style="text-align:left;margin:0 0 0 12px;padding-left:12px;border-left:2px solid #BFBFBF">q</blockquote>)"},
      {"right-to-left quote", doc({block(BlockKind::quote(), {run("نص")})}),
       R"(<blockquote dir="rtl" style="text-align:right;margin:0 12px 0 0;padding-right:12px;border-right:2px solid #BFBFBF">نص</blockquote>)"},
      {"deep bullet after a paragraph opens one list",
       doc({para("p"), block(BlockKind::bullet(5), {run("x")})}),
       s({kDiv, "p</div>", kUl, kLi, "x</li></ul>"})},
      {"levels nest three deep at most",
       doc({block(BlockKind::bullet(0), {run("a")}), block(BlockKind::bullet(1), {run("b")}),
            block(BlockKind::bullet(2), {run("c")}), block(BlockKind::bullet(7), {run("d")}), para("e")}),
       s({kUl, kLi, "a", kUl, kLi, "b", kUl, kLi, "c</li>", kLi, "d</li></ul></li></ul></li></ul>", kDiv, "e</div>"})},
      {"bullets then numbers", doc({block(BlockKind::bullet(0), {run("a")}), block(BlockKind::number(0), {run("b")})}),
       s({kUl, kLi, "a</li></ul>", kOl, kLi, "b</li></ol>"})},
      {"empty item", doc({block(BlockKind::bullet(0), {})}), s({kUl, kLi, "</li></ul>"})},
      {"explicit direction", doc({block(BlockKind::paragraph(), {run("abc")}, TextDirection::rtl)}),
       s({kDivRtl, "abc</div>"})},
      {"no letters at the start", doc({para("123")}), s({kDiv, "123</div>"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_outgoing_html(c.doc), c.html);
  }
}

TEST(RenderOutgoingHtml, TablesAndDirectionCarryOver) {
  TableBlock latin;
  latin.rows = {TableRow{{cell({para("abc")})}}};
  const auto carried = render_outgoing_html(doc({para("مرحبا"), latin, para("123")}));
  EXPECT_EQ(carried, s({kDivRtl, "مرحبا</div>", R"(<table dir="ltr" style="border-collapse:collapse"><tbody><tr><td )",
                        kCell, ">", kDiv, "abc</div></td></tr></tbody></table>", kDivRtl, "123</div>"}));

  TableBlock arabic;
  arabic.header_rows = 1;
  arabic.rows = {TableRow{{cell({para("")}), cell({para("مرحبا")}, 2)}}, TableRow{{cell({para("1")}, 1, 3), cell({})}}};
  EXPECT_EQ(render_outgoing_html(doc({arabic})),
            s({R"(<table dir="rtl" style="border-collapse:collapse"><tbody><tr><th )", kCell, ">", kDivRtl,
               "<br></div></th><th colspan=\"2\" ", kCell, ">", kDivRtl, "مرحبا</div></th></tr><tr><td rowspan=\"3\" ",
               kCell, ">", kDivRtl, "1</div></td><td ", kCell, "><br></td></tr></tbody></table>"}));

  TableBlock digit;
  digit.rows = {TableRow{{cell({para("٣")})}}};
  EXPECT_TRUE(render_outgoing_html(doc({digit})).starts_with(R"(<table dir="ltr")"));
}

TEST(OutgoingCleaner, KeepsOnlyRendererMarkup) {
  const auto clean = [](std::string_view html) {
    return html::inner_html(*html::clean_fragment(html, outgoing_cleaner()));
  };
  EXPECT_EQ(clean(R"(<div onclick="x" dir="ltr">a<script>b</script><style>c</style><img src="x"><!--c--><p>d</p></div>)"),
            R"(<div dir="ltr">ad</div>)");
  EXPECT_EQ(clean(R"(<a href="/relative">x</a><a href="ftp://h/">y</a><a href="mailto:a@b">z</a>)"),
            R"(<a rel="noopener noreferrer">x</a><a rel="noopener noreferrer">y</a><a href="mailto:a@b" rel="noopener noreferrer">z</a>)");
  EXPECT_EQ(clean(R"(<span style="color:#DA392E;color:#000000">x</span><span style="color: #DA392E">y</span>)"),
            R"(<span style="color:#DA392E">x</span><span>y</span>)");
}

TEST(OutgoingCleaner, AttributeFilter) {
  struct Case {
    std::string_view attribute, value;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"dir", "ltr", "ltr"},   {"dir", "RTL", std::nullopt}, {"dir", "auto", std::nullopt},
      {"colspan", "0001", "0001"}, {"rowspan", "+7", "+7"},  {"colspan", "255", "255"},
      {"colspan", "", std::nullopt}, {"colspan", "+", std::nullopt}, {"colspan", "-", std::nullopt},
      {"colspan", "-1", std::nullopt}, {"colspan", "256", std::nullopt}, {"rowspan", "00256", std::nullopt},
      {"style", "text-align:right;margin:0 12px 0 0;font-size:13px", "text-align:right;margin:0 12px 0 0"},
      {"style", "TEXT-ALIGN:left", std::nullopt}, {"style", "border", std::nullopt},
      {"href", "https://x", "https://x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attribute) + "=" + std::string(c.value));
    EXPECT_EQ(filter_outgoing_attribute("td", c.attribute, c.value), c.kept);
  }
}

TEST(RenderPlainText, LinesPrefixesAndLinks) {
  TextRun mail = run("mail me");
  mail.link = " mailto:ann@x.org ";
  TextRun shown = run("see https://x.org now");
  shown.link = "https://x.org";
  TextRun unsafe = run("click");
  unsafe.link = "javascript:alert(1)";

  TableBlock table;
  table.rows = {TableRow{{cell({para("a")}), cell({para("b\nc"), para("d")})}}};

  struct Case {
    const char* name;
    ComposeDoc doc;
    std::string text;
  };
  const Case cases[] = {
      {"empty document", doc({}), "\n"},
      {"numbering per level", doc({block(BlockKind::number(0), {run("a")}), block(BlockKind::number(0), {run("b")}),
                                   block(BlockKind::number(1), {run("c")}), block(BlockKind::number(0), {run("d")}),
                                   para("p"), block(BlockKind::number(0), {run("e")})}),
       "1. a\n2. b\n   1. c\n3. d\np\n1. e\n"},
      {"bullets and levels", doc({block(BlockKind::bullet(0), {run("a\nb")}), block(BlockKind::bullet(9), {run("c")}),
                                  block(BlockKind::bullet(0), {})}),
       "-  a\n   b\n      -  c\n-\n"},
      {"quotes", doc({block(BlockKind::quote(), {run("q\nr")}), block(BlockKind::quote(), {})}), "> q\n> r\n>\n"},
      {"final line feed gives an empty line", doc({para("x\n")}), "x\n\n"},
      {"trailing white space removed", doc({para("x  \ny\t")}), "x\ny\n"},
      {"links", doc({block(BlockKind::paragraph(), {mail, run("; "), shown, run(" "), unsafe})}),
       "mail me <ann@x.org>; see https://x.org now click\n"},
      {"table rows", doc({table, block(BlockKind::number(0), {run("n")})}), "a\tb c d\n1. n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_plain_text(c.doc), c.text);
  }

  std::vector<DocBlock> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(block(BlockKind::number(0), {run("x\ny")}));
  const std::string text = render_plain_text(doc(ten));
  EXPECT_TRUE(text.ends_with("10. x\n    y\n"));
}

TEST(Compose, DirectionAndLinkTests) {
  struct Dir {
    std::string_view text;
    bool rtl;
  };
  const Dir dirs[] = {{"", false}, {"123 !", false}, {"abc مرحبا", false}, {"١٢ مرحبا", true},
                      {"שלום", true}, {"\u00AA", false}, {"  ܐ", true}, {"𐠀", true}};
  for (const auto& c : dirs) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_letter_is_rtl(c.text), c.rtl);
  }
  struct Link {
    std::string_view target;
    bool safe;
  };
  const Link links[] = {{"https://x", true},       {" HTTP://x ", true},      {"mailto:a@b", true},
                        {"javascript:alert(1)", false}, {"/relative", false}, {"https://x\n", false},
                        {"https://x\u0085", false}, {"ftp://x", false},        {"", false}};
  for (const auto& c : links) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(is_safe_link(c.target), c.safe);
  }
}

}  // namespace
}  // namespace velmorant::compose
