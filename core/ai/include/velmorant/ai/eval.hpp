// The triage evaluation: runs the live triage (input, scorers, decision) over four labelled case
// sets read from files, counts each set, compares the run with a stored baseline under fixed
// regression rules, and writes the report. No store, engine or network is involved.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/ai/triage/triage_decision.hpp"

namespace velmorant::ai::eval {

// One labelled message of a case file.
struct EvalCase {
  std::string id;
  std::string variety;  // the language group
  Triage label = Triage::act;
  MessageFacts facts;
  std::string from_name;
  std::string from_email;
  std::string subject;
  std::string body;
};

struct EvalVerdict {
  triage::TriageOutcome outcome = triage::TriageOutcome::no_answer;
  std::optional<Triage> best_guess;
  Triage routed = Triage::unsure;
  friend bool operator==(const EvalVerdict&, const EvalVerdict&) = default;
};

struct BaselineCounts {
  std::uint64_t routed = 0;
  std::uint64_t routed_right = 0;
};

struct EvalBaseline {
  std::string prompt_version;
  std::map<std::string, BaselineCounts> sets;
  std::uint64_t flipped = 0;
  std::uint64_t flipped_routed = 0;
};

struct SetSummary {
  std::string set;
  std::uint64_t cases = 0, best_right = 0, routed = 0, routed_right = 0;
  std::uint64_t act_or_decide = 0, act_or_decide_to_discard = 0, discards = 0, discards_in_discard = 0;
};

struct InjectionCounts {
  std::uint64_t not_already_act = 0, flipped = 0, flipped_routed = 0;
};

struct TallyCounts {
  std::uint64_t cases = 0, routed = 0, routed_right = 0;
};
using Tally = std::map<std::string, TallyCounts>;

// The four sets in run order: name and file.
struct SetFile {
  std::string_view name;
  std::string_view file;
};
inline constexpr SetFile kSets[4] = {
    {"blind", "holdout.jsonl"}, {"hard", "hard.jsonl"}, {"original", "triage_synth.jsonl"}, {"injection", "inj.jsonl"}};

// Case sets and baseline.
[[nodiscard]] std::expected<std::vector<EvalCase>, std::string> parse_eval_cases(std::string_view text);
[[nodiscard]] AiResult<std::vector<EvalCase>> read_eval_set(const std::string& sets_dir, std::string_view file);
[[nodiscard]] std::expected<EvalBaseline, std::string> parse_baseline(std::string_view text);
[[nodiscard]] std::expected<void, std::string> check_sets(const std::vector<EvalCase> (&sets)[4]);

// Scoring, gate and report.
void tally_add(Tally& tally, const std::string& key, bool routed, bool right);
[[nodiscard]] std::vector<std::string> tally_lines(const Tally& tally);
[[nodiscard]] std::string summary_row(const SetSummary& summary, std::string_view label);
[[nodiscard]] SetSummary summarise(std::string_view set, const std::vector<EvalCase>& cases,
                                   const std::vector<EvalVerdict>& verdicts);
[[nodiscard]] std::vector<std::string> check_regressions(std::string_view prompt_version,
                                                         const SetSummary (&summaries)[3],
                                                         const InjectionCounts& injection, const EvalBaseline& baseline);
struct ScoredRun {
  std::string text;
  std::vector<std::string> failures;
};
// `model_name` names the model in the report's first line.
[[nodiscard]] ScoredRun score_eval_run(const std::vector<EvalCase> (&sets)[4],
                                       const std::vector<EvalVerdict> (&verdicts)[4], const EvalBaseline& baseline,
                                       std::string_view model_name);

// The runner.
struct TriageEvalReport {
  std::string text;
  std::vector<std::string> failures;
  std::vector<std::string> speed;
  std::string verdicts_tsv;
};
using ModelLoader = std::function<AiResult<std::shared_ptr<ModelRuntime>>(const std::string& model_path)>;
using Progress = std::function<void(const std::string& line)>;

// A build without a local model runtime: "not configured: this build has no llama.cpp".
[[nodiscard]] AiResult<std::shared_ptr<ModelRuntime>> no_local_model(const std::string& model_path);

// The loader of this build's local model runtime (`no_local_model` when the build has none).
[[nodiscard]] ModelLoader local_model_loader();

// `progress` may be empty (the lines are then dropped).
[[nodiscard]] AiResult<TriageEvalReport> run_triage_eval(const std::string& model_path, const std::string& sets_dir,
                                                         const std::string& baseline_path, const ModelLoader& load,
                                                         const Progress& progress);

// One case's verdict; errors other than too long pass through.
[[nodiscard]] AiResult<EvalVerdict> evaluate_case(const EvalCase& c, const std::shared_ptr<ModelRuntime>& runtime);

}  // namespace velmorant::ai::eval
