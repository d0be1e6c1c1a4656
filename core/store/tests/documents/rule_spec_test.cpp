#include "velmorant/store/documents/rule_spec.hpp"

#include <gtest/gtest.h>

namespace velmorant::rules {
namespace {

using T = Condition::Type;

TEST(RuleSpecDocument, ConditionsWriteTheFixedFormAndReadBack) {
  const Condition nested = Condition::negate(Condition::all(
      {Condition::any({Condition::test(T::FromAddress, "a@x.org"), Condition::test(T::FromDomain, "x.org")}),
       Condition::test(T::FromNameContains, "Zo\xC3\xAB \"Z\""), Condition::test(T::SubjectContains, "inv\\oice"),
       Condition::test(T::AddressedTo, "me@x.org"), Condition::test(T::ListId, "list.x.org"),
       Condition::of_signal(RuleSignal::InCc), Condition::thread_len_at_least(4294967295u), Condition::all({})}));
  const std::string json =
      R"({"not":{"all":[{"any":[{"from_address":"a@x.org"},{"from_domain":"x.org"}]},)"
      "{\"from_name_contains\":\"Zo\xC3\xAB \\\"Z\\\"\"},"
      R"({"subject_contains":"inv\\oice"},{"addressed_to":"me@x.org"},{"list_id":"list.x.org"},)"
      R"({"signal":"in_cc"},{"thread_len_at_least":4294967295},{"all":[]}]}})";
  EXPECT_EQ(write_condition(nested), json);
  auto back = parse_condition(json);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, nested);
  for (int s = 0; s < 8; ++s) {
    const Condition c = Condition::of_signal(static_cast<RuleSignal>(s));
    EXPECT_EQ(*parse_condition(write_condition(c)), c);
  }
}

TEST(RuleSpecDocument, ConditionReadingRules) {
  struct Case {
    const char* json;
    const char* expected;  // the written form of what was read, or the error
  };
  const Case cases[] = {
      {R"({"signal":{"bulk_header":null}})", R"({"signal":"bulk_header"})"},
      {" {\"all\" : [ ] }\n", R"({"all":[]})"},
      {R"({"thread_len_at_least":1})", R"({"thread_len_at_least":1})"},
      {R"({"thread_len_at_least":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"thread_len_at_least":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"thread_len_at_least":2.5})", "invalid type: floating point `2.5`, expected u32 at line 1 column 26"},
      {R"("all")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {R"("everything")",
       "unknown variant `everything`, expected one of `all`, `any`, `not`, `from_address`, `from_domain`, "
       "`from_name_contains`, `subject_contains`, `addressed_to`, `list_id`, `signal`, `thread_len_at_least` at line 1 column 12"},
      {R"({"from":"a@x.org"})",
       "unknown variant `from`, expected one of `all`, `any`, `not`, `from_address`, `from_domain`, "
       "`from_name_contains`, `subject_contains`, `addressed_to`, `list_id`, `signal`, `thread_len_at_least` at line 1 column 7"},
      {R"({"from_domain":"x.org","list_id":"l"})", "expected value at line 1 column 23"},
      {R"({"signal":"in_bcc"})",
       "unknown variant `in_bcc`, expected one of `wrote_to_sender`, `replied_in_thread`, `bulk_header`, `auto_submitted`, "
       "`has_invite`, `has_attachment`, `in_to`, `in_cc` at line 1 column 18"},
      {R"({"any":{"list_id":"l"}})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"from_domain":7})", "invalid type: integer `7`, expected a string at line 1 column 16"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({"not":{"all":[]}} x)", "trailing characters at line 1 column 20"},
  };
  for (const Case& c : cases) {
    auto r = parse_condition(c.json);
    EXPECT_EQ(r ? write_condition(*r) : r.error().text(), c.expected) << c.json;
  }
}

TEST(RuleSpecDocument, ModelAnswers) {
  auto rule = read_compiled_rule(R"({"route":{"read":null},"when":{"from_domain":"x.org"}})");
  ASSERT_TRUE(rule.has_value()) << rule.error().text();
  EXPECT_EQ(*rule, (CompiledRule{Condition::test(T::FromDomain, "x.org"), RuleSplit::Read}));
  struct Case {
    const char* answer;
    const char* error;
  };
  const Case failing[] = {
      {R"({"when":{"from_domain":"x.org"},"route":"read","why":"because"})",
       "unknown field `why`, expected `when` or `route` at line 1 column 52"},
      {R"({"when":{"from_domain":"x.org"}})", "missing field `route` at line 1 column 32"},
      {R"({"route":"read","route":"act","when":{"from_domain":"x.org"}})", "duplicate field `route` at line 1 column 23"},
      {R"({"when":{"from_domain":"x.org"},"route":"Act"})",
       "unknown variant `Act`, expected one of `act`, `decide`, `read`, `discard` at line 1 column 45"},
      {R"([{"from_domain":"x.org"}])", "invalid length 1, expected struct CompiledRule with 2 elements at line 1 column 25"},
      {R"(Sure! {"when":{"from_domain":"x.org"},"route":"read"})", "expected value at line 1 column 1"},
  };
  for (const Case& c : failing) {
    auto r = read_compiled_rule(c.answer);
    ASSERT_FALSE(r.has_value()) << c.answer;
    EXPECT_EQ(r.error().text(), c.error) << c.answer;
  }
  struct Refusal {
    const char* answer;
    bool refused;
  };
  const Refusal refusals[] = {
      {" \n {\"unable\": true} \n", true},
      {R"({"unable":false})", false},
      {R"(I can't. {"unable":true})", false},
      {R"({"unable":true,"reason":"vague"})", false},
      {R"({"unable":true}.)", false},
      {R"(["unable"])", false},
      {"", false},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(parse_refusal(r.answer), r.refused) << r.answer;
  }
}

TEST(RuleSpecDocument, RouteWordsAreExact) {
  EXPECT_EQ(split_from_word("discard"), std::optional<RuleSplit>(RuleSplit::Discard));
  EXPECT_EQ(split_from_word("Act"), std::nullopt);
  EXPECT_EQ(split_from_word(""), std::nullopt);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(split_from_word(split_word(static_cast<RuleSplit>(i))), std::optional<RuleSplit>(static_cast<RuleSplit>(i)));
  }
}

}  // namespace
}  // namespace velmorant::rules
