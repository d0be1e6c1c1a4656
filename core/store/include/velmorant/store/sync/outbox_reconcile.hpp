// Keeping the outbox and the local mail in agreement: when a change is given up and its messages
// get their prior state back, when provider data overwrites messages that still have changes
// waiting ("local intent wins"), and when a page of provider changes confirms acknowledged ones.
// All three run on the writer connection inside the caller's job.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "velmorant/store/sync/applied_flags.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/provider_state.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::outbox {

// After row `given_up_id` was given up and `restored` written back, rewrites the later queued and
// in-flight rows so that their prior states (and label targets) build on the restored states.
// Leaves the outbox-changed mark to the caller.
[[nodiscard]] Status rebase_later_changes(db::Connection& conn, std::int64_t given_up_id,
                                          const MessageStateMap& restored);

// For each message that a queued or in-flight row names, the parts of its state the rows hold.
// Catalogue rows are left out.
[[nodiscard]] Result<std::map<std::int64_t, messages::HeldState>> held_states(WriteTx& tx);

// Writes the targets of every queued and in-flight row, oldest first, over the messages of
// `messages`, adding their threads to `threads`. Catalogue rows are left out.
[[nodiscard]] Status reapply_pending(WriteTx& tx, const std::set<std::int64_t>& messages,
                                     std::set<std::int64_t>& threads);

// Drops from every acknowledged row the targets that `synced` confirms, and deletes a row with no
// target left or acknowledged more than five minutes before the job's time.
[[nodiscard]] Status settle_acked(WriteTx& tx, const std::map<std::int64_t, SyncedState>& synced);

}  // namespace velmorant::outbox
