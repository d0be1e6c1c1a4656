// Enumerations the store keeps as lower-case words, read back without failing on words this
// build does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmorant {

enum class RuleKind : std::uint8_t { Written, Compiled };

enum class ComposeState : std::uint8_t { Editing, Held, Sending, Failed, Discarded };

namespace rules {
// "written" or "compiled", exactly; anything else is no kind.
std::optional<RuleKind> kind_from_name(std::string_view name);
std::string_view kind_name(RuleKind kind);
}  // namespace rules

namespace drafts {
// "held", "sending", "failed" and "discarded", exactly; any other text reads as editing.
ComposeState state_from_name(std::string_view name);
std::string_view state_name(ComposeState state);
}  // namespace drafts

}  // namespace velmorant
