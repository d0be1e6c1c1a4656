#include "velmorant/shell/reader/triage_panel_data.hpp"

#include <string>
#include <variant>

#include <velmorant/models/app_number.hpp>
#include <velmorant/platform/model_texts.hpp>

namespace velmorant::shell::reader {
namespace {

using platform::ModelStateText;

std::string statusText(const bindings::WeightState& state) {
  return ModelStateText::statusText(state, ModelStateText::Device::desktop);
}

bool notSupported(const bindings::WeightState& state) {
  return std::holds_alternative<bindings::WeightState::NotSupported>(state.value);
}

bool off(const bindings::WeightState& state) { return std::holds_alternative<bindings::WeightState::Off>(state.value); }

// A model's state; with no model chosen or offered, that there is none (this computer could run
// one).
std::string modelValue(const bindings::WeightState& state) {
  if (notSupported(state)) return "No model";
  return statusText(state);
}

// The value of the rows that wait on the triage model (triage and summaries). Summaries made
// earlier stay on their threads; the row says whether new ones are made.
std::string waitingValue(bool running, const PanelModels& models, const char* whenRunning) {
  if (running) return whenRunning;
  if (notSupported(models.triage)) return "Needs a language model";
  if (off(models.triage)) return "Off";
  return "Waiting for the model";
}

std::string factLine(const bindings::ModelFact& fact, const char* where) {
  if (fact.name.empty()) return "None chosen: Settings, Intelligence takes a model file";
  return fact.name + " \u00B7 " + ModelStateText::sizeText(fact.size) + " \u00B7 " + where;
}

// The index counts the mail searched by meaning; words are searched whether or not it runs.
std::string meaningValue(const PanelModels& models, const std::optional<bindings::SearchIndexProgress>& index) {
  if (std::holds_alternative<bindings::WeightState::Ready>(models.embedding.value)) return indexProgressText(index);
  if (off(models.embedding)) return "Off \u00B7 words are searched";
  if (notSupported(models.embedding)) return "Words only: no model";
  return "Words only for now";
}

}  // namespace

std::vector<ModelStatusRow> PanelModels::statusRows(const PanelModels& models) {
  return {
      {"Triage model", factLine(models.facts.triage, "runs on this computer"), modelValue(models.triage)},
      {"Triage", "Your rules already work. Other mail waits in Unsure until the model is ready.",
       waitingValue(models.status.triage, models, "Ready")},
      {"Summaries", "Use the triage model.", waitingValue(models.status.summaries, models, "Ready")},
      {"Search by meaning", factLine(models.facts.embedding, "runs on the processor"), modelValue(models.embedding)},
      {"Keyword search and everything else", "Works now, online or offline.", "Ready"},
  };
}

std::vector<std::pair<std::string, std::string>> onThisMacRows(
    const std::optional<PanelModels>& models, const std::optional<bindings::SearchIndexProgress>& index,
    bool hasAccount) {
  if (!models && !hasAccount) {
    const std::string beforeSignIn = "Starts after sign-in";
    return {{"Triage model", beforeSignIn},
            {"System language model", beforeSignIn},
            {"Search by meaning", beforeSignIn},
            {"Summaries", beforeSignIn}};
  }
  if (!models) {
    // No engine runs for this account (a mailbox no provider stands behind, such as the demo's):
    // no new summaries are made, and those made earlier still show on their threads.
    return {{"Triage model", "Not available on this computer"},
            {"System language model", "Off"},
            {"Search by meaning", "Words only"},
            {"Summaries", "Earlier ones only"}};
  }
  return {{"Triage model", modelValue(models->triage)},
          {"System language model", models->facts.platformGeneration ? "Available" : "Off"},
          {"Search by meaning", meaningValue(*models, index)},
          {"Summaries", waitingValue(models->status.summaries, *models, "Plugged in only")}};
}

std::string nothingSortedText(std::uint32_t days) {
  return "The model sorted no mail in the last " + std::to_string(days) +
         " days. Your rules already work. Other mail waits in Unsure until the model is ready.";
}

std::string indexProgressText(const std::optional<bindings::SearchIndexProgress>& index) {
  if (!index) return "Counting\u2026";
  if (index->total == 0) return "Nothing yet";
  return models::AppNumber::text(index->indexed) + " of " + models::AppNumber::text(index->total);
}

}  // namespace velmorant::shell::reader
