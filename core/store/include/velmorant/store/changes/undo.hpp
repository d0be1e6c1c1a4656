// Taking a change back by its undo token. A token names a queued change (`pending_mutation`) or a
// change that never reaches the provider (`local_undo`: a triage correction, or a group of the
// tokens one command produced). Undo puts the store back at once and then drops the queued row,
// queues a compensating `undo` row for the provider, or refuses when a draft send or deletion has
// started. Runs inside the caller's writer job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// What an undo did, in rising precedence for a group: nothing < local < enqueued < tooLate.
enum class UndoOutcome : std::uint8_t {
  local,     // reverted in the store; the provider never sees the change
  enqueued,  // reverted in the store; an `undo` row carries the prior state to the provider
  nothing,   // nothing changed: unknown or used token, a failed change, an unknown local kind
  tooLate,   // a draft send or deletion that has started; nothing changed
};

[[nodiscard]] std::string_view undo_outcome_name(UndoOutcome outcome);

namespace outbox {

// Undoes any token. The rows queued after an undone change are rebased on the restored states
// and their targets laid over again, as a give-up does, so the provider ends where the store
// shows. A group answers tooLate, changing nothing, when any member would.
[[nodiscard]] Result<UndoOutcome> undo(WriteTx& tx, std::string_view token);

// One token for the tokens of one command: a single token unchanged, otherwise a new `group`
// row listing them in order.
[[nodiscard]] Result<std::string> group_tokens(db::Connection& conn, std::int64_t now,
                                               const std::vector<std::string>& tokens);

}  // namespace outbox

namespace undo {

// The undo of a `local_undo` row that is not a group: a triage correction is restored and its row
// deleted (local); no row, or another kind, is nothing.
[[nodiscard]] Result<UndoOutcome> undo_local(WriteTx& tx, std::string_view token);

}  // namespace undo
}  // namespace velmorant
