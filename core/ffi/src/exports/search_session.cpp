// Bodies of the search session's exports and of the proposed rule's.
#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

// The engine's embedding runtime, held by the operation for as long as it runs.
Operation<Result<SearchReading>> search_session_meaning(const std::shared_ptr<SearchSession>& self,
                                                        std::shared_ptr<api::AiEngine> engine) {
  return search_by_meaning(self, engine::snapshot(*engine->engine().state()).embedding);
}

// The engine's slot for reading searches (the same one that proposes rules).
Operation<Result<SearchReading>> search_session_read_with_model(const std::shared_ptr<SearchSession>& self,
                                                                std::shared_ptr<api::AiEngine> engine) {
  return read_with_model(self, engine::snapshot(*engine->engine().state()).slot_c);
}

Result<SearchReading> search_session_refine(const std::shared_ptr<SearchSession>& self, std::string query,
                                            std::vector<std::uint32_t> disabled_chips,
                                            std::int32_t utc_offset_minutes) {
  return self->refine(query, disabled_chips, utc_offset_minutes);
}

std::shared_ptr<MailView> search_session_view(const std::shared_ptr<SearchSession>& self) { return self->view(); }

std::string proposed_rule_description(const std::shared_ptr<ProposedRule>& self) { return self->description(); }

RuleKind proposed_rule_kind(const std::shared_ptr<ProposedRule>& self) { return self->kind(); }

RuleSplit proposed_rule_route(const std::shared_ptr<ProposedRule>& self) { return self->route(); }

}  // namespace velmorant::abi::bodies
