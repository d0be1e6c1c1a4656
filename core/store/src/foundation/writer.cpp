#include "velmorant/store/foundation/writer.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "velmorant/store/foundation/thread_name.hpp"
#include "velmorant/store/foundation/check.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"

namespace velmorant {

namespace jobs {

std::string failure_text(std::exception_ptr failure) {
  constexpr std::string_view kNoText = "a failure that carries no text";
  if (!failure) return std::string(kNoText);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (std::string_view text) {
    return std::string(text);
  } catch (const char* text) {
    if (text != nullptr) return text;
  } catch (...) {
  }
  return std::string(kNoText);
}

}  // namespace jobs

namespace writer {
namespace {

constexpr std::string_view kBegin = "BEGIN IMMEDIATE";
constexpr std::string_view kCommit = "COMMIT";
constexpr std::string_view kRollback = "ROLLBACK";
constexpr std::string_view kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE);";
constexpr std::string_view kThreadName = "velmorant-store-writer";

// Takes the next job, interactive lane first. Empty when the loop must stop: the queue is
// closed and drained, or its lock is poisoned.
std::optional<WriteJob> next_job(WriterQueue& queue) {
  // Declared before the guard, so that dropped jobs are destroyed after the lock is released.
  std::deque<WriteJob> dropped_interactive;
  std::deque<WriteJob> dropped_background;
  PoisonGuard guard(queue.lock);
  for (;;) {
    if (guard.poisoned()) {
      // Nothing will run what is queued: its callers hear "writer stopped" now instead of waiting
      // until the store is dropped.
      dropped_interactive.swap(queue.interactive);
      dropped_background.swap(queue.background);
      return std::nullopt;
    }
    if (!queue.interactive.empty()) {
      WriteJob job = std::move(queue.interactive.front());
      queue.interactive.pop_front();
      return job;
    }
    // A closing store drains its queue without waiting for the log.
    if (!queue.background.empty() && (!queue.background_held || queue.closed)) {
      WriteJob job = std::move(queue.background.front());
      queue.background.pop_front();
      return job;
    }
    if (queue.closed) return std::nullopt;
    const bool held = queue.background_held && !queue.background.empty();
    const auto since = std::chrono::steady_clock::now();
    queue.wake.wait(guard.lock());
    if (held) {
      queue.log_held_ns.fetch_add((std::chrono::steady_clock::now() - since).count(), std::memory_order_relaxed);
    }
  }
}

// After a job: when the log is past its bound, holds background jobs until the checkpoint thread
// has brought the whole log into the database.
void hold_for_long_log(const std::shared_ptr<WriterQueue>& queue, db::Connection& conn) {
  auto resume = [weak = std::weak_ptr<WriterQueue>(queue)] {
    auto held = weak.lock();
    if (!held) return;
    PoisonGuard guard(held->lock);
    held->background_held = false;
    held->wake.notify_all();
  };
  if (!wal_owner::past_bound(conn)) return;
  {
    PoisonGuard guard(queue->lock);
    if (guard.poisoned() || queue->background_held) return;
    queue->background_held = true;
  }
  if (!wal_owner::catch_up(conn, resume)) {
    resume();
    return;
  }
  queue->log_holds.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Status submit(WriterQueue& queue, bool background, WriteJob job, Interactive kind) {
  {
    PoisonGuard guard(queue.lock);
    if (guard.poisoned()) {
      guard.unlock();
      job = nullptr;
      return store_error("writer lock poisoned");
    }
    if (queue.closed) {
      guard.unlock();
      job = nullptr;
      return store_error("store is closed");
    }
    (background ? queue.background : queue.interactive).push_back(std::move(job));
    if (!background && kind == Interactive::user_write) {
      queue.last_interactive.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                   std::memory_order_relaxed);
    }
    queue.wake.notify_one();
  }
  return {};
}

bool interactive_within(const WriterQueue& queue, std::chrono::nanoseconds window,
                        std::chrono::steady_clock::time_point now) {
  const std::int64_t last = queue.last_interactive.load(std::memory_order_relaxed);
  if (last == 0) return false;
  const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(last)};
  return now - at <= window;
}

bool interactive_waiting(WriterQueue& queue) {
  PoisonGuard guard(queue.lock);
  return !guard.poisoned() && !queue.interactive.empty();
}

LogWaits log_waits(const WriterQueue& queue) {
  return LogWaits{queue.log_holds.load(std::memory_order_relaxed),
                  std::chrono::nanoseconds(queue.log_held_ns.load(std::memory_order_relaxed)),
                  std::chrono::nanoseconds(queue.log_all_held_ns.load(std::memory_order_relaxed))};
}

void run(std::shared_ptr<WriterQueue> queue, std::unique_ptr<db::Connection> conn) {
  for (;;) {
    std::optional<WriteJob> job = next_job(*queue);
    if (!job) break;
    try {
      (*job)(*conn);
    } catch (...) {
      // The writer outlives every job. A body's own failure is answered inside the job; one that
      // escapes here (its reply is lost with it) leaves the caller with "writer stopped", and a
      // transaction the job left open is abandoned.
      conn->require_transaction(false);
      if (conn->in_transaction()) detail::rollback(*conn);
    }
    job.reset();
    hold_for_long_log(queue, *conn);
    const auto since = std::chrono::steady_clock::now();
    if (wal_owner::hold_writer_for_long_log(*conn)) {
      queue->log_all_held_ns.fetch_add((std::chrono::steady_clock::now() - since).count(), std::memory_order_relaxed);
    }
  }
  wal_owner::stop_checkpoints(*conn);
  // A file found damaged is left as it is: its log is not copied into it; nor is it into a file
  // whose check has not ended (the log then stays beside it, and the next open checks the file
  // before anything else). A corruption report not yet followed by a check (the last job's) is
  // settled first.
  const auto health = file_check::health_of(*conn);
  if (health) (void)file_check::before_write(*conn);
  if (health && (file_check::found_damaged(*health) || !health->checked.load())) {
    (void)sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  } else {
    (void)conn->exec(kCheckpoint);
  }
  queue.reset();
  conn.reset();
}

void thread_main(std::shared_ptr<WriterQueue> queue, std::unique_ptr<db::Connection> conn) {
  velmorant::detail::set_current_thread_name(kThreadName);
  run(std::move(queue), std::move(conn));
}

Status start(Writer& w, std::unique_ptr<db::Connection> conn) {
  PoisonGuard guard(w.thread->lock);
  if (guard.poisoned()) return store_error("writer lock poisoned");
  if (w.thread->handle) return store_error("writer thread: already running");
  try {
    w.thread->handle.emplace(thread_main, w.queue, std::move(conn));
  } catch (const std::system_error& e) {
    return store_error(fmt::format("writer thread: {}", e.code().message()));
  }
  return {};
}

namespace detail {

Result<WriteTx> begin(db::Connection& conn, const Clock& clock, bool background) {
  conn.require_transaction(false);  // whatever the last job left behind
  if (auto st = file_check::before_write(conn); !st) return std::unexpected(st.error());
  if (auto st = conn.exec(kBegin); !st) return std::unexpected(st.error());
  VL_ASSERT(conn.in_transaction());
  conn.require_transaction(true);
  WriteTx tx{.conn = conn, .now = clock()};
  tx.changes.background = background;
  return tx;
}

void allow_index_merge(WriteTx& tx, WriterQueue& queue) {
  using std::chrono::milliseconds;
  tx.index_merge_budget = interactive_within(queue, kInteractiveWindow) ? milliseconds(1) : milliseconds(8);
  tx.interactive_waiting = [&queue] { return interactive_waiting(queue); };
}

void rollback(db::Connection& conn) {
  conn.require_transaction(false);
  (void)conn.exec(kRollback);
}

Status commit(WriteTx& tx, const CommitNotifier& notifier) {
  // A failure the job could not pass on, or a transaction SQLite ended after a failure the job
  // did not pass on, commits nothing; nor does a failure of the job's remaining work.
  if (!tx.failure) {
    if (auto done = tx.finish(); !done) tx.failure = done.error();
  }
  if (tx.failure) {
    rollback(tx.conn);
    return std::unexpected(*tx.failure);
  }
  if (auto open = tx.conn.check_transaction(); !open) {
    rollback(tx.conn);
    return open;
  }
  // SQLite reported corruption during the job (on this connection or a reader): nothing is
  // committed into a file the check finds damaged.
  if (auto sound = file_check::before_write(tx.conn); !sound) {
    rollback(tx.conn);
    return sound;
  }
  tx.conn.require_transaction(false);
  if (auto st = tx.conn.exec(kCommit); !st) {
    if (tx.conn.in_transaction()) rollback(tx.conn);
    return std::unexpected(st.error());
  }
  // Change notices go out after the commit, never before.
  VL_ASSERT(!tx.conn.in_transaction());
  tx.changes.outbox = tx.outbox_changed;
  if ((!tx.changes.empty() || tx.changes.touches_vectors() || tx.changes.touches_messages()) && notifier) {
    try {
      notifier(std::move(tx.changes));
    } catch (...) {
      // The write is committed; a listener that fails must not turn it into a failure.
    }
  }
  return {};
}

}  // namespace detail
}  // namespace writer

namespace thread {

void join_store_thread(Writer& w) {
  if (w.queue) {
    PoisonGuard guard(w.queue->lock);
    w.queue->closed = true;
    w.queue->wake.notify_all();
  }
  std::optional<std::thread> handle;
  {
    PoisonGuard guard(w.thread->lock);
    handle.swap(w.thread->handle);
  }
  if (!handle || !handle->joinable()) return;
  if (handle->get_id() == std::this_thread::get_id()) {
    // The last holder let go on the writer thread itself (inside a job or a listener): the
    // thread drains and ends on its own once the current job returns.
    handle->detach();
    return;
  }
  handle->join();
}

}  // namespace thread
}  // namespace velmorant
