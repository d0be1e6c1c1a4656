#include "velmorant/models/triage_rules.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <unordered_set>

namespace velmorant::models {
namespace {

using bindings::CoreError;
using bindings::Failure;
using bindings::MemoryScope;
using bindings::Triage;

// Stands in for the core: answers or fails each read, and counts the reads.
struct FakeCore {
  std::expected<std::vector<bindings::RuleInfo>, Failure<CoreError>> rulesAnswer;
  std::expected<std::vector<bindings::TriageMemoryEntry>, Failure<CoreError>> memoryAnswer;
  mutable int reads = 0;
  auto rules(std::int64_t) const {
    ++reads;
    return rulesAnswer;
  }
  auto triageMemory(std::int64_t) const {
    ++reads;
    return memoryAnswer;
  }
};

Failure<CoreError> storeFailure() { return Failure<CoreError>(CoreError{CoreError::Store{"disk"}}); }

bindings::TriageMemoryEntry entry(MemoryScope scope, std::string key, bool isRule, std::uint32_t corrections) {
  bindings::TriageMemoryEntry e;
  e.scope = scope;
  e.key = std::move(key);
  e.subject = "Subject " + e.key;
  e.rtl = true;
  e.label = Triage::read;
  e.corrections = corrections;
  e.isRule = isRule;
  return e;
}

TEST(TriageRules, RulesThenLearntEntries) {
  FakeCore core;
  core.rulesAnswer = std::vector<bindings::RuleInfo>{{7, bindings::RuleKind::written, "From the bank", bindings::RuleSplit::decide}};
  core.memoryAnswer = std::vector<bindings::TriageMemoryEntry>{entry(MemoryScope::sender, "a@b", true, 4),
                                                                entry(MemoryScope::domain, "b.c", false, 1),
                                                                entry(MemoryScope::list, "l", false, 0)};
  const auto rows = TriageRules::panelRules(core, 3);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].source, PanelRule::Source(PanelRule::Rule{7}));
  EXPECT_EQ(rows[0].subject, "From the bank");
  EXPECT_FALSE(rows[0].rtl);
  EXPECT_EQ(rows[0].split, Triage::decide);
  EXPECT_EQ(rows[0].note, std::nullopt);
  EXPECT_EQ(rows[1].source, PanelRule::Source(PanelRule::Memory{3, MemoryScope::sender, "a@b"}));
  EXPECT_EQ(rows[1].split, Triage::read);
  EXPECT_EQ(rows[1].note, std::nullopt);
  EXPECT_TRUE(rows[1].rtl);
  EXPECT_EQ(rows[2].split, std::nullopt);
  EXPECT_EQ(rows[2].note, "1 correction, no rule yet");
  EXPECT_EQ(rows[3].note, "0 corrections, no rule yet");
}

TEST(TriageRules, NoAccountAsksNothingAndOneFailureKeepsTheOtherRows) {
  FakeCore core;
  EXPECT_TRUE(TriageRules::panelRules(core, std::nullopt).empty());
  EXPECT_EQ(core.reads, 0);

  core.rulesAnswer = std::unexpected(storeFailure());
  core.memoryAnswer = std::vector<bindings::TriageMemoryEntry>{entry(MemoryScope::sender, "a@b", false, 2)};
  auto rows = TriageRules::panelRules(core, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].note, "2 corrections, no rule yet");

  core.rulesAnswer = std::vector<bindings::RuleInfo>{{1, bindings::RuleKind::compiled, "x", bindings::RuleSplit::discard}};
  core.memoryAnswer = std::unexpected(storeFailure());
  rows = TriageRules::panelRules(core, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].split, Triage::discard);

  core.rulesAnswer = std::vector<bindings::RuleInfo>{};
  core.memoryAnswer = std::vector<bindings::TriageMemoryEntry>{};
  EXPECT_TRUE(TriageRules::panelRules(core, 1).empty());
}

TEST(TriageRules, SourcesCompareAndHashByTheirParts) {
  const PanelRule::Source sender = PanelRule::Memory{1, MemoryScope::sender, "k"};
  const PanelRule::Source domain = PanelRule::Memory{1, MemoryScope::domain, "k"};
  const PanelRule::Source rule = PanelRule::Rule{1};
  EXPECT_NE(sender, domain);
  EXPECT_NE(rule, sender);
  EXPECT_EQ(sender, PanelRule::Source(PanelRule::Memory{1, MemoryScope::sender, "k"}));
  std::unordered_set<PanelRule::Source, PanelRuleSourceHash> set{sender, domain, rule, sender};
  EXPECT_EQ(set.size(), 3u);
}

TEST(TriageRules, Texts) {
  const std::pair<std::optional<double>, const char*> cases[] = {
      {std::nullopt, "\u2013"}, {0.0, "0%"}, {9.94, "9.9%"}, {9.95, "10%"}, {0.04, "0.0%"}, {42.6, "43%"}, {100.0, "100%"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(TriageRules::percentText(value), text);
  EXPECT_EQ(TriageRules::correctionsNote(1), "1 correction, no rule yet");
  EXPECT_EQ(TriageRules::correctionsNote(2), "2 corrections, no rule yet");
  const auto stats = TriageRules::emptyStats();
  EXPECT_EQ(stats.days, 14u);
  EXPECT_EQ(stats.sorted + stats.unsure + stats.moved + stats.rescued, 0u);
  EXPECT_FALSE(stats.sortedPercent || stats.unsurePercent || stats.movedPercent);
}

}  // namespace
}  // namespace velmorant::models
