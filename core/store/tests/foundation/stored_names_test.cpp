#include "velmorant/store/foundation/stored_names.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TEST(StoredNames, DraftStatesReadWithoutFailing) {
  struct Case {
    std::string_view text;
    ComposeState state;
  };
  const Case cases[] = {
      {"editing", ComposeState::Editing}, {"held", ComposeState::Held},           {"sending", ComposeState::Sending},
      {"failed", ComposeState::Failed},   {"discarded", ComposeState::Discarded}, {"Held", ComposeState::Editing},
      {"", ComposeState::Editing},        {" held", ComposeState::Editing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(drafts::state_from_name(c.text), c.state);
  }
  for (auto s : {ComposeState::Editing, ComposeState::Held, ComposeState::Sending, ComposeState::Failed,
                 ComposeState::Discarded}) {
    EXPECT_EQ(drafts::state_from_name(drafts::state_name(s)), s);
  }
}

TEST(StoredNames, RuleKindsAreExactWords) {
  EXPECT_EQ(rules::kind_from_name("written"), RuleKind::Written);
  EXPECT_EQ(rules::kind_from_name("compiled"), RuleKind::Compiled);
  EXPECT_EQ(rules::kind_from_name("Compiled"), std::nullopt);
  EXPECT_EQ(rules::kind_from_name("learned"), std::nullopt);
  EXPECT_EQ(rules::kind_from_name(rules::kind_name(RuleKind::Compiled)), RuleKind::Compiled);
}

}  // namespace
}  // namespace velmorant
