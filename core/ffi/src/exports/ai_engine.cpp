// Bodies of the AI engine object's exports: the engine's controls and model states, its start on
// a core's store, and the three requests that run one model call each.
#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/rule_proposal.hpp"
#include "adapters/port_adapters.hpp"
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

WeightState ai_engine_embedding_weights(const std::shared_ptr<api::AiEngine>& self) {
  return self->engine().embedding_weights();
}

void ai_engine_input_seen(const std::shared_ptr<api::AiEngine>& self) { self->engine().input_seen(); }

AiModelFacts ai_engine_model_facts(const std::shared_ptr<api::AiEngine>& self) { return self->model_facts(); }

void ai_engine_power_changed(const std::shared_ptr<api::AiEngine>& self, PowerState state) {
  self->engine().power_changed(state);
}

void ai_engine_remove_models(const std::shared_ptr<api::AiEngine>& self) { self->engine().remove_models(); }

void ai_engine_set_on_screen(const std::shared_ptr<api::AiEngine>& self, bool on_screen) {
  self->engine().set_on_screen(on_screen);
}

void ai_engine_set_wanted(const std::shared_ptr<api::AiEngine>& self, bool wanted) {
  self->engine().set_wanted(wanted);
}

void ai_engine_shutdown(const std::shared_ptr<api::AiEngine>& self) { self->shutdown(); }

Status ai_engine_start(const std::shared_ptr<api::AiEngine>& self, std::shared_ptr<Core> core,
                       std::shared_ptr<abi::PlatformAiTrace> trace) {
  return self->start(*core, ports::trace_port(std::move(trace)));
}

AiStatus ai_engine_status(const std::shared_ptr<api::AiEngine>& self) { return self->engine().status(); }

// The slot of the application's test generation: the platform's generation port when one was
// given, else a runtime that answers "no model available".
AiCall<GenOutcome> ai_engine_test_generation(const std::shared_ptr<api::AiEngine>& self, GenRequest request) {
  auto runtime = engine::snapshot(*self->engine().state()).slot_b;
  auto call = runtime->generate(request);
  return std::move(call).then([runtime](AiResult<GenOutcome> outcome) { return outcome; });
}

Status ai_engine_offer_downloads(const std::shared_ptr<api::AiEngine>& self, std::optional<ModelDownload> generation,
                                 std::optional<ModelDownload> embedding) {
  return self->offer_downloads(std::move(generation), std::move(embedding));
}

Status ai_engine_use_model_file(const std::shared_ptr<api::AiEngine>& self, std::uint8_t model, std::string path) {
  return self->use_model_file(model, path);
}

void ai_engine_thread_in_view(const std::shared_ptr<api::AiEngine>& self, std::optional<std::int64_t> thread) {
  self->engine().thread_in_view(thread);
}

// The triage slot's scores of the options, one per option in their order.
AiCall<std::vector<float>> ai_engine_triage_choice(const std::shared_ptr<api::AiEngine>& self, ChatPrompt prompt,
                                                   std::vector<std::string> options) {
  auto runtime = engine::snapshot(*self->engine().state()).slot_a;
  auto call = runtime->score_options(prompt, options);
  return std::move(call).then([runtime](AiResult<std::vector<float>> scores) { return scores; });
}

WeightState ai_engine_triage_weights(const std::shared_ptr<api::AiEngine>& self) {
  return self->engine().triage_weights();
}

// A rule proposal from the sentence, by the slot that also reads searches.
Operation<std::expected<std::shared_ptr<ProposedRule>, RuleCompileError>> ai_engine_compile_rule(
    const std::shared_ptr<api::AiEngine>& self, std::string text) {
  auto runtime = engine::snapshot(*self->engine().state()).slot_c;
  auto compiled = ai::rules::compile(*runtime, text);
  return std::move(compiled).then(
      [runtime](ai::rules::RuleCompileResult rule) -> std::expected<std::shared_ptr<ProposedRule>, RuleCompileError> {
        if (!rule) return std::unexpected(std::move(rule.error()));
        return std::make_shared<ProposedRule>(std::move(*rule));
      });
}

}  // namespace velmorant::abi::bodies
