// Queuing a message's on-device work (`ai_work`) when its body is stored: triage and a summary
// for Inbox mail, an embedding for every body. Runs on the writer connection inside the caller's
// transaction.
#pragma once

#include <cstdint>

#include "velmorant/store/error.hpp"
#include "velmorant/store/write_tx.hpp"

namespace velmorant::ai_work {

// A parked summary task waits with this `not_before` until its body arrives.
inline constexpr std::int64_t kParked = 9223372036854775807;
// Mail younger than a day goes to the fresh lanes; summaries only for mail younger than 30 days.
inline constexpr std::int64_t kFreshMs = 86400000;
inline constexpr std::int64_t kSummaryWindowMs = 2592000000;

// Releases the message's parked summary, then, unless it is a draft or local, queues the tasks
// it still lacks: triage (Inbox mail without a decision other than a pin; lane 1 when fresh, else
// 3), summarize (Inbox mail of the last 30 days without a summary; lane 2 when fresh, else 4) and
// embed (no vector yet; lane 5). Rows already queued stay as they are. Sets `ai_work` in the
// job's changes when it released or queued anything. A missing message is a store error.
[[nodiscard]] Status enqueue_for_body(WriteTx& tx, std::int64_t message_id);

}  // namespace velmorant::ai_work
