#include "velmorant/store/documents/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::json {
namespace {

std::string parse_error(std::string_view text) {
  auto doc = Document::parse(text);
  if (doc) return "ok";
  return doc.error().text();
}

TEST(JsonReader, SyntaxFailuresGiveMessageAndPosition) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"trailing letter", "{}x", "trailing characters at line 1 column 3"},
      {"trailing comma after value", "{} ,", "trailing characters at line 1 column 4"},
      {"trailing on second line", "{\n  \"a\": 1\n} 1", "trailing characters at line 3 column 3"},
      {"truncated object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"truncated list", "[1,2", "EOF while parsing a list at line 1 column 4"},
      {"truncated string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing object comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"trailing comma in list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"bad literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"misspelt literal", "trux", "expected ident at line 1 column 4"},
      {"not a value", "?", "expected value at line 1 column 1"},
      {"leading zero", "012", "invalid number at line 1 column 2"},
      {"bare minus", "-x", "invalid number at line 1 column 2"},
      {"fraction without digits", "1.e5", "invalid number at line 1 column 3"},
      {"huge number", "1e400", "number out of range at line 1 column 5"},
      {"bad escape", "\"\\q\"", "invalid escape at line 1 column 3"},
      {"bad hex escape", "\"\\u12G4\"", "invalid escape at line 1 column 4"},
      {"lone low surrogate", "\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"lone high surrogate", "\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"control character", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"invalid utf-8 in string", "\"a\xC3(\"", "invalid unicode code point at line 1 column 3"},
      {"invalid utf-8 outside", "\xFF", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.expected) << c.name;
  }
}

TEST(JsonReader, NestingStopsAtTheLimitWithoutRecursingFurther) {
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_EQ(parse_error(ok), "ok");
  std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // Far deeper hostile input fails the same way, objects and arrays alike.
  std::string hostile;
  for (int i = 0; i < 100000; ++i) hostile += i % 2 ? "[" : "{\"a\":";
  EXPECT_EQ(parse_error(hostile).rfind("recursion limit exceeded", 0), 0u);
}

TEST(JsonReader, ReadsValuesAndPositions) {
  auto doc = Document::parse(" {\"a\" : [true, null, -3, 18446744073709551615, 1.5e2, \"x\\u00e9\\ud83d\\ude00\"]}\r\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const Value& root = doc->root();
  ASSERT_EQ(root.kind, Kind::Object);
  ASSERT_EQ(root.members.size(), 1u);
  EXPECT_EQ(root.members[0].key, "a");
  const auto& items = root.members[0].value.items;
  ASSERT_EQ(items.size(), 6u);
  EXPECT_TRUE(items[0].boolean);
  EXPECT_TRUE(items[1].is_null());
  EXPECT_EQ(items[2].kind, Kind::Signed);
  EXPECT_EQ(items[2].sint, -3);
  EXPECT_EQ(items[3].kind, Kind::Unsigned);
  EXPECT_EQ(items[3].uint, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(items[4].kind, Kind::Float);
  EXPECT_EQ(items[4].real, 150.0);
  EXPECT_EQ(items[5].string, "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(root.start, 1u);
}

TEST(JsonReader, NumbersBeyond64BitsBecomeFloatsAndTinyOnesZero) {
  auto big = Document::parse("18446744073709551616");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->root().kind, Kind::Float);
  auto tiny = Document::parse("[1e-400, -0." + std::string(400, '0') + "1]");
  ASSERT_TRUE(tiny.has_value()) << tiny.error().text();
  EXPECT_EQ(tiny->root().items[0].real, 0.0);
  EXPECT_EQ(tiny->root().items[1].real, 0.0);
  std::string digits(200000, '9');
  EXPECT_EQ(parse_error(digits), "number out of range at line 1 column 200000");
}

TEST(JsonReader, DecoderMessagesNameTheExpectation) {
  auto doc = Document::parse("[null, \"x\\\"y\", 1.5, -1, 300, 4294967296, true, {}, []]");
  ASSERT_TRUE(doc.has_value());
  Decoder d(*doc);
  const auto& v = doc->root().items;
  EXPECT_EQ(d.boolean(v[0]).error().message, "invalid type: unit value, expected a boolean");
  EXPECT_EQ(d.boolean(v[1]).error().message, "invalid type: string \"x\\\"y\", expected a boolean");
  EXPECT_EQ(d.i64(v[2]).error().message, "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(d.u64(v[3]).error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(d.u8(v[4]).error().message, "invalid value: integer `300`, expected u8");
  EXPECT_EQ(d.u32(v[5]).error().message, "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(d.string(v[6]).error().message, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(d.string(v[7]).error().message, "invalid type: map, expected a string");
  EXPECT_EQ(d.string(v[8]).error().message, "invalid type: sequence, expected a string");
  EXPECT_EQ(*d.f64(v[3]), -1.0);
  EXPECT_EQ(*d.u32(v[4]), 300u);
  // The position is where the offending value ends.
  EXPECT_EQ(d.boolean(v[2]).error().position, (Position{1, 18}));
}

TEST(JsonReader, RecordsReadAsObjectsOrArrays) {
  static constexpr std::array<std::string_view, 3> kFields{"a", "b", "c"};
  const RecordShape shape{"struct Thing", kFields, /*optional=*/0b100};
  struct Case {
    const char* name;
    const char* text;
    const char* expected;  // "a=..,b=..,c=.." or the error text
  };
  const Case cases[] = {
      {"object", R"({"b":2,"a":1,"c":3})", "1,2,3"},
      {"optional missing", R"({"a":1,"b":2})", "1,2,0"},
      {"unknown member skipped", R"({"a":1,"x":{"y":[1,{"z":null}]},"b":2})", "1,2,0"},
      {"missing required", R"({"a":1})", "missing field `b` at line 1 column 7"},
      {"duplicate", R"({"a":1,"a":2,"b":3})", "duplicate field `a` at line 1 column 10"},
      {"array form", "[1,2,3]", "1,2,3"},
      {"short array with defaults", "[1,2]", "1,2,0"},
      {"too short array", "[1]", "invalid length 1, expected struct Thing with 3 elements at line 1 column 3"},
      {"too long array", "[1,2,3,4]", "invalid length 4, expected struct Thing with 3 elements at line 1 column 9"},
      {"wrong type", "\"abc\"", "invalid type: string \"abc\", expected struct Thing at line 1 column 5"},
      {"field type", R"({"a":true,"b":2})", "invalid type: boolean `true`, expected i64 at line 1 column 9"},
  };
  for (const Case& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.name;
    Decoder d(*doc);
    std::int64_t got[3] = {0, 0, 0};
    auto r = read_record(d, doc->root(), shape, [&](std::size_t i, const Value& v) -> Visit {
      auto n = d.i64(v);
      if (!n) return std::unexpected(n.error());
      got[i] = *n;
      return {};
    });
    std::string result = r ? std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2])
                           : r.error().text();
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(JsonReader, StrictRecordsRefuseUnknownMembers) {
  static constexpr std::array<std::string_view, 2> kFields{"when", "route"};
  const RecordShape shape{"struct CompiledRule", kFields, 0, /*deny_unknown=*/true};
  auto doc = Document::parse(R"({"when":1,"why":2,"route":3})");
  ASSERT_TRUE(doc.has_value());
  Decoder d(*doc);
  auto r = read_record(d, doc->root(), shape, [](std::size_t, const Value&) -> Visit { return {}; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "unknown field `why`, expected `when` or `route`");
}

TEST(JsonReader, UnitVariantsReadFromStringOrNullObject) {
  static constexpr std::array<std::string_view, 4> kNames{"act", "decide", "read", "discard"};
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"("read")", "2"},
      {R"({"read":null})", "2"},
      {R"( { "act" : null } )", "0"},
      {R"("Act")", "unknown variant `Act`, expected one of `act`, `decide`, `read`, `discard`"},
      {R"({"act":null,"read":null})", "expected value"},
      {R"({"act":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "expected value"},
      {"7", "invalid type: integer `7`, expected enum RuleSplit"},
  };
  for (const Case& c : cases) {
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    Decoder d(*doc);
    auto r = d.unit_variant(doc->root(), "RuleSplit", kNames);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message, c.expected) << c.text;
  }
}

TEST(JsonReader, IdKeysMustBePlainIntegers) {
  struct Case {
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"7", "7"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"007", "invalid number"},
      {" 7", "invalid value: expected key to be a number in quotes"},
      {"", "invalid value: expected key to be a number in quotes"},
      {"+7", "invalid value: expected key to be a number in quotes"},
      {"7a", "expected `\"`"},
      {"7 ", "expected `\"`"},
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-", "invalid number"},
  };
  for (const Case& c : cases) {
    std::string text = "{";
    append_string(text, c.key);
    text += ":0}";
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc.has_value()) << c.key;
    Decoder d(*doc);
    auto r = read_id_key(d, doc->root().members[0]);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message, c.expected) << c.key;
  }
}

TEST(JsonWriter, StringsEscapeOnlyWhatTheyMust) {
  std::string out;
  append_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 15));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
  // And the reader gives the same text back.
  auto doc = Document::parse(out);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->root().string, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 15));
}

// A text that is not UTF-8 (a name cut inside a character, a Latin-1 byte) is still written as a
// document the reader takes back, its bad bytes as U+FFFD; before, the document was unreadable.
TEST(JsonWriter, TextThatIsNotUtf8StaysReadable) {
  std::string out = "[";
  append_string(out, "caf\xE9");
  out += ',';
  append_string(out, "\xE2\x82");
  out += ']';
  auto doc = Document::parse(out);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_EQ(doc->root().items.size(), 2u);
  EXPECT_EQ(doc->root().items[0].string, "caf\uFFFD");
  EXPECT_EQ(doc->root().items[1].string, "\uFFFD");
}

TEST(JsonWriter, FloatsTakeTheirShortestForm) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.5, "0.5"},          {1.0, "1.0"},
      {0.0, "0.0"},          {-2.25, "-2.25"},
      {1e20, "1e20"},        {123456789012345680.0, "1.2345678901234568e17"},
      {1e15, "1000000000000000.0"},
      {1e-7, "1e-7"},        {0.0001, "0.0001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_float(out, c.value);
    EXPECT_EQ(out, c.expected);
    if (out != "null") {
      auto doc = Document::parse(out);
      ASSERT_TRUE(doc.has_value()) << out;
      Decoder d(*doc);
      EXPECT_EQ(*d.f64(doc->root()), c.value) << out;
    }
  }
}

TEST(JsonWriter, IdAndTextListsForJsonEach) {
  EXPECT_EQ(ids_to_json({}), "[]");
  EXPECT_EQ(ids_to_json({12, 7, 40, -3}), "[12,7,40,-3]");
  EXPECT_EQ(strings_to_json({}), "[]");
  EXPECT_EQ(strings_to_json({"a\"b", "\xC3\xA9"}), "[\"a\\\"b\",\"\xC3\xA9\"]");
}

TEST(JsonError, TextCarriesThePositionOnlyForReadingErrors) {
  EXPECT_EQ((JsonError{"trailing characters", Position{2, 5}}).text(), "trailing characters at line 2 column 5");
  EXPECT_EQ((JsonError{"cannot write", std::nullopt}).text(), "cannot write");
  CoreError e = store_error_from_json(JsonError{"missing field `x`", Position{1, 2}});
  EXPECT_TRUE(e.is_store());
  EXPECT_EQ(e.message, "missing field `x` at line 1 column 2");
}

}  // namespace
}  // namespace velmorant::json
