// The outbox: one `pending_mutation` row per local change still owed to the provider. A row
// carries, per message, the absolute state the change sets (`args`) and the state it replaced
// (`inverse`), both as message-state maps; catalogue changes carry their own documents instead.
//
// Also here: writing one message state back onto a message, and reading a stored prior state.
// Everything runs on the writer connection inside the caller's job.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// What a row asks of the provider; stored as its lower-case name in `kind`.
enum class MutationKind : std::uint8_t {
  set_read,
  set_flag,
  move,
  set_label,
  undo,
  label_create,
  label_rename,
  label_recolour,
  label_delete,
  folder_create,
  draft_save,
  draft_send,
  draft_delete,
};

// Where a row stands; stored as its lower-case name in `state`.
enum class MutationState : std::uint8_t { queued, inflight, acked, failed };

// One `pending_mutation` row, its JSON columns as stored.
struct PendingMutation {
  std::int64_t id = 0;
  std::string client_uuid;
  std::int64_t account_id = 0;
  MutationKind kind = MutationKind::set_read;
  std::string targets;  // JSON array of message ids, ascending
  std::string args;     // JSON: the target state
  std::optional<std::string> inverse;  // JSON: the prior state of each message
  MutationState state = MutationState::queued;
  std::int64_t not_before = 0;
  std::int64_t attempts = 0;
  std::optional<std::int64_t> next_attempt_at;
  std::optional<std::int64_t> acked_at;
  std::optional<std::string> last_error;

  friend bool operator==(const PendingMutation&, const PendingMutation&) = default;
};

namespace outbox {

// How long an acknowledged row keeps its messages marked as locally changed at most.
inline constexpr std::int64_t kAckedHoldMs = 300000;

[[nodiscard]] std::string_view kind_name(MutationKind kind);
[[nodiscard]] std::optional<MutationKind> kind_from_name(std::string_view name);
[[nodiscard]] std::string_view state_name(MutationState state);
[[nodiscard]] std::optional<MutationState> state_from_name(std::string_view name);
// Label and folder catalogue changes, whose `args` are not message-state maps.
[[nodiscard]] bool is_catalogue_kind(MutationKind kind);

// Reads a stored message-state map (`args` or `inverse`); no text gives an empty map. A damaged
// document is CoreError::Store "bad mutation json: {}".
[[nodiscard]] Result<MessageStateMap> load_inverse(const std::optional<std::string>& text);

// Writes one state onto a message and adds the message's thread to `threads`. A message that no
// longer exists is skipped; a draft state writes nothing and records no thread. A state that the
// message already has writes nothing. Label ids whose label is gone are left out.
[[nodiscard]] Status apply_state(WriteTx& tx, std::int64_t message_id, const MessageState& state,
                                 std::set<std::int64_t>& threads);

}  // namespace outbox
}  // namespace velmorant
