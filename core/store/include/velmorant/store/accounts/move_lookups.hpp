// What the move and command runners ask of the store inside their writer job: which special
// folder a destination is, whether a condition holds for any chosen thread (the direction of a
// toggle), and the short outcome texts of the toast.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/folders.hpp"

namespace velmorant {

// Where threads go: a special folder by role, a folder by id or a label by id.
// The cases carry no default member initializers: with them g++ 12 takes the variant (first case
// nested in the struct being defined) as not default-constructible. `Role{}` is still the inbox.
struct Destination {
  struct Role {
    ContainerRole role;
    friend bool operator==(const Role&, const Role&) = default;
  };
  struct Folder {
    std::int64_t id;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct Label {
    std::int64_t id;
    friend bool operator==(const Label&, const Label&) = default;
  };

  std::variant<Role, Folder, Label> value;

  friend bool operator==(const Destination&, const Destination&) = default;
};

namespace containers {
// Sent or drafts for a folder destination whose folder has that role; nothing for any other
// folder (a missing one included) and, without a lookup, for role and label destinations.
[[nodiscard]] Result<std::optional<ContainerRole>> role_of(db::Connection& conn, const Destination& destination);
}  // namespace containers

namespace threads {
// Runs `sql` (one thread id as ?1, one Boolean column) for each thread in order and stops at the
// first true. A statement that yields no row is a store error.
[[nodiscard]] Result<bool> any_matches(db::Connection& conn, const std::vector<std::int64_t>& thread_ids,
                                       std::string_view sql);

// The statements the toggles ask with: some thread has an unread message; some thread has no
// flagged message.
inline constexpr std::string_view kHasUnread =
    "SELECT EXISTS(SELECT 1 FROM message WHERE thread_id = ?1 AND is_read = 0)";
inline constexpr std::string_view kHasNoFlagged =
    "SELECT NOT EXISTS(SELECT 1 FROM message WHERE thread_id = ?1 AND flag_state = 1)";
}  // namespace threads

namespace outcome {
// "Archived" for one thread, "Archived 3 threads" otherwise.
[[nodiscard]] std::string role_text(ContainerRole role, std::uint64_t count);
// `text` for one thread, "{text} {count} threads" otherwise.
[[nodiscard]] std::string count_text(std::uint64_t count, std::string_view text);
}  // namespace outcome

}  // namespace velmorant
