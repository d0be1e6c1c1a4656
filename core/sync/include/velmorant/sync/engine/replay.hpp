// Change replay: the user's queued changes reach the provider. A pass first asks for the folders
// the user created and then for the label catalogue changes (at most 10 of each; a creation
// answered `rejected` takes the local folder or label away again), then takes up to 20 due
// message changes of the account, marks each in flight, sends it as one `apply` (every message's
// absolute target, so sending an entry twice is harmless) and settles it: acknowledged, queued
// again with back-off, or failed with the rejected messages put back.
//
// A label creation is claimed with the name it asks under recorded in its row; when a later
// attempt finds names recorded (an answer that never came may have left the label made), it
// looks the label up in the provider's catalogue by those names first and adopts what it finds,
// so a label is never made twice, also when the user renamed it meanwhile.
//
// An entry the worker marked in flight but could not settle (a store error after the mark) is put
// back in the queue at the start of the next pass, as the next store open would, so later changes
// of the same messages do not wait for a restart. An answer with fewer outcomes than changes
// acknowledges nothing: the entry is queued again.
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
// Folder creations and label catalogue changes taken per pass, each.
inline constexpr std::uint32_t kCatalogueBatch = 10;

// The provider ids of the account's provider labels among `label_ids`, sorted; with
// `leave_out_deleted`, labels being deleted are left out.
[[nodiscard]] Result<std::vector<std::string>> label_remote_ids(Store& store, std::int64_t account_id,
                                                                const std::set<std::int64_t>& label_ids,
                                                                bool leave_out_deleted = false);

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
