// The plain values behind the triage panel ("How triage is doing"): the statistics of the last
// days, the rules and learnt corrections, the on-device models' states, and the texts made from
// them. Only `TriagePanelData::load` calls the core; everything runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/triage_rules.hpp>

namespace velmorant::shell::reader {

// One model status line: what it is about, one line under it, and the state at the right.
struct ModelStatusRow {
  std::string title;
  std::string detail;
  std::string value;
  friend bool operator==(const ModelStatusRow&, const ModelStatusRow&) = default;
};

// The model states read from the on-device engine.
struct PanelModels {
  bindings::WeightState triage;
  bindings::WeightState embedding;
  bindings::AiStatus status;
  bindings::AiModelFacts facts;

  // Anything with the engine's four reads (`triageWeights`, `embeddingWeights`, `status`,
  // `modelFacts`), read in that order.
  template <class EngineLike>
  static PanelModels read(const EngineLike& engine) {
    PanelModels models;
    models.triage = engine.triageWeights();
    models.embedding = engine.embeddingWeights();
    models.status = engine.status();
    models.facts = engine.modelFacts();
    return models;
  }

  // The five rows of the status screen (and of the settings' intelligence pane).
  [[nodiscard]] static std::vector<ModelStatusRow> statusRows(const PanelModels& models);

  friend bool operator==(const PanelModels&, const PanelModels&) = default;
};

struct TriagePanelData {
  bindings::TriageStats stats;
  std::vector<models::PanelRule> rules;
  std::optional<PanelModels> models;            // none without an engine (nobody signed in yet)
  std::optional<bindings::SearchIndexProgress> index;  // none until the window has read it
  bool hasAccount = false;                              // the panel is about an account

  // Statistics (the empty ones without an account or when the core fails), the rules, and the
  // models when there is an engine; `index` is left for the window to read. `CoreLike` has the
  // core's `triageStats`, `rules` and `triageMemory`; `EngineLike` the engine's four reads.
  template <class CoreLike, class EngineLike>
  static TriagePanelData load(const CoreLike& core, std::optional<std::int64_t> account, const EngineLike* engine) {
    TriagePanelData data;
    data.hasAccount = account.has_value();
    data.stats = models::TriageRules::emptyStats();
    if (account) {
      auto stats = core.triageStats(*account);
      if (stats) data.stats = *stats;
    }
    data.rules = models::TriageRules::panelRules(core, account);
    if (engine != nullptr) data.models = PanelModels::read(*engine);
    return data;
  }
};

// The four (title, value) rows of the panel's "On this computer" column. Without an engine the
// models start after sign-in; with an account shown but no engine (a mailbox no provider stands
// behind, such as the demo's) no model runs here, and the rows say so: summaries made earlier
// still show on their threads, and no new ones are made.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> onThisMacRows(
    const std::optional<PanelModels>& models, const std::optional<bindings::SearchIndexProgress>& index,
    bool hasAccount = false);

// The statistics' statement when the model sorted nothing in the period (its counts are all 0):
// the period, and what sorts mail meanwhile.
[[nodiscard]] std::string nothingSortedText(std::uint32_t days);

// "Counting…", "Nothing yet", or "12,480 of 20,000".
[[nodiscard]] std::string indexProgressText(const std::optional<bindings::SearchIndexProgress>& index);

}  // namespace velmorant::shell::reader
