#include "velmorant/core/names/vocabulary.hpp"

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
