// A sorting rule proposed from the user's own sentence: the model answers with a rule in the
// stored rules' condition language, or declines; the store's strict reader decides what is a
// rule. Nothing is stored here: the user confirms the proposal first.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/store/documents/rule_spec.hpp"

namespace velmorant::ai::rules {

inline constexpr std::size_t kMaxChars = 300;
inline constexpr std::uint32_t kMaxTokens = 256;

using RuleCompileResult = std::expected<CompiledRule, RuleCompileError>;

// Normalises the sentence and checks its length (a failure there is the operation's result at
// once), then asks the runtime; finished when the runtime's call is.
[[nodiscard]] Operation<RuleCompileResult> compile(ModelRuntime& runtime, std::string_view sentence);
[[nodiscard]] ChatPrompt rule_prompt(std::string_view sentence);
// CannotExpress for the refusal object, Rejected for anything the rule reader refuses.
[[nodiscard]] std::expected<CompiledRule, RuleCompileError> read_answer(std::string_view answer);

}  // namespace velmorant::ai::rules
