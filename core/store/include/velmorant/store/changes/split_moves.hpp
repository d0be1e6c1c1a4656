// Moving threads between triage splits: a correction of the triage, not a mailbox change, so
// nothing is queued for the provider. The correction overrides every message's split, leaves a
// training label, teaches the sender, domain and list memory, and records what it replaced in one
// `local_undo` row of kind "correction"; its undo (undo::undo_local, changes/undo.hpp) puts every
// row back. Forgetting a memory entry sorts the messages it had sorted again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

namespace triage {
// Corrects the threads to `split` (`always`: the sender's memory holds the split for good); gives
// the undo token. NotFound when the threads have no messages.
[[nodiscard]] Result<std::string> correct_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids,
                                                  Triage split, bool always);
}  // namespace triage

namespace triage_memory {
// Removes one learnt entry (scope "sender", "domain" or "list") and sorts again the Inbox mail
// that memory of this scope had sorted. False when there was no such entry.
[[nodiscard]] Result<bool> forget(WriteTx& tx, std::int64_t account_id, std::string_view scope, std::string_view key);
}  // namespace triage_memory

}  // namespace velmorant
