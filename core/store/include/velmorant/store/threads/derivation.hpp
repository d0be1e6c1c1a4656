// Small derivation rules of the mail model: a thread's writing direction, where the new part of
// a thread begins, the reason text of a decision the triage memory made, and the container-role
// sets a move works with. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmorant {

namespace aggregate {
// True when the first letter of the subject, or else of the sender's shown name, of the thread's
// newest message is right-to-left. Absent texts are passed over.
[[nodiscard]] bool thread_rtl(const std::optional<std::string>& subject, const std::optional<std::string>& sender);
}  // namespace aggregate

namespace threads {

// A thread's seen mark: the newest message the user has been shown, as (date, message id).
struct SeenMark {
  std::int64_t date = 0;
  std::int64_t message_id = 0;
};

// One message of a thread in display order (date ascending, then id ascending).
struct ShownMessage {
  std::int64_t id = 0;
  std::int64_t date = 0;
  bool received = false;  // not a draft, not local, not in Sent
};

// The first received message after the seen mark, walking from `start`; nothing without a mark.
[[nodiscard]] std::optional<std::int64_t> first_new_message(const std::optional<SeenMark>& seen,
                                                            const std::vector<ShownMessage>& messages,
                                                            std::size_t start = 0);

}  // namespace threads

namespace containers {

// One container of an account that has a role.
struct RoleRow {
  std::int64_t id = 0;
  std::string role;
};

// Ids of the rows whose role is archive, snoozed, inbox, trash or junk.
[[nodiscard]] std::set<std::int64_t> mailbox_role_ids(const std::vector<RoleRow>& rows);
// Ids of the rows whose role is drafts or sent.
[[nodiscard]] std::set<std::int64_t> draft_and_sent_ids(const std::vector<RoleRow>& rows);

}  // namespace containers

}  // namespace velmorant
