// Reading Gmail's answers other than messages: the feed cursors, the label list and label
// colours, the profile and history pages. Pure and never failing: unexpected shapes read as
// absent or empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmorant/core/provider.hpp"
#include "velmorant/store/documents/json_reader.hpp"

namespace velmorant::gmail {

inline constexpr std::string_view kCursorPrefix = "g1:";

// Cursor texts: "g1:list:F:H:A:T", "g1:hist:H[:T]", "g1:labels:FP:IDS".
struct ListCursor {
  bool full = false;
  std::string history_id;
  std::int64_t after = 0;
  std::string token;
  friend bool operator==(const ListCursor&, const ListCursor&) = default;
};
struct HistoryCursor {
  std::string history_id;
  std::optional<std::string> token;
  friend bool operator==(const HistoryCursor&, const HistoryCursor&) = default;
};
using FeedCursor = std::variant<ListCursor, HistoryCursor>;

[[nodiscard]] std::optional<FeedCursor> read_cursor(std::string_view text);
[[nodiscard]] std::string write_cursor(const FeedCursor& cursor);

[[nodiscard]] std::optional<LabelColour> colour_from_gmail(const json::Value& color);
// The colour object Gmail is sent for a label colour.
[[nodiscard]] std::string colour_object(LabelColour colour);

// Decimal digits only, at least one.
[[nodiscard]] bool all_digits(std::string_view s);
// "g1:hist:{id}".
[[nodiscard]] std::string history_cursor(std::string_view id);

// The label list: the system labels that are folders (with role and name), the catalogue's
// system labels, and user labels with their colours; no cursor.
[[nodiscard]] FolderPage read_labels(const json::Value& answer);
// The account's message total of a profile answer.
[[nodiscard]] std::optional<std::uint64_t> read_profile_total(const json::Value& answer);

// One history answer read into a page: its changes, and the messages whose label change came
// without their labels (to be re-read). `start` is the history id the run began at.
struct HistoryPage {
  AccountPage page;
  std::vector<std::string> reread;
};
[[nodiscard]] HistoryPage read_history_page(const json::Value& answer, const std::string& start);

}  // namespace velmorant::gmail
