// The fixed lists of the core's names that the interface hands out: the label colours and the
// swipe actions, each in declaration order, and the default swipes. Built afresh on every call.
// Also the swipe setting checked and repaired against the command catalogue.
#pragma once

#include <optional>
#include <vector>

#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/documents/swipes.hpp"

namespace velmorant::api {

// red, orange, amber, lime, green, mint, cyan, sky, indigo, violet, pink, brown, slate, grey.
[[nodiscard]] std::vector<LabelColour> label_colours();
// read/unread, archive, snooze, trash, flag, move.
[[nodiscard]] std::vector<SwipeAction> swipe_actions();
// Read/unread, archive, snooze (flag while the catalogue marks snooze unavailable), trash.
[[nodiscard]] Swipes default_swipes();

}  // namespace velmorant::api

namespace velmorant::swipes {

// The first action, in slot order (leading short, leading long, trailing short, trailing long),
// whose command the catalogue marks unavailable; checked before a swipe setting is saved.
[[nodiscard]] std::optional<SwipeAction> first_unavailable(const Swipes& swipes);
// Each action whose command the catalogue marks unavailable replaced by its slot's default;
// applied to the stored setting when it is read.
[[nodiscard]] Swipes available_or_default(const Swipes& swipes);

}  // namespace velmorant::swipes
