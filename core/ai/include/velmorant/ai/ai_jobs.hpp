// The writer jobs of the on-device work: claim a batch, put the thread on screen first for its
// summary, and write a batch's outcomes. Each is one background transaction on the store's
// writer thread; the caller waits for its answer.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmorant/ai/work.hpp"

namespace velmorant::ai::jobs {

// Counts an attempt of each item: the items claimed, with their new attempt counts; an item past
// its last attempt is removed instead.
[[nodiscard]] Result<std::vector<AiWorkItem>> claim(Store& store, std::vector<AiWorkItem> items);
// Queues or moves the summary of the thread's newest received message into the on-screen lane.
[[nodiscard]] Status promote_view(Store& store, std::int64_t thread_id);
// Settles each item by its outcome, in order: save runs the write then removes the task; gone
// removes it; not configured and rate limited give the attempt back at once; failed leaves the
// claim as it is; deferred gives the attempt back for thirty minutes. The first store error
// rolls back the whole batch.
[[nodiscard]] Status finish(Store& store, std::vector<std::pair<AiWorkItem, WorkOutcome>> pairs);
// `finish` inside a transaction the caller holds.
[[nodiscard]] Status apply_outcomes(WriteTx& tx, std::vector<std::pair<AiWorkItem, WorkOutcome>>& pairs);

}  // namespace velmorant::ai::jobs
