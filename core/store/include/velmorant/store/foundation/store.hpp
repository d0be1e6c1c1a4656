// The open store of one data directory: the database file with its writer thread and four
// readers, the view thread that keeps live lists current, and the wake hooks through which the
// sync engine and the on-device pipeline learn about commits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant {

struct ViewHub;  // shared with the view thread (views.hpp)
namespace file_check {
struct FileHealth;  // file_check.hpp
}

template <class Callback>
struct WakeSlot {
  PoisonMutex lock;
  std::shared_ptr<const Callback> callback;
};
using SyncWake = std::function<void(const ChangeSummary&)>;
using AiWake = std::function<void()>;

struct Store {
  std::filesystem::path dir;
  Writer writer;
  std::shared_ptr<ReaderPool> readers;
  std::shared_ptr<ViewHub> views;
  std::shared_ptr<WakeSlot<SyncWake>> sync_wake;
  std::shared_ptr<WakeSlot<AiWake>> ai_wake;
  std::atomic<std::int64_t> last_now{std::numeric_limits<std::int64_t>::min()};
  PoisonMutex blob_lock;
  // Held for the store's life: only one process opens a data directory at a time.
  int dir_lock_fd = -1;
  // Work done right after the store opens, ahead of the first searches, on two threads: each
  // account's message dates, then a text search on the first reader; and the vectors' sign bits for
  // search by meaning (after the dates, when both come from the file kept at closing), then the
  // vector table's pages walked on the first reader (search/warm_pages.hpp). Closing asks them to
  // stop and joins them first.
  std::vector<std::jthread> warm_ups;
  // The check of the database file after an open that did not check it first (file_check.hpp),
  // and the health it reports to; closing waits for it (at most `kCheckWaitAtClose`) before the
  // writer's last checkpoint.
  std::jthread checking;
  std::shared_ptr<file_check::FileHealth> checked_health;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Closing: the view channel is disconnected, then the writer drains, checkpoints and is joined.
  ~Store();
};

namespace store {

// Opens (creating and migrating as needed) the store of `dir`. `clock` gives Unix ms.
[[nodiscard]] Result<std::shared_ptr<Store>> open(const std::filesystem::path& dir, Clock clock);

// Blocks until the work started at opening (`Store::warm_ups`) is done. Call it only from the
// thread that owns the store: for benchmarks and tests that measure or check what follows it.
void finish_warm_up(Store& store);

// Blocks until the check of the database file that follows a clean open has ended (at once when
// none runs). Only from the thread that owns the store: for tests and benchmarks.
void finish_file_check(Store& store);

// How long a closing store waits for that check. The check runs at idle priority, so on a machine
// kept busy by other programs it gets almost no processor time, and a close that waited for its end
// would wait as long as the machine stays busy (seconds to minutes). Past this the check is stopped:
// the file stays unchecked, its log stays beside it, and the next open checks it first.
inline constexpr std::chrono::milliseconds kCheckWaitAtClose{2000};

// Waits at most `wait` for the check that follows a clean open to end, then stops it and joins it.
// Only from the thread that owns the store: closing calls it with `kCheckWaitAtClose`.
void end_file_check(Store& store, std::chrono::milliseconds wait);

std::int64_t now(const Store& store);
std::int64_t touch_clock(Store& store);
std::optional<std::int64_t> last_clock(const Store& store);
void set_sync_wake(Store& store, std::optional<SyncWake> callback);
void set_ai_wake(Store& store, std::optional<AiWake> callback);

struct Diagnostics {
  std::string sqlite_version;
  std::vector<std::string> compile_options;
};
[[nodiscard]] Result<Diagnostics> diagnostics();

// The commit notifier: after a commit that touched something, on the writer thread, tells the
// sync engine (with the summary), wakes the on-device pipeline when `ai_work` is set, and numbers
// the change and hands it to the view thread. Callbacks run with no lock held; a poisoned slot or
// sender lock skips its step.
void publish_change(WakeSlot<SyncWake>& sync, WakeSlot<AiWake>& ai, ViewHub& views, ChangeSummary change);
// The notifier of a store, over its two wake slots and its view hub; it first tells the in-memory
// vector index and message dates (when given) which stored vectors and messages the commit changed.
CommitNotifier make_commit_notifier(std::shared_ptr<WakeSlot<SyncWake>> sync, std::shared_ptr<WakeSlot<AiWake>> ai,
                                    std::shared_ptr<ViewHub> views,
                                    std::shared_ptr<search::CoarseIndex> coarse = nullptr,
                                    std::shared_ptr<search::DateIndex> dates = nullptr);

// Moves a thread's seen mark forward to `message_id` (a background write).
[[nodiscard]] Status mark_seen(Store& store, std::int64_t thread_id, std::int64_t message_id);

// The database file of a data directory.
inline std::filesystem::path database_path(const std::filesystem::path& dir) { return dir / "velmorant.sqlite"; }

}  // namespace store

namespace views {
// Blocks until the view thread has handled the newest interactive change committed so far.
void wait_for_views(const Store& store);
}  // namespace views

}  // namespace velmorant
