#include "velmorant/store/documents/draft_lists.hpp"

#include <gtest/gtest.h>

namespace velmorant::json {
namespace {

TEST(DraftLists, AddressesRoundTripInTheFixedForm) {
  std::vector<Address> list{{std::nullopt, "a@x.org"}, {"", "b@x.org"}, {"Zo\xC3\xAB \"Z\"", "z@x.org"}};
  const std::string json =
      "[{\"name\":null,\"email\":\"a@x.org\"},{\"name\":\"\",\"email\":\"b@x.org\"},"
      "{\"name\":\"Zo\xC3\xAB \\\"Z\\\"\",\"email\":\"z@x.org\"}]";
  EXPECT_EQ(addresses_to_json(list), json);
  auto back = parse_addresses(json);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
  EXPECT_EQ(addresses_to_json({}), "[]");
  EXPECT_EQ(*parse_addresses("[]"), std::vector<Address>{});
}

TEST(DraftLists, OriginalFilesRoundTripInTheFixedForm) {
  std::vector<OriginalFile> list{{"att-2", "b.pdf", 5000000000ULL}, {"att-1", "", 0}};
  const std::string json =
      R"([{"source_id":"att-2","filename":"b.pdf","size":5000000000},{"source_id":"att-1","filename":"","size":0}])";
  EXPECT_EQ(original_files_to_json(list), json);
  auto back = parse_original_files(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, list);  // order kept
  EXPECT_EQ(*parse_original_files(R"([{"size":18446744073709551615,"filename":"f","source_id":"s"}])"),
            (std::vector<OriginalFile>{{"s", "f", 18446744073709551615ULL}}));
}

TEST(DraftLists, ReadingRules) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
    bool files = false;
  };
  const Case cases[] = {
      {R"([{"email":"a@x.org"}])", ""},
      {R"([{"email":"a@x.org","extra":{"a":[1]}}])", ""},
      {R"([["Ann","a@x.org"],[null,"b@x.org"]])", ""},
      {R"([{"name":"Ann"}])", "bad draft json: missing field `email` at line 1 column 15"},
      {R"([{"email":"a","email":"b"}])", "bad draft json: duplicate field `email` at line 1 column 21"},
      {R"([{"name":1,"email":"a"}])", "bad draft json: invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"([["Ann"]])", "bad draft json: invalid length 1, expected struct Address with 2 elements at line 1 column 8"},
      {R"(["Ann"])", "bad draft json: invalid type: string \"Ann\", expected struct Address at line 1 column 6"},
      {R"({})", "bad draft json: invalid type: map, expected a sequence at line 1 column 2"},
      {R"([] [])", "bad draft json: trailing characters at line 1 column 4"},
      {R"([{"source_id":"s","filename":"f"}])", "bad draft json: missing field `size` at line 1 column 33", true},
      {R"([{"source_id":"s","filename":"f","size":-1}])", "bad draft json: invalid value: integer `-1`, expected u64 at line 1 column 42", true},
      {R"([{"source_id":"s","filename":"f","size":1.5}])",
       "bad draft json: invalid type: floating point `1.5`, expected u64 at line 1 column 43", true},
      {R"([["s","f"]])", "bad draft json: invalid length 2, expected struct OriginalFile with 3 elements at line 1 column 10", true},
  };
  for (const Case& c : cases) {
    std::string got;
    if (c.files) {
      auto r = parse_original_files(c.json);
      got = r ? "" : r.error().message;
    } else {
      auto r = parse_addresses(c.json);
      got = r ? "" : r.error().message;
    }
    EXPECT_EQ(got, c.error) << c.json;
  }
}

}  // namespace
}  // namespace velmorant::json
