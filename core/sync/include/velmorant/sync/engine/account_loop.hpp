// The account loop: one pass refreshes the folder and label catalogue when due, lists every
// syncable folder once (or the account-wide feed), then checks the folders that are due in
// batched `poll` requests (or follows the account feed), and says how long to wait. The waits
// follow the application's foreground and background and the provider's push source.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/accounts/container_reads.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant::engine {

struct LoopIntervals {
  Millis fast{20'000};     // an inbox; the account feed
  Millis medium{180'000};  // every other folder
  Millis slow{300'000};    // the catalogue; the longest wait between passes
  friend bool operator==(const LoopIntervals&, const LoopIntervals&) = default;
};
[[nodiscard]] LoopIntervals loop_intervals(bool relaxed, bool push_source);

// Inbox 0, sent 1, archive 2, drafts 3, snoozed 4, junk 5, trash 6, no role 7.
[[nodiscard]] int role_rank(std::optional<ContainerRole> role);
// The account's folders whose sync is on, by role rank and then id.
[[nodiscard]] Awaitable<EngineResult<std::vector<ContainerRow>>> syncable_containers(WorkerRef worker);

[[nodiscard]] std::optional<SteadyClock::time_point> last_refresh_of(AccountWorker& worker, std::string_view key);
void mark_refreshed(AccountWorker& worker, std::string_view key);
// Asks for a refresh of the whole account `after` from now and wakes the loop.
void request_refresh(AccountWorker& worker, std::chrono::nanoseconds after);
void set_progress(AccountWorker& worker, std::uint32_t done, std::uint32_t total);
void mark_first_sync_done(AccountWorker& worker);
// Whether every folder's quick listing (or the account feed's) is done since the worker started.
[[nodiscard]] bool first_sync_done(AccountWorker& worker);

// Stores one catalogue page in one writer job.
[[nodiscard]] Awaitable<EngineStatus> catalog_job(WorkerRef worker, FolderPage page);
// One pass; the wait before the next one.
[[nodiscard]] Awaitable<EngineResult<Millis>> account_loop(WorkerRef worker);

// How many folders one `poll` request checks.
inline constexpr std::size_t kPollChunk = 20;
// The shortest wait between passes.
inline constexpr Millis kMinimumWait{200};

}  // namespace velmorant::engine
