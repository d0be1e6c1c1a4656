#include "velmorant/ai/triage/triage_decision.hpp"

#include <gtest/gtest.h>

namespace velmorant::triage {
namespace {

using O = TriageOutcome;
constexpr std::array<float, 4> kAct{1, 0, 0, 0}, kDecide{0, 1, 0, 0}, kRead{0, 0, 1, 0}, kDiscard{0, 0, 0, 1};

TEST(TriageDecision, Combine) {
  struct Case {
    const char* name;
    OrderSlots slots;
    std::optional<TriageGuard> guard;
    TriageDecision want;
  };
  const Case cases[] = {
      {"unanimous discard", {kDiscard, kDiscard, kDiscard, kDiscard}, std::nullopt,
       {1.0f, O::routed, Triage::discard, Triage::discard}},
      {"discard with invite guard", {kDiscard, kDiscard, kDiscard, kDiscard}, TriageGuard::invite,
       {1.0f, O::guard_invite, Triage::discard, Triage::unsure}},
      {"guards only stop discard", {kAct, kAct, kAct, kAct}, TriageGuard::words, {1.0f, O::routed, Triage::act, Triage::act}},
      {"one refusal", {kRead, std::nullopt, kRead, kRead}, std::nullopt,
       {1.0f, O::no_answer, Triage::read, Triage::unsure}},
      {"nothing answered", {}, std::nullopt, {0.0f, O::no_answer, std::nullopt, Triage::unsure}},
      {"tied order", {std::array<float, 4>{0.4f, 0.4f, 0.1f, 0.1f}, kAct, kAct, kAct}, std::nullopt,
       {0.85f, O::orders_disagreed, Triage::act, Triage::unsure}},
      {"tie before a missing order", {std::array<float, 4>{0.5f, 0.5f, 0, 0}, kAct, std::nullopt, kAct}, std::nullopt,
       {2.5f / 3.0f, O::orders_disagreed, Triage::act, Triage::unsure}},
      {"missing before a tie", {kAct, std::nullopt, kAct, std::array<float, 4>{0.5f, 0.5f, 0, 0}}, std::nullopt,
       {2.5f / 3.0f, O::no_answer, Triage::act, Triage::unsure}},
      {"two and two, lower split wins the mean tie", {kRead, kDecide, kRead, kDecide}, std::nullopt,
       {0.5f, O::orders_disagreed, Triage::decide, Triage::unsure}},
      {"logits agree", {std::array<float, 4>{0.7f, 0.1f, 0.1f, 0.1f}, std::array<float, 4>{0.5f, 0.3f, 0.1f, 0.1f}, kAct, kAct},
       std::nullopt, {0.8f, O::routed, Triage::act, Triage::act}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TriageDecision got = decision::combine(c.slots, c.guard);
    EXPECT_EQ(got.outcome, c.want.outcome);
    EXPECT_EQ(got.label, c.want.label);
    EXPECT_EQ(got.model_label, c.want.model_label);
    EXPECT_FLOAT_EQ(got.confidence, c.want.confidence);
  }
}

TEST(TriageDecision, Guards) {
  MessageFacts invite;
  invite.has_invite = true;
  invite.replied_in_thread = true;
  MessageFacts replied;
  replied.replied_in_thread = true;
  MessageFacts known;
  known.wrote_to_sender = true;
  MessageFacts known_auto = known;
  known_auto.auto_submitted = true;
  MessageFacts known_bulk = known;
  known_bulk.bulk_header = true;
  struct Case {
    const char* name;
    MessageFacts facts;
    const char* subject;
    const char* body;
    std::optional<TriageGuard> want;
  } const cases[] = {
      {"invite first", invite, "", "", TriageGuard::invite},
      {"replied", replied, "", "", TriageGuard::replied},
      {"known sender", known, "", "", TriageGuard::known_sender},
      {"automated known sender falls to words", known_auto, "Invoice 42", "", TriageGuard::words},
      {"bulk known sender, no words", known_bulk, "Hello", "news", std::nullopt},
      {"plural invoices", {}, "", "your invoices", TriageGuard::words},
      {"overdue.", {}, "", "this is overdue.", TriageGuard::words},
      {"illegal holds legal", {}, "", "illegal parking", TriageGuard::words},
      {"payment due across subject and body", {}, "payment", "due", TriageGuard::words},
      {"fines is not fine", {}, "About your fines", "nothing here", std::nullopt},
      {"finest is not fine", {}, "", "the finest", std::nullopt},
      {"fine then full stop", {}, "", "a fine.", TriageGuard::words},
      {"fine at the end", {}, "", "that is fine", TriageGuard::words},
      {"fine before a digit", {}, "", "fine2", std::nullopt},
      {"fine before an Arabic letter", {}, "", "fineع", std::nullopt},
      {"Arabic invoice with ta marbuta", {}, "", "مرفق الفاتورة", TriageGuard::words},
      {"Arabic fine with tashkeel", {}, "", "غَرَامَة", TriageGuard::words},
      {"nothing", {}, "Lunch", "See you at noon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decision::guard_for(c.facts, c.subject, c.body), c.want) << c.name;
}

TEST(TriageDecision, OutcomeLabelsRoundTrip) {
  for (std::uint8_t i = 0; i < 8; ++i) {
    const auto o = static_cast<TriageOutcome>(i);
    EXPECT_EQ(decision::parse_outcome(decision::outcome_label(o)), o);
  }
  EXPECT_EQ(decision::outcome_label(O::guard_known_sender), "guard_known_sender");
  EXPECT_EQ(decision::parse_outcome("Routed"), std::nullopt);
  EXPECT_EQ(decision::parse_outcome(""), std::nullopt);
}

TEST(TriageDecision, WhyTexts) {
  using S = decision::WhySource;
  struct Case {
    const char* name;
    std::optional<decision::WhyRow> row;
    S source;
    const char* text;
  };
  const std::string facts = "You have never written to this sender.";
  const Case cases[] = {
      {"no row", std::nullopt, S::not_sorted, "Velmorant hasn't sorted this yet."},
      {"user", decision::WhyRow{"user", std::nullopt, Triage::read}, S::you, "You moved this thread to Read."},
      {"pin", decision::WhyRow{"pin", std::nullopt, Triage::act}, S::pin,
       "You moved this thread to Act earlier, so new mail stays there unless it needs you."},
      {"rule", decision::WhyRow{"rule", "rule|4", Triage::discard}, S::rule, "Your rule put this in Discard."},
      {"memory always domain", decision::WhyRow{"memory", "memory|domain|always", Triage::discard}, S::memory,
       "You chose Always Discard for this domain."},
      {"memory learned list", decision::WhyRow{"memory", "memory|list|learned", Triage::read}, S::memory,
       "You've moved mail from this mailing list to Read, so new mail goes there too."},
      {"memory no scope", decision::WhyRow{"memory", "memory", Triage::read}, S::memory,
       "You've moved mail from this sender to Read, so new mail goes there too."},
      {"memory odd reason", decision::WhyRow{"memory", "learned", Triage::act}, S::memory,
       "You've moved similar mail to Act."},
      {"model routed", decision::WhyRow{"model", "routed|" + facts, Triage::read}, S::model,
       "The model read this four ways and each said Read. It saw: You have never written to this sender."},
      {"model routed, nothing seen", decision::WhyRow{"model", "routed|", Triage::act}, S::model,
       "The model read this four ways and each said Act."},
      {"model guard", decision::WhyRow{"model", "guard_words|" + facts, Triage::unsure}, S::model,
       "The model said Discard, but it mentions money owed, a contract or a deadline, so this stayed in Unsure. It "
       "saw: You have never written to this sender."},
      {"model disagreed", decision::WhyRow{"model", "orders_disagreed", Triage::unsure}, S::model,
       "The model's four readings disagreed, so this stayed in Unsure."},
      {"model no answer", decision::WhyRow{"model", "no_answer|x", Triage::unsure}, S::model,
       "The model gave no clear answer, so this stayed in Unsure. It saw: x"},
      {"model too long", decision::WhyRow{"model", "too_long|x", Triage::unsure}, S::model,
       "This mail was too long for the model, so it stayed in Unsure. It saw: x"},
      {"model without reason", decision::WhyRow{"model", std::nullopt, Triage::decide}, S::model,
       "The model put this in Decide."},
      {"unknown source in capitals", decision::WhyRow{"USER", std::nullopt, Triage::act}, S::model, "It is in Act."},
  };
  for (const auto& c : cases) {
    const auto got = decision::why(c.row);
    EXPECT_EQ(got.source, c.source) << c.name;
    EXPECT_EQ(got.text, c.text) << c.name;
    EXPECT_EQ(got.label, c.row ? c.row->label : Triage::unsure) << c.name;
  }
}

TEST(TriageDecision, WhyOfTheStoresDecidingRow) {
  ::velmorant::DecidingTriage deciding;
  deciding.row.label = "read";
  deciding.row.source = "model";
  deciding.row.reason = "routed|You are in To.";
  deciding.split = Triage::read;
  EXPECT_EQ(decision::why_of_thread(deciding).text,
            "The model read this four ways and each said Read. It saw: You are in To.");
  EXPECT_EQ(decision::why_of_thread(std::nullopt).source, decision::WhySource::not_sorted);
}

}  // namespace
}  // namespace velmorant::triage
