#include "velmorant/core/names/vocabulary.hpp"

#include "velmorant/core/commands/catalogue.hpp"

namespace velmorant::api {

std::vector<LabelColour> label_colours() {
  std::vector<LabelColour> out;
  for (int i = 0; i <= static_cast<int>(LabelColour::grey); ++i) out.push_back(static_cast<LabelColour>(i));
  return out;
}

std::vector<SwipeAction> swipe_actions() {
  std::vector<SwipeAction> out;
  for (int i = 0; i <= static_cast<int>(SwipeAction::Move); ++i) out.push_back(static_cast<SwipeAction>(i));
  return out;
}

}  // namespace velmorant::api

namespace velmorant::api {

Swipes default_swipes() { return Swipes::defaults(commands::swipe_availability()); }

}  // namespace velmorant::api

namespace velmorant::swipes {

std::optional<SwipeAction> first_unavailable(const Swipes& swipes) {
  return first_unavailable(swipes, commands::swipe_availability());
}

Swipes available_or_default(const Swipes& swipes) { return replace_unavailable(swipes, commands::swipe_availability()); }

}  // namespace velmorant::swipes
