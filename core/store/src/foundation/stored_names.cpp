#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant {

namespace rules {
std::optional<RuleKind> kind_from_name(std::string_view name) {
  if (name == "written") return RuleKind::Written;
  if (name == "compiled") return RuleKind::Compiled;
  return std::nullopt;
}

std::string_view kind_name(RuleKind kind) { return kind == RuleKind::Compiled ? "compiled" : "written"; }
}  // namespace rules

namespace drafts {
ComposeState state_from_name(std::string_view name) {
  if (name == "held") return ComposeState::Held;
  if (name == "sending") return ComposeState::Sending;
  if (name == "failed") return ComposeState::Failed;
  if (name == "discarded") return ComposeState::Discarded;
  return ComposeState::Editing;
}

std::string_view state_name(ComposeState state) {
  switch (state) {
    case ComposeState::Held: return "held";
    case ComposeState::Sending: return "sending";
    case ComposeState::Failed: return "failed";
    case ComposeState::Discarded: return "discarded";
    case ComposeState::Editing: break;
  }
  return "editing";
}
}  // namespace drafts

}  // namespace velmorant
