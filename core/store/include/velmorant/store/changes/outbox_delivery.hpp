// The delivery side of the outbox, driven by the sync engine: which queued thread changes are due,
// claiming one before it is sent, and settling it afterwards (acknowledged, retried later, held
// back, given up); and returning rows a stopped program left in flight. Each call is one step of
// a writer job; none of them talks to a provider.
//
// Row states: queued -> inflight (claim) -> acked (mark_acked) | queued (schedule_retry,
// defer_retry, recover_inflight) | failed (fail_mutation). Failed is final.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A due row as the selection hands it to the sync engine: the JSON columns parsed.
struct DueChange {
  std::int64_t id = 0;
  std::string client_uuid;
  std::int64_t account_id = 0;
  std::string kind;  // as stored
  MessageStateMap args;
  MessageStateMap inverse;  // empty when the row has none
  std::int64_t attempts = 0;

  friend bool operator==(const DueChange&, const DueChange&) = default;
};

namespace outbox {

// The wait after a failed attempt, from the attempts counted before it: 1 s doubling up to 256 s.
[[nodiscard]] std::int64_t retry_delay_ms(std::int64_t attempts_before);

// Up to `limit` queued thread changes (of `account_id`, or of every account) that are due at the
// job's time, oldest first. A row waits while an older queued or in-flight row shares a message
// with it, and a set_label, move or undo row while an older label or folder creation of its
// account is pending. A due row whose `args` or `inverse` does not parse is set aside as failed
// with the parser's text and the selection goes on. Linear in the pending rows.
[[nodiscard]] Result<std::vector<DueChange>> due_changes(WriteTx& tx, std::optional<std::int64_t> account_id,
                                                         std::uint32_t limit);

// queued -> inflight unless the row was settled meanwhile or its account is signed out.
[[nodiscard]] Result<bool> claim(WriteTx& tx, std::int64_t id);
// The provider accepted the row.
[[nodiscard]] Status mark_acked(WriteTx& tx, std::int64_t id);
// Back to queued with one more attempt, due again after the retry delay.
[[nodiscard]] Status schedule_retry(WriteTx& tx, std::int64_t id, std::string_view error);
// The retry above, waiting at least `delay_ms`.
[[nodiscard]] Status defer_retry(WriteTx& tx, std::int64_t id, std::string_view error, std::int64_t delay_ms);
// Gives the row up: its messages (only those in `messages`, when given) get their prior state
// back, later rows are rebased on it, pending targets are laid over again and the threads
// refreshed; the row becomes failed with `error` (or keeps its last error).
[[nodiscard]] Status fail_mutation(WriteTx& tx, std::int64_t id, const std::optional<std::vector<std::int64_t>>& messages,
                                   const std::optional<std::string>& error);
// Rows left in flight by the last run go back to the queue with one more attempt and the error
// "interrupted while inflight". Gives the number of rows.
[[nodiscard]] Result<std::int64_t> recover_inflight(WriteTx& tx);

// Marks a row whose stored JSON cannot be read failed with `error`, so that it stops holding up
// the rows behind it. The caller sets the outbox-changed mark.
[[nodiscard]] Status set_aside(db::Connection& conn, std::int64_t id, std::string_view error);

}  // namespace outbox
}  // namespace velmorant
