// The fixed lists of the core's names that the interface hands out: the label colours and the
// swipe actions, each in declaration order. Built afresh on every call.
#pragma once

#include <vector>

#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/documents/swipes.hpp"

namespace velmorant::api {

// red, orange, amber, lime, green, mint, cyan, sky, indigo, violet, pink, brown, slate, grey.
[[nodiscard]] std::vector<LabelColour> label_colours();
// read/unread, archive, snooze, trash, flag, move.
[[nodiscard]] std::vector<SwipeAction> swipe_actions();

}  // namespace velmorant::api
