// Change replay: the user's queued changes to messages reach the provider. A pass takes up to 20
// due entries of the account, marks each in flight, sends it as one `apply` (every message's
// absolute target, so sending an entry twice is harmless) and settles it: acknowledged, queued
// again with back-off, or failed with the rejected messages put back.
//
// An entry the worker marked in flight but could not settle (a store error after the mark) is put
// back in the queue at the start of the next pass, as the next store open would, so later changes
// of the same messages do not wait for a restart. An answer with fewer outcomes than changes
// acknowledges nothing: the entry is queued again.
//
// Folder creations and label-catalogue changes join the pass once their store side exists.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant::engine {

inline constexpr std::uint32_t kReplayBatch = 20;

// The provider ids of the account's provider labels among `label_ids`, sorted.
[[nodiscard]] Result<std::vector<std::string>> label_remote_ids(Store& store, std::int64_t account_id,
                                                                const std::set<std::int64_t>& label_ids);

// queued -> inflight; false when the worker stops, the entry was settled meanwhile or the account
// is signed out.
[[nodiscard]] Awaitable<EngineResult<bool>> mark_inflight(WorkerRef worker, std::int64_t entry_id);

// The request one entry becomes: one change per message that still has a provider id.
struct ReplayRequest {
  std::vector<MessageChange> changes;
  std::vector<std::int64_t> sent_ids;  // the message of each change, by position
};
[[nodiscard]] Result<ReplayRequest> build_request(AccountWorker& worker, const DueChange& entry);

// How an `apply` answer settles an entry.
struct ReplayVerdict {
  enum class Kind : std::uint8_t { acknowledge, retry, fail };
  Kind kind = Kind::acknowledge;
  std::string reason;                     // retry, fail
  std::vector<std::int64_t> rejected;     // fail: the messages to put back
  std::vector<std::int64_t> gone;         // messages the provider no longer has
};
[[nodiscard]] ReplayVerdict judge_answer(const ReplayRequest& request, const std::vector<ApplyOutcome>& outcomes);

// One pass: the wait before the next (none: at once) or the error that ended it.
[[nodiscard]] Awaitable<EngineResult<std::optional<Millis>>> replay_changes(WorkerRef worker, WritePermit permit);

}  // namespace velmorant::engine
