// The triage split of a message or thread: act, decide, read, discard, or unsure when nothing
// has decided. Stored as its lower-case name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmorant {

enum class Triage : std::uint8_t { act, decide, read, discard, unsure };

// "act", "decide", "read", "discard", "unsure".
[[nodiscard]] std::string_view triage_name(Triage split);

namespace aggregate {
// The split of a stored label text: the four decided names map to their cases; any other text,
// and no text, is unsure.
[[nodiscard]] Triage split_from_label(std::optional<std::string_view> label);
}  // namespace aggregate

}  // namespace velmorant
