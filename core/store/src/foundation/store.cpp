#include "velmorant/store/foundation/store.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <string_view>

#include "foundation/data_dir.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/store_open.hpp"
#include "velmorant/store/threads/seen_marks.hpp"
#include "velmorant/store/views/views.hpp"

namespace velmorant {

Store::~Store() {
  // The work started at opening is asked to stop and joined first. Then the view channel goes,
  // so the view thread drains and ends; then the check of the file that followed the open is
  // waited for (the writer's last checkpoint copies the log into the file only once it passed);
  // then the writer runs what is queued, checkpoints and closes. Changes the writer commits
  // meanwhile reach no view.
  for (auto& t : warm_ups) t.request_stop();
  store::finish_warm_up(*this);
  store::keep_search_indexes(*this);
  if (views) views::close_hub(*views);
  store::end_file_check(*this, store::kCheckWaitAtClose);
  thread::join_store_thread(writer);
  // The directory stays locked until this store's own connections are closed.
  readers.reset();
  if (dir_lock_fd >= 0) {
    data_dir::close_marker(dir_lock_fd);
    ::close(dir_lock_fd);
  }
}

namespace store {

void finish_warm_up(Store& store) {
  for (auto& t : store.warm_ups) {
    if (t.joinable()) t.join();
  }
}

void finish_file_check(Store& store) {
  if (store.checking.joinable()) store.checking.join();
}

void end_file_check(Store& store, std::chrono::milliseconds wait) {
  if (!store.checking.joinable()) return;
  bool ended = false;
  if (const auto& health = store.checked_health) {
    std::unique_lock lock(health->end_lock);
    ended = health->ended.wait_for(lock, wait, [&health] { return health->check_ended; });
  }
  if (!ended) {
    store.checking.request_stop();
    // The stop interrupts the check's statement; one that came just before the statement began
    // is forgotten by SQLite, so the check is interrupted again until it has ended.
    if (const auto& health = store.checked_health) {
      std::unique_lock lock(health->end_lock);
      while (!health->ended.wait_for(lock, std::chrono::milliseconds(5), [&health] { return health->check_ended; })) {
        if (health->checking != nullptr) sqlite3_interrupt(health->checking);
      }
    }
  }
  store.checking.join();
}

namespace {

template <class Callback>
void replace_callback(WakeSlot<Callback>& slot, std::optional<Callback> callback) {
  std::shared_ptr<const Callback> next;
  if (callback) next = std::make_shared<const Callback>(std::move(*callback));
  std::shared_ptr<const Callback> previous;
  {
    PoisonGuard guard(slot.lock);
    if (guard.poisoned()) return;  // the new callback is dropped, the old one stays
    previous = std::exchange(slot.callback, std::move(next));
  }
  // `previous` is released here, outside the lock.
}

}  // namespace

std::int64_t now(const Store& s) { return (*s.writer.clock)(); }

std::int64_t touch_clock(Store& s) {
  const std::int64_t t = (*s.writer.clock)();
  s.last_now.store(t, std::memory_order_relaxed);
  return t;
}

std::optional<std::int64_t> last_clock(const Store& s) {
  const std::int64_t t = s.last_now.load(std::memory_order_relaxed);
  if (t == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return t;
}

void set_sync_wake(Store& s, std::optional<SyncWake> callback) {
  if (s.sync_wake) replace_callback(*s.sync_wake, std::move(callback));
}

void set_ai_wake(Store& s, std::optional<AiWake> callback) {
  if (s.ai_wake) replace_callback(*s.ai_wake, std::move(callback));
}

Result<Diagnostics> diagnostics() {
  constexpr std::string_view kVersion = "SELECT sqlite_version()";
  constexpr std::string_view kOptions = "PRAGMA compile_options";
  auto conn = db::Connection::open(":memory:", db::OpenMode::Memory);
  if (!conn) return std::unexpected(conn.error());
  Diagnostics out;
  auto version = (*conn)->query_text(kVersion);
  if (!version) return std::unexpected(version.error());
  out.sqlite_version = version->value_or("");
  auto st = (*conn)->prepare_uncached(kOptions);
  if (!st) return std::unexpected(st.error());
  auto options = db::collect_texts(*st);
  if (!options) return std::unexpected(options.error());
  out.compile_options = std::move(*options);
  return out;
}

Status mark_seen(Store& s, std::int64_t thread_id, std::int64_t message_id) {
  auto moved = writer::call(s.writer, /*background=*/true,
                            [&](WriteTx& tx) { return threads::mark_seen(tx, thread_id, message_id); });
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace store

namespace views {

void register_view(Store& s, const std::shared_ptr<LiveView>& view) {
  if (s.views) register_view(*s.views, view);
}

void wait_for_views(const Store& s) {
  if (!s.views) return;
  const std::uint64_t target = s.views->urgent.load(std::memory_order_acquire);
  wait_for_generation(*s.views, target);
}

}  // namespace views
}  // namespace velmorant
