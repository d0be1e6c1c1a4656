#include "velmorant/shell/reader/triage_panel_data.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

namespace velmorant::shell::reader {
namespace {

using bindings::WeightState;
using Failure = bindings::Failure<bindings::CoreError>;

// A core with the three reads the panel makes; each answers or fails as a test sets it.
struct FakeCore {
  bool statsFail = false;
  mutable int statsCalls = 0;
  bindings::TriageStats stats{30, 10, 2, 1, 3, 87.5, 4.2, std::nullopt};
  std::expected<bindings::TriageStats, Failure> triageStats(std::int64_t) const {
    ++statsCalls;
    if (statsFail) return std::unexpected(Failure{bindings::CoreError{bindings::CoreError::Store{"no"}}});
    return stats;
  }
  std::expected<std::vector<bindings::RuleInfo>, Failure> rules(std::int64_t) const {
    bindings::RuleInfo rule;
    rule.id = 7;
    rule.description = "From the bank";
    rule.route = bindings::RuleSplit::act;
    return std::vector<bindings::RuleInfo>{rule};
  }
  std::expected<std::vector<bindings::TriageMemoryEntry>, Failure> triageMemory(std::int64_t) const {
    return std::vector<bindings::TriageMemoryEntry>{};
  }
};

struct FakeEngine {
  mutable std::vector<std::string> reads;
  WeightState triage{WeightState::Downloading{120'000'000, 1'500'000'000}};
  WeightState triageWeights() const {
    reads.push_back("triage");
    return triage;
  }
  WeightState embeddingWeights() const {
    reads.push_back("embedding");
    return WeightState{WeightState::Ready{}};
  }
  bindings::AiStatus status() const {
    reads.push_back("status");
    return {false, true, false};
  }
  bindings::AiModelFacts modelFacts() const {
    reads.push_back("facts");
    return {{"Qwen 0.5B", 1'500'000'000}, {"Embed", 120'000'000}, false};
  }
};

PanelModels modelsWith(WeightState triage, WeightState embedding, bindings::AiStatus status, bool platform = false) {
  return {std::move(triage), std::move(embedding), status,
          bindings::AiModelFacts{{"Qwen 0.5B", 1'500'000'000}, {"Embed", 120'000'000}, platform}};
}

TEST(TriagePanelData, LoadGathersStatisticsRulesAndModelsInOrder) {
  FakeCore core;
  FakeEngine engine;
  const auto data = TriagePanelData::load(core, std::optional<std::int64_t>(1), &engine);
  EXPECT_EQ(data.stats, core.stats);
  ASSERT_EQ(data.rules.size(), 1u);
  EXPECT_EQ(data.rules[0].subject, "From the bank");
  ASSERT_TRUE(data.models.has_value());
  EXPECT_EQ(engine.reads, (std::vector<std::string>{"triage", "embedding", "status", "facts"}));
  EXPECT_FALSE(data.index.has_value());
}

TEST(TriagePanelData, MissingAccountFailingStatisticsAndNoEngine) {
  FakeCore core;
  // No account: the empty statistics without asking the core, and no rules.
  const auto none = TriagePanelData::load(core, std::nullopt, static_cast<const FakeEngine*>(nullptr));
  EXPECT_EQ(core.statsCalls, 0);
  EXPECT_EQ(none.stats, models::TriageRules::emptyStats());
  EXPECT_EQ(none.stats.days, 14u);
  EXPECT_TRUE(none.rules.empty());
  EXPECT_FALSE(none.models.has_value());

  // The statistics fail: the empty ones, and the rules and models are still read.
  core.statsFail = true;
  FakeEngine engine;
  const auto failed = TriagePanelData::load(core, std::optional<std::int64_t>(1), &engine);
  EXPECT_EQ(failed.stats, models::TriageRules::emptyStats());
  EXPECT_EQ(failed.rules.size(), 1u);
  EXPECT_TRUE(failed.models.has_value());
}

TEST(TriagePanelData, StatusRowsForEachState) {
  const auto rows = PanelModels::statusRows(
      modelsWith(WeightState{WeightState::Waiting{0, 1'500'000'000}}, WeightState{WeightState::Verifying{}},
                 {false, false, false}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (ModelStatusRow{"Triage model", "Qwen 0.5B · 1.5 GB · runs on this computer",
                                     "Waiting for power · 1.5 GB"}));
  EXPECT_EQ(rows[1], (ModelStatusRow{"Triage",
                                     "Your rules already work. Other mail waits in Unsure until the model is ready.",
                                     "Waiting for the model"}));
  EXPECT_EQ(rows[2], (ModelStatusRow{"Summaries", "Use the triage model.", "Waiting for the model"}));
  EXPECT_EQ(rows[3], (ModelStatusRow{"Search by meaning", "Embed · 120 MB · runs on the processor",
                                     "Checking the download"}));
  EXPECT_EQ(rows[4], (ModelStatusRow{"Keyword search and everything else", "Works now, online or offline.", "Ready"}));

  struct Case {
    WeightState triage;
    bindings::AiStatus status;
    std::string first, triageValue, summariesValue;
  };
  const std::vector<Case> cases = {
      {WeightState{WeightState::Waiting{120'000'000, 1'500'000'000}}, {false, false, false},
       "Waiting for power · 120 MB of 1.5 GB", "Waiting for the model", "Waiting for the model"},
      {WeightState{WeightState::NotSupported{}}, {false, false, false}, "No model", "Needs a language model",
       "Needs a language model"},
      {WeightState{WeightState::Off{}}, {false, false, false}, "Off", "Off", "Off"},
      {WeightState{WeightState::Ready{}}, {true, true, false}, "Ready", "Ready", "Ready"},
      {WeightState{WeightState::Failed{"disk full"}}, {false, false, false}, "Couldn't download · disk full",
       "Waiting for the model", "Waiting for the model"},
      {WeightState{WeightState::Compiling{}}, {false, true, false}, "Preparing for this computer",
       "Waiting for the model", "Ready"},
  };
  for (const auto& c : cases) {
    const auto shown = PanelModels::statusRows(modelsWith(c.triage, WeightState{WeightState::Ready{}}, c.status));
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].value, c.first);
    EXPECT_EQ(shown[1].value, c.triageValue) << c.first;
    EXPECT_EQ(shown[2].value, c.summariesValue) << c.first;
  }
}

TEST(TriagePanelData, OnThisComputerRowsAndIndexText) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(onThisMacRows(std::nullopt, std::nullopt),
            (Rows{{"Triage model", "Starts after sign-in"},
                  {"System language model", "Starts after sign-in"},
                  {"Search by meaning", "Starts after sign-in"},
                  {"Summaries", "Starts after sign-in"}}));
  // An account with no engine behind it: no model runs here, and the rows say so; words are
  // still searched, and the summaries made earlier still show (the row said they were not
  // available beside the threads' cards of summaries made on this computer).
  EXPECT_EQ(onThisMacRows(std::nullopt, bindings::SearchIndexProgress{0, 329}, true),
            (Rows{{"Triage model", "Not available on this computer"},
                  {"System language model", "Off"},
                  {"Search by meaning", "Words only"},
                  {"Summaries", "Earlier ones only"}}));
  // Summaries running reads "Plugged in only" here but "Ready" in the status rows.
  const auto running = modelsWith(WeightState{WeightState::Ready{}}, WeightState{WeightState::Ready{}},
                                  {true, true, true}, true);
  EXPECT_EQ(onThisMacRows(running, bindings::SearchIndexProgress{12480, 20000}),
            (Rows{{"Triage model", "Ready"},
                  {"System language model", "Available"},
                  {"Search by meaning", "12,480 of 20,000"},
                  {"Summaries", "Plugged in only"}}));
  EXPECT_EQ(PanelModels::statusRows(running)[2].value, "Ready");
  // No model chosen: none is named, summaries (made earlier or not) need one, and the index count
  // of search by meaning is not shown as if words were not searched.
  auto none = modelsWith(WeightState{WeightState::NotSupported{}}, WeightState{WeightState::NotSupported{}},
                         {false, false, false});
  none.facts = {{"", 0}, {"", 0}, false};
  EXPECT_EQ(onThisMacRows(none, bindings::SearchIndexProgress{0, 329}),
            (Rows{{"Triage model", "No model"},
                  {"System language model", "Off"},
                  {"Search by meaning", "Words only: no model"},
                  {"Summaries", "Needs a language model"}}));
  const auto noneRows = PanelModels::statusRows(none);
  EXPECT_EQ(noneRows[0].detail, "None chosen: Settings, Intelligence takes a model file");
  EXPECT_EQ(noneRows[3].detail, "None chosen: Settings, Intelligence takes a model file");
  // Models off.
  auto off = modelsWith(WeightState{WeightState::Off{}}, WeightState{WeightState::Off{}}, {false, false, false});
  EXPECT_EQ(onThisMacRows(off, bindings::SearchIndexProgress{0, 329}),
            (Rows{{"Triage model", "Off"},
                  {"System language model", "Off"},
                  {"Search by meaning", "Off \u00B7 words are searched"},
                  {"Summaries", "Off"}}));

  EXPECT_EQ(indexProgressText(std::nullopt), "Counting…");
  EXPECT_EQ(indexProgressText(bindings::SearchIndexProgress{0, 0}), "Nothing yet");
  EXPECT_EQ(indexProgressText(bindings::SearchIndexProgress{1234, 5000}), "1,234 of 5,000");
}

TEST(TriagePanelData, ModelsCompareByEveryField) {
  const auto base = modelsWith(WeightState{WeightState::Downloading{1, 2}}, WeightState{WeightState::Ready{}},
                               {true, false, false});
  auto same = base;
  EXPECT_EQ(base, same);
  auto payload = base;
  payload.triage = WeightState{WeightState::Downloading{2, 2}};
  EXPECT_NE(base, payload);
  auto status = base;
  status.status.embeddings = true;
  EXPECT_NE(base, status);
  auto facts = base;
  facts.facts.embedding.size += 1;
  EXPECT_NE(base, facts);
}

}  // namespace
}  // namespace velmorant::shell::reader
