// The queue of on-device work (`ai_work`): one row per message and task still owed (triage, a
// summary, an embedding), in lanes 1 to 5 that order the work. Work is queued when a body is
// stored and settled through the outcomes below: done or dropped work is removed, a failure is
// retried later with a growing delay and given up after six attempts, and work that was not run
// gets its attempt back. Every outcome works by (message, task) and tolerates a missing row.
// The writes run on the writer connection inside the caller's transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/ai_work.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

struct Store;

namespace ai_work {

// A parked summary task waits with this `not_before` until its body arrives.
inline constexpr std::int64_t kParked = 9223372036854775807;
// Mail younger than a day goes to the fresh lanes; summaries only for mail younger than 30 days.
inline constexpr std::int64_t kFreshMs = 86400000;
inline constexpr std::int64_t kSummaryWindowMs = 2592000000;
// Failed attempts a task may have; the next failure gives it up.
inline constexpr std::uint32_t kMaxAttempts = 6;
inline constexpr std::int64_t kRetryBaseMs = 60000;
inline constexpr std::int64_t kRetryCapMs = 21600000;
// Work handed back for later waits this long.
inline constexpr std::int64_t kGiveBackMs = 1800000;
// The most tasks one read hands out.
inline constexpr std::uint32_t kBatchLimit = 64;

// Releases the message's parked summary, then, unless it is a draft or local, queues the tasks
// it still lacks: triage (Inbox mail without a decision other than a pin; lane 1 when fresh, else
// 3), summarize (Inbox mail of the last 30 days without a summary; lane 2 when fresh, else 4) and
// embed (no vector yet; lane 5). Rows already queued stay as they are. Sets `ai_work` in the
// job's changes when it released or queued anything. A missing message is a store error. Then,
// for an Inbox message, the decision before the model (triage::decision_facts).
[[nodiscard]] Status enqueue_for_body(WriteTx& tx, std::int64_t message_id);

// `enqueue_for_body` for a message whose body is stored and that is in the Inbox; nothing for any
// other message, a missing one included.
[[nodiscard]] Status enqueue_if_inbox(WriteTx& tx, std::int64_t message_id);

// Puts the summary of the thread's newest received message first: queues it in lane 2 when the
// message has no summary and no task (parked until the body arrives when it has none), or moves
// its task from lane 4 to lane 2. True when a row changed.
[[nodiscard]] Result<bool> prioritise_thread_summary(WriteTx& tx, std::int64_t thread_id);

// Removes the task; a missing row is no error.
[[nodiscard]] Status remove_task(db::Connection& conn, std::int64_t message_id, AiWorkTask task);
[[nodiscard]] Status drop_task(WriteTx& tx, const AiWorkItem& item);

// The delay before the n-th attempt: 60000 ms doubled per earlier attempt (exponent at most 20),
// at most 21600000 ms.
[[nodiscard]] std::int64_t retry_delay_ms(std::uint32_t attempt);

// Counts one failed attempt of each item, in order: a task past six attempts is given up
// (removed); any other waits `retry_delay_ms` and is in the result with its new count. Items whose
// row is gone are left out. The first failure ends the walk.
[[nodiscard]] Result<std::vector<AiWorkItem>> retry_tasks(WriteTx& tx, const std::vector<AiWorkItem>& items);

// Hands a task back with one attempt fewer (never below 0): due in thirty minutes, or at once.
[[nodiscard]] Status give_back_later(WriteTx& tx, const AiWorkItem& item);
[[nodiscard]] Status give_back_now(WriteTx& tx, const AiWorkItem& item);

}  // namespace ai_work

namespace read {
// Up to `limit` (at most 64) tasks of lane index `lane` (0 to 4): fresh work newest first, then
// retries that are due at `now`, earliest first.
[[nodiscard]] Result<std::vector<AiWorkItem>> ai_work_batch(Store& store, std::uint32_t lane, std::int64_t now,
                                                            std::uint32_t limit);
// Up to `limit` (at most 64) due tasks of one kind in the thread, newest message first.
[[nodiscard]] Result<std::vector<AiWorkItem>> ai_work_for_thread(Store& store, std::int64_t thread_id,
                                                                 AiWorkTask task, std::int64_t now,
                                                                 std::uint32_t limit);
}  // namespace read

}  // namespace velmorant
