#include "velmorant/store/documents/local_undo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmorant::undo {
namespace {

CorrectionInverse sample() {
  CorrectionInverse inv;
  inv.messages[10] = SplitInverse{TriageRow{"act", 0.5, "model", "m1", 1700000000000, std::nullopt},
                                  CorrectionRow{"read", 1.0, 1700000000001}};
  inv.messages[-2] = SplitInverse{};
  inv.messages[9] = SplitInverse{TriageRow{"discard", 1.0, "rule", "", 5, "rule|7"}, std::nullopt};
  inv.memory.push_back(MemoryRestore{3, "sender", "a\"b@x.org", MemoryRow{"act", 4, true, 99}});
  inv.memory.push_back(MemoryRestore{3, "domain", "x.org", std::nullopt});
  inv.stats.push_back(StatDelta{3, 19700, "en", "read", 1, -1, 0});
  return inv;
}

constexpr const char* kSampleJson =
    R"({"messages":{"-2":{"triage":null,"correction":null},)"
    R"("9":{"triage":{"label":"discard","confidence":1.0,"source":"rule","model_ver":"","decided_at":5,"reason":"rule|7"},"correction":null},)"
    R"("10":{"triage":{"label":"act","confidence":0.5,"source":"model","model_ver":"m1","decided_at":1700000000000,"reason":null},)"
    R"("correction":{"label":"read","weight":1.0,"at":1700000000001}}},)"
    R"("memory":[{"account":3,"scope":"sender","key":"a\"b@x.org","row":{"label":"act","count":4,"always":true,"updated_at":99}},)"
    R"({"account":3,"scope":"domain","key":"x.org","row":null}],)"
    R"("stats":[{"account":3,"day":19700,"lang":"en","label":"read","routed":1,"moved":-1,"rescued":0}]})";

TEST(LocalUndoDocument, CorrectionWritesTheFixedFormAndReadsItBack) {
  EXPECT_EQ(correction_inverse_to_json(sample()), kSampleJson);
  auto back = parse_correction_inverse(kSampleJson);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, sample());

  EXPECT_EQ(correction_inverse_to_json(CorrectionInverse{}), R"({"messages":{},"memory":[],"stats":[]})");
  auto empty = parse_correction_inverse(R"({"messages":{},"memory":[],"stats":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, CorrectionInverse{});
}

// A confidence that is not a number would come out as null and the undo could never be read;
// it is written as 0 instead.
TEST(LocalUndoDocument, NonFiniteRequiredNumbersAreWrittenAsZero) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    CorrectionInverse inv;
    inv.messages[1] = SplitInverse{TriageRow{"act", bad, "model", "m", 1, std::nullopt}, CorrectionRow{"act", bad, 2}};
    std::string text = correction_inverse_to_json(inv);
    EXPECT_NE(text.find(R"("confidence":0.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("weight":0.0)"), std::string::npos) << text;
    auto back = parse_correction_inverse(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->messages.at(1).triage->confidence, 0.0);
  }
}

TEST(LocalUndoDocument, CorrectionReadingRules) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;  // empty: reads
  };
  const Case cases[] = {
      {"reason left out", R"({"messages":{"1":{"triage":{"label":"a","confidence":1,"source":"s","model_ver":"m","decided_at":1}}},"memory":[],"stats":[]})", ""},
      {"exponent confidence", R"({"messages":{"1":{"triage":{"label":"a","confidence":5e-1,"source":"s","model_ver":"m","decided_at":1}}},"memory":[],"stats":[]})", ""},
      {"split members left out", R"({"messages":{"1":{}},"memory":[],"stats":[]})", ""},
      {"unknown members skipped", R"({"x":[{"y":1}],"messages":{},"memory":[],"stats":[]})", ""},
      {"no stats", R"({"messages":{},"memory":[]})", "missing field `stats` at line 1 column 27"},
      {"no messages", R"({"memory":[],"stats":[]})", "missing field `messages` at line 1 column 24"},
      {"no confidence",
       R"({"messages":{"1":{"triage":{"label":"a","source":"s","model_ver":"m","decided_at":1}}},"memory":[],"stats":[]})",
       "missing field `confidence` at line 1 column 84"},
      {"null confidence",
       R"({"messages":{"1":{"triage":{"label":"a","confidence":null,"source":"s","model_ver":"m","decided_at":1}}},"memory":[],"stats":[]})",
       "invalid type: unit value, expected f64 at line 1 column 57"},
      {"fractional time",
       R"({"messages":{},"memory":[],"stats":[{"account":1,"day":1.5,"lang":"en","label":"a","routed":1,"moved":0,"rescued":0}]})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 58"},
      {"bad key", R"({"messages":{"x":{}},"memory":[],"stats":[]})",
       "invalid value: expected key to be a number in quotes at line 1 column 16"},
      {"memory not a list", R"({"messages":{},"memory":{},"stats":[]})", "invalid type: map, expected a sequence at line 1 column 26"},
      {"doubled member", R"({"messages":{},"memory":[],"memory":[],"stats":[]})", "duplicate field `memory` at line 1 column 35"},
  };
  for (const Case& c : cases) {
    auto r = parse_correction_inverse(c.json);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
  auto one = parse_correction_inverse(R"({"messages":{"1":{"triage":{"label":"a","confidence":1,"source":"s","model_ver":"m","decided_at":1}}},"memory":[],"stats":[]})");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->messages.at(1).triage->confidence, 1.0);
  EXPECT_EQ(one->messages.at(1).triage->reason, std::nullopt);
}

TEST(LocalUndoDocument, GroupIsAnArrayOfTokens) {
  std::vector<std::string> tokens{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
  std::string text = group_to_json(tokens);
  EXPECT_EQ(text, R"(["0123456789abcdef0123456789abcdef","fedcba9876543210fedcba9876543210"])");
  auto back = parse_group(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, tokens);
  EXPECT_EQ(parse_group("[1]").error().text(), "invalid type: integer `1`, expected a string at line 1 column 2");
  EXPECT_EQ(parse_group("{}").error().text(), "invalid type: map, expected a sequence at line 1 column 2");
}

}  // namespace
}  // namespace velmorant::undo
