#include "velmorant/shell/palette/move_picker.hpp"

#include <algorithm>

#include <velmorant/models/theme_tokens.hpp>

#include "text/text_match.hpp"
#include "text/unicode_text.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell {
namespace {

bool isLabel(const bindings::Destination& destination) {
  return std::holds_alternative<bindings::Destination::Label>(destination.value);
}

// The parent path of a destination: its path without the " / " and the name at its end, in
// characters; none when the path holds no more than the name.
std::optional<std::string> parentPath(const bindings::MoveDestination& destination) {
  const auto pathBounds = text::characterBounds(destination.path);
  const auto nameCharacters = text::characterBounds(destination.name).size() - 1;
  const auto pathCharacters = pathBounds.size() - 1;
  if (pathCharacters <= nameCharacters + 3) return std::nullopt;
  return destination.path.substr(0, pathBounds[pathCharacters - nameCharacters - 3]);
}

}  // namespace

MovePicker::MovePicker(std::vector<bindings::MoveDestination> destinations, std::optional<Creates> creates, Move move,
                       Create create)
    : destinations_(std::move(destinations)),
      creates_(creates),
      move_(std::move(move)),
      create_(std::move(create)) {}

std::string MovePicker::title() const {
  const bool labels = creates_ == Creates::label ||
                      std::any_of(destinations_.begin(), destinations_.end(),
                                  [](const auto& destination) { return isLabel(destination.destination); });
  return labels ? "Move to label…" : "Move to folder…";
}

std::vector<PickerRow> MovePicker::rows(std::string_view filter) {
  typed_ = std::string(trim_spaces_and_tabs(filter));
  const MatchQuery query(typed_);

  struct Scored {
    std::size_t position;
    int score;
  };
  std::vector<Scored> scored;
  bool nameTaken = false;
  for (std::size_t position = 0; position < destinations_.size(); ++position) {
    const MatchText name(destinations_[position].name);
    if (name.equals(query)) nameTaken = true;
    std::optional<int> score;
    if (query.empty()) {
      score = 0;
    } else if (name.startsWith(query)) {
      score = 100;
    } else {
      const MatchText path(destinations_[position].path);
      if (path.wordStartsWith(query)) {
        score = 80;
      } else if (path.contains(query)) {
        score = 60;
      } else if (name.containsInOrder(query)) {
        score = 20;
      }
    }
    if (score) scored.push_back({position, *score});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

  std::vector<PickerRow> rows;
  rows.reserve(scored.size() + 1);
  for (const auto& entry : scored) rows.push_back({destinationRow(entry.position)});
  if (creates_ && !typed_.empty() && !nameTaken) rows.push_back({createRow()});
  return rows;
}

PickerChoice MovePicker::destinationRow(std::size_t position) const {
  const auto& destination = destinations_[position];
  PickerChoice row;
  row.id = static_cast<std::int64_t>(position);
  row.title = destination.name;
  if (destination.colour) row.dot = Theme::labelChip(*destination.colour).dot;
  std::string note = destination.recent ? "Recent" : "";
  if (auto parent = parentPath(destination)) note += (note.empty() ? "" : " · ") + *parent;
  row.note = note;
  row.selectedNote = "↩ move";
  row.spoken = destination.name + (destination.colour ? ", label" : "") + (note.empty() ? "" : ", " + note);
  if (!destination.colour) row.symbol = models::ContainerSymbol::name(destination.role);
  return row;
}

PickerChoice MovePicker::createRow() const {
  const std::string noun = creates_ == Creates::label ? "label" : "folder";
  PickerChoice row;
  row.id = kCreateId;
  row.title = "Create " + noun + " “" + typed_ + "”";
  row.selectedNote = "↩ create and move";
  row.spoken = "Create " + noun + " " + typed_ + ", then move there";
  row.symbol = creates_ == Creates::label ? "tag" : "folder.badge.plus";
  return row;
}

std::string MovePicker::emptyText(std::string_view filter) const {
  const std::string noun = title() == "Move to label…" ? "label" : "folder";
  if (destinations_.empty()) return "There is no other " + noun + " to move to.";
  return "No " + noun + " matches “" + std::string(filter) + "”.";
}

void MovePicker::choose(const PickerChoice& choice, bool) {
  if (choice.id == kCreateId) {
    if (create_) create_(typed_);
    return;
  }
  if (choice.id < 0 || choice.id >= static_cast<std::int64_t>(destinations_.size())) return;
  if (move_) move_(destinations_[static_cast<std::size_t>(choice.id)].destination);
}

}  // namespace velmorant::shell
