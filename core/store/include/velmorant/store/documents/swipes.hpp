// The swipe settings: what a short and a long swipe from the leading and the trailing edge of a
// thread row do. Stored as one document in the `setting` row `swipes`:
// {"leading_short":"read_unread","leading_long":"archive","trailing_short":"snooze","trailing_long":"trash"}.
// Reading never fails: an absent or damaged value gives the default swipes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/json_error.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

enum class SwipeAction : std::uint8_t { ReadUnread, Archive, Snooze, Trash, Flag, Move };

// Which swipe actions' commands are available now. The store cannot see the command catalogue;
// the core service fills this in from it.
struct SwipeAvailability {
  std::array<bool, 6> available{true, true, true, true, true, true};
  bool operator()(SwipeAction a) const { return available[static_cast<std::size_t>(a)]; }
};

struct Swipes {
  SwipeAction leading_short = SwipeAction::ReadUnread;
  SwipeAction leading_long = SwipeAction::Archive;
  SwipeAction trailing_short = SwipeAction::Snooze;
  SwipeAction trailing_long = SwipeAction::Trash;

  // read/unread, archive, snooze (flag when snooze is unavailable), trash.
  static Swipes defaults(const SwipeAvailability& availability);

  friend bool operator==(const Swipes&, const Swipes&) = default;
};

namespace swipes {

// "read_unread", "archive", ...
std::string_view action_name(SwipeAction action);
// "ReadUnread", "Archive", ... (the title used in "a swipe can't be set to {} yet").
std::string_view action_title(SwipeAction action);

// Appends `"member":"action"`, preceded by a comma unless it is the object's first member.
void write_action(std::string& out, std::string_view member, SwipeAction action);
// The whole document, members in the order leading_short, leading_long, trailing_short, trailing_long.
std::string write_swipes(const Swipes& swipes);
// Reads the document strictly (all four members required); the caller falls back to defaults.
[[nodiscard]] json::JsonResult<Swipes> parse_swipes(std::string_view text);

// The first of the four actions, in slot order, whose command is unavailable.
std::optional<SwipeAction> first_unavailable(const Swipes& swipes, const SwipeAvailability& availability);
// Refuses swipes naming an unavailable action before they are saved:
// InvalidArgument "a swipe can't be set to {} yet" with the first such action's title.
[[nodiscard]] Status check_settable(const Swipes& swipes, const SwipeAvailability& availability);
// Each unavailable action replaced by its slot's default.
Swipes replace_unavailable(const Swipes& swipes, const SwipeAvailability& availability);
// What the stored value (none: no row) reads as: the defaults when absent or unreadable,
// otherwise the stored swipes with unavailable actions replaced.
Swipes read_swipes(std::optional<std::string_view> stored, const SwipeAvailability& availability);

// Reads the `swipes` setting row (never an error for the document itself).
[[nodiscard]] Result<Swipes> load_swipes(db::Connection& conn, const SwipeAvailability& availability);
// Writes the `swipes` setting row, replacing an earlier one.
[[nodiscard]] Status save_swipes(db::Connection& conn, const Swipes& swipes);

}  // namespace swipes
}  // namespace velmorant
