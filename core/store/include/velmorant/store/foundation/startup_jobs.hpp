// The two repairs that opening a store runs on the writer, each in its own transaction, before
// the store is handed out.
#pragma once

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::jobs {

// Outbox entries left in flight by the last run go back to the queue (one more attempt,
// "interrupted while inflight"), then drafts that were opened but never edited are removed.
[[nodiscard]] Status open_recovery(WriteTx& tx);

// Held sends that were never attempted and whose hold ran out more than a day before this open
// are taken back, and their drafts marked failed with "Not sent yet". A send whose hold ran out
// more recently stays queued and goes out.
[[nodiscard]] Status fail_stale_sends(WriteTx& tx);

}  // namespace velmorant::jobs
