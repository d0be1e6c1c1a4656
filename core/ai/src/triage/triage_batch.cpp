#include "velmorant/ai/triage/triage_batch.hpp"

#include "velmorant/ai/triage/triage_scorer.hpp"
#include "velmorant/store/triage/triage_reads.hpp"
#include "velmorant/store/triage/triage_rows.hpp"

namespace velmorant::triage {

Status ModelTriageSave::apply(WriteTx& tx) const {
  ModelDecision d;
  d.label = label;
  d.confidence = confidence;
  d.model_ver = model_ver;
  d.tier = tier;
  d.device = device;
  d.reason = reason;
  auto saved = triage::save_model_decision(tx, message, d);
  if (!saved && saved.error().is_not_found()) return {};
  return saved;
}

std::string model_ver(const GenModelKey& key) {
  std::string out = key.adapter + "/" + key.variant + "/" + std::string(kPromptTag);
  if (key.os_build) out += "/" + *key.os_build;
  return out;
}

AiResult<TriageRun> decide(const TriageInput& input, const std::shared_ptr<ModelRuntime>& runtime) {
  auto scorer = scorer::pick_scorer(runtime);
  OrderSlots slots;
  for (std::uint8_t order = 0; order < 4; ++order) {
    auto scored = scorer->score(input::build_prompt(order, input), order);
    if (!scored) {
      if (scored.error().kind == AiError::Kind::TooLong) {
        return TriageRun{{0.0f, TriageOutcome::too_long, std::nullopt, Triage::unsure}, scorer->tier()};
      }
      return std::unexpected(scored.error());
    }
    slots[order] = *scored;
  }
  return TriageRun{decision::combine(slots, input.guard), scorer->tier()};
}

Result<std::vector<WorkOutcome>> TriageKind::run(const std::vector<AiWorkItem>& items, RunContext& context) {
  return run_batch(*this, items, context);
}

std::vector<WorkOutcome> run_batch(const TriageKind& kind, const std::vector<AiWorkItem>& items,
                                   RunContext& context) {
  using K = WorkOutcome::Kind;
  std::vector<WorkOutcome> outcomes;
  outcomes.reserve(items.size());
  for (const AiWorkItem& item : items) {
    auto row = read::triage_input(context.store, item.message_id);
    if (!row) {
      outcomes.push_back(WorkOutcome::of(K::failed));
      continue;
    }
    if (!*row) {
      outcomes.push_back(WorkOutcome::of(K::gone));
      continue;
    }
    const TriageInput in = input::build_input_for_message(**row);
    // A reference of our own: a runtime replaced in the slots meanwhile stays alive.
    const std::shared_ptr<ModelRuntime> runtime = kind.override_runtime() ? kind.override_runtime()
                                                                          : context.snapshot.slot_a;
    const std::string facts = input::facts_text(in.facts);
    auto ran = decide(in, runtime);
    if (!ran) {
      switch (ran.error().kind) {
        case AiError::Kind::NotConfigured: outcomes.push_back(WorkOutcome::of(K::not_configured)); break;
        case AiError::Kind::RateLimited: outcomes.push_back(WorkOutcome::of(K::rate_limited)); break;
        default: outcomes.push_back(WorkOutcome::of(K::failed)); break;
      }
      continue;
    }
    ModelTriageSave save;
    save.model_ver = model_ver(runtime->model_key());
    save.reason = std::string(decision::outcome_label(ran->decision.outcome)) + "|" + facts;
    save.confidence = static_cast<double>(ran->decision.confidence);
    save.label = ran->decision.label;
    save.tier = ran->tier;
    save.message = item.message_id;
    outcomes.push_back(WorkOutcome::save([save = std::move(save)](WriteTx& tx) { return save.apply(tx); }));
  }
  return outcomes;
}

}  // namespace velmorant::triage
