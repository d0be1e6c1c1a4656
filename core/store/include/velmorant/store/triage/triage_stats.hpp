// The per-day triage counters behind the triage panel: per account, day, script class and split,
// how many messages were routed without the user, how many of those the user moved, and how many
// of the moved ones came out of discard. Counters never go below zero.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant::triage_stats {

// The day number of Unix milliseconds `ms`, rounded towards minus infinity.
[[nodiscard]] std::int64_t day_of(std::int64_t ms);
// Adds the delta's amounts to its row, creating it; no counter goes below zero.
[[nodiscard]] Status add_delta(db::Connection& conn, const StatDelta& delta);
// Counts one automatic decision of `label` for the message on the day of `now_ms`.
[[nodiscard]] Status record_routed(db::Connection& conn, std::int64_t now_ms, std::int64_t message_id, Triage label);
// The message's account and the script class ("ar", "latin", "other") of its subject and
// snippet. A missing message is an error.
[[nodiscard]] Result<std::pair<std::int64_t, std::string>> message_account_and_lang(db::Connection& conn,
                                                                                    std::int64_t message_id);
// Takes back a correction's counter changes in order; deltas of a removed account are skipped.
[[nodiscard]] Status revert_deltas(db::Connection& conn, std::span<const StatDelta> deltas);
[[nodiscard]] Result<bool> account_exists(db::Connection& conn, std::int64_t account_id);

}  // namespace velmorant::triage_stats
