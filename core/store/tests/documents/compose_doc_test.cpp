#include "velmorant/store/documents/compose_doc.hpp"

#include <gtest/gtest.h>

namespace velmorant::json {
namespace {

TextRun plain(std::string text) { return TextRun{std::move(text)}; }

TextBlock paragraph(std::vector<TextRun> spans) { return TextBlock{BlockKind::paragraph(), std::nullopt, std::move(spans)}; }

TEST(ComposeDocument, WritesTheFixedFormAndReadsItBack) {
  TextRun styled{"Hi \"you\"\n", true, true, true, "https://x.org/?a=1&b=\\", FontChoice::serif, SizeStep::heading,
                 TextColor::purple};
  TableCell wide{{paragraph({})}, 2, 1};
  TableCell tall{{TextBlock{BlockKind::quote(), TextDirection::ltr, {plain("q")}}}, 1, 0};
  struct Case {
    const char* name;
    ComposeDoc doc;
    std::string json;
  };
  const Case cases[] = {
      {"empty", {}, R"({"blocks":[]})"},
      {"one plain paragraph", {{paragraph({plain("Hi")})}},
       R"({"blocks":[{"block":"text","kind":{"kind":"paragraph"},"spans":[{"text":"Hi"}]}]})"},
      {"rtl bold red bullet",
       {{TextBlock{BlockKind::bullet(1), TextDirection::rtl, {TextRun{"Hi", true, false, false, {}, {}, {}, TextColor::red}}}}},
       R"({"blocks":[{"block":"text","kind":{"kind":"bullet","level":1},"dir":"rtl","spans":[{"text":"Hi","bold":true,"color":"red"}]}]})"},
      {"every style", {{TextBlock{BlockKind::number(255), std::nullopt, {styled, plain("")}}}},
       R"({"blocks":[{"block":"text","kind":{"kind":"number","level":255},"spans":[{"text":"Hi \"you\"\n","bold":true,"italic":true,"underline":true,"link":"https://x.org/?a=1&b=\\","font":"serif","size":"heading","color":"purple"},{"text":""}]}]})"},
      {"table", {{TableBlock{std::nullopt, 1, {TableRow{{wide}}}}}},
       R"({"blocks":[{"block":"table","header_rows":1,"rows":[{"cells":[{"blocks":[{"kind":{"kind":"paragraph"},"spans":[]}],"col_span":2}]}]}]})"},
      {"table with direction and zero span", {{TableBlock{TextDirection::rtl, 0, {TableRow{{tall}}, TableRow{}}}}},
       R"({"blocks":[{"block":"table","dir":"rtl","header_rows":0,"rows":[{"cells":[{"blocks":[{"kind":{"kind":"quote"},"dir":"ltr","spans":[{"text":"q"}]}],"row_span":0}]},{"cells":[]}]}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose_doc_to_json(c.doc), c.json) << c.name;
    auto back = parse_compose_doc(c.json);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message;
    EXPECT_EQ(*back, c.doc) << c.name;
  }
}

TEST(ComposeDocument, ReadsTheOtherAcceptedForms) {
  struct Case {
    const char* name;
    const char* json;
    ComposeDoc expected;
  };
  const Case cases[] = {
      {"block tag last, unknown members", R"({"x":1,"blocks":[{"spans":[{"text":"a","bold":false,"z":[{}]}],"kind":{"kind":"paragraph","level":9,"y":1},"block":"text"}]})",
       {{paragraph({plain("a")})}}},
      {"styles as one-member objects", R"({"blocks":[{"block":"text","kind":{"kind":"quote"},"dir":{"rtl":null},"spans":[{"text":"a","font":{"serif":null},"size":{"small":{}},"link":null,"color":null}]}]})",
       {{TextBlock{BlockKind::quote(), TextDirection::rtl, {TextRun{"a", false, false, false, {}, FontChoice::serif, SizeStep::small, {}}}}}}},
      {"null direction", R"({"blocks":[{"block":"text","kind":{"kind":"paragraph"},"dir":null,"spans":[]}]})", {{paragraph({})}}},
      {"table defaults", R"({"blocks":[{"block":"table","rows":[{"cells":[{"blocks":[{"block":"text","kind":{"kind":"paragraph"},"spans":[]}]}]}]}]})",
       {{TableBlock{std::nullopt, 0, {TableRow{{TableCell{{paragraph({})}, 1, 1}}}}}}}},
      {"array forms", R"([[["text",["bullet",2],null,[["a",true]]],["table",null,3,[]]]])",
       {{TextBlock{BlockKind::bullet(2), std::nullopt, {TextRun{"a", true}}}, TableBlock{std::nullopt, 3, {}}}}},
  };
  for (const Case& c : cases) {
    auto r = parse_compose_doc(c.json);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(ComposeDocument, FailuresCarryThePrefixAndTheReadersMessage) {
  auto text_block = [](std::string members) { return R"({"blocks":[{"block":"text",)" + members + "}]}"; };
  auto run = [&](std::string members) { return text_block(R"("kind":{"kind":"paragraph"},"spans":[)" + members + "]"); };
  struct Case {
    std::string json;
    const char* message;  // without the prefix and the position
  };
  const Case cases[] = {
      {"{}", "missing field `blocks`"},
      {R"({"blocks":[{"kind":{"kind":"paragraph"},"spans":[]}]})", "missing field `block`"},
      {R"({"blocks":[{"block":"image"}]})", "unknown variant `image`, expected `text` or `table`"},
      {R"({"blocks":[{"block":"text","block":"text","kind":{"kind":"paragraph"},"spans":[]}]})", "duplicate field `block`"},
      {R"({"blocks":["text"]})", "invalid type: string \"text\", expected internally tagged enum DocBlock"},
      {text_block(R"("kind":"paragraph","spans":[])"), "invalid type: string \"paragraph\", expected internally tagged enum BlockKind"},
      {text_block(R"("kind":{"kind":"bullet"},"spans":[])"), "missing field `level`"},
      {text_block(R"("kind":{"kind":"bullet","level":256},"spans":[])"), "invalid value: integer `256`, expected u8"},
      {text_block(R"("kind":{"kind":"heading"},"spans":[])"),
       "unknown variant `heading`, expected one of `paragraph`, `bullet`, `number`, `quote`"},
      {text_block(R"("kind":{},"spans":[])"), "missing field `kind`"},
      {text_block(R"("kind":{"kind":"quote","kind":"quote"},"spans":[])"), "duplicate field `kind`"},
      {text_block(R"("kind":{"kind":"quote"})"), "missing field `spans`"},
      {run(R"({"bold":true})"), "missing field `text`"},
      {run(R"({"text":"a","bold":null})"), "invalid type: unit value, expected a boolean"},
      {run(R"({"text":"a","font":{"serif":1}})"), "invalid type: integer `1`, expected unit"},
      {run(R"({"text":"a","font":{}})"), "invalid value: map, expected map with a single key"},
      {run(R"({"text":"a","font":{"serif":null,"mono":null}})"), "invalid value: map, expected map with a single key"},
      {run(R"({"text":"a","font":1})"), "invalid type: integer `1`, expected string or map"},
      {run(R"({"text":"a","color":"pink"})"),
       "unknown variant `pink`, expected one of `red`, `orange`, `green`, `teal`, `blue`, `purple`"},
      {run(R"({"text":"a","font":"Serif"})"), "unknown variant `Serif`, expected one of `sans`, `serif`, `mono`"},
      {run(R"({"text":"a","size":"huge"})"), "unknown variant `huge`, expected one of `small`, `large`, `heading`"},
      {text_block(R"("kind":{"kind":"quote"},"dir":"up","spans":[])"), "unknown variant `up`, expected `ltr` or `rtl`"},
      {R"({"blocks":[{"block":"table","rows":[{"cells":[{"blocks":[],"col_span":-1}]}]}]})", "invalid value: integer `-1`, expected u8"},
      {R"({"blocks":[{"block":"table","header_rows":0}]})", "missing field `rows`"},
      {R"({"blocks":[{"block":"table","rows":[{}]}]})", "missing field `cells`"},
      {R"({"blocks":[{"block":"table","rows":[{"cells":[{}]}]}]})", "missing field `blocks`"},
      {"[]", "invalid length 0, expected struct ComposeDoc with 1 element"},
      {R"({"blocks":[["text"]]})", "invalid length 0, expected struct TextBlock with 3 elements"},
      {R"({"blocks":[["text",["number"],null,[]]]})", "invalid length 0, expected struct variant BlockKind::Number with 1 element"},
      {R"({"blocks":[["text",["quote"],null,[[]]]]})", "invalid length 0, expected struct TextRun with 8 elements"},
      {R"({"blocks":[]} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto r = parse_compose_doc(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_TRUE(r.error().is_store());
    const std::string expected = std::string("bad draft json: ") + c.message + " at line ";
    EXPECT_EQ(r.error().message.substr(0, expected.size()), expected) << c.json << "\n" << r.error().message;
  }
}

}  // namespace
}  // namespace velmorant::json
