// The writer thread: the one thread that changes the database, on the one read-write connection.
//
// A caller packages a change as a body `Result<T>(WriteTx&)` and runs it with `writer::call` on
// the interactive lane (anything a user or start-up waits for) or the background lane (backfill,
// maintenance, on-device work). The writer serves the interactive lane strictly first, runs each
// job in its own "BEGIN IMMEDIATE" ... "COMMIT", tells the commit notifier what changed, and only
// then replies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/poison.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

using Clock = std::function<std::int64_t()>;
using CommitNotifier = std::function<void(ChangeSummary)>;
// A one-shot job with exclusive use of the writer connection.
using WriteJob = std::move_only_function<void(db::Connection&)>;

struct WriterQueue {
  PoisonMutex lock;
  std::deque<WriteJob> interactive;
  std::deque<WriteJob> background;
  bool closed = false;
  // Set while the checkpoint thread catches up with a long log: background jobs wait (see
  // wal_owner::catch_up), interactive ones only once the log is a bound longer still
  // (wal_owner::hold_writer_for_long_log).
  bool background_held = false;
  std::condition_variable wake;
  // When a user's write was last queued on the interactive lane (writer::Interactive::user_write;
  // the steady clock's nanoseconds, 0 before the first).
  // Background work sizes its jobs smaller while interactive writes come in: each of them waits at
  // most for the background job in front of it.
  std::atomic<std::int64_t> last_interactive{0};
  // The writer's waits for the log's catch-ups (LogWaits), kept for the benchmarks that say where
  // a long run of writes spent its time.
  std::atomic<std::uint64_t> log_holds{0};
  std::atomic<std::int64_t> log_held_ns{0};
  std::atomic<std::int64_t> log_all_held_ns{0};
};

struct Writer {
  std::shared_ptr<WriterQueue> queue;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<const CommitNotifier> notifier;
  struct ThreadSlot {
    PoisonMutex lock;
    std::optional<std::thread> handle;
  };
  std::shared_ptr<ThreadSlot> thread = std::make_shared<ThreadSlot>();
};

namespace jobs {
// The text of a failure that escaped a writer job: the exception's message, a thrown text itself,
// or "a failure that carries no text" for anything else.
[[nodiscard]] std::string failure_text(std::exception_ptr failure);
}  // namespace jobs

namespace writer {

// What an interactive job is. A user's write (a command, an edit) makes background work keep its
// jobs short for kInteractiveWindow, since more such writes are likely to follow; the store's and
// the sync's own work that only has to run before the background lane (the store's start-up jobs,
// an account's creation, the engine's checks and sends of queued changes) does not: the first sync
// of a new account would otherwise run its first seconds in the short jobs of a user at work.
enum class Interactive { user_write, own_work };

// Queues a job. On failure the job is destroyed before returning ("writer lock poisoned",
// "store is closed"). `kind` matters only on the interactive lane.
[[nodiscard]] Status submit(WriterQueue& queue, bool background, WriteJob job,
                            Interactive kind = Interactive::user_write);

// How long after an interactive job was queued the user still counts as writing: background work
// keeps its jobs short meanwhile (the sync's page jobs, the full-text index's merging).
inline constexpr std::chrono::seconds kInteractiveWindow{2};

// Whether a user's write (Interactive::user_write) was queued within `window` before `now` (the
// steady clock).
[[nodiscard]] bool interactive_within(const WriterQueue& queue, std::chrono::nanoseconds window,
                                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Whether an interactive job waits in the queue now.
[[nodiscard]] bool interactive_waiting(WriterQueue& queue);

// How often and how long the writer waited for the log's catch-ups since the store opened:
// `holds` counts the catch-ups background jobs were held for, `background_held` is the time the
// writer stood idle with background jobs queued behind one, `all_held` the time it held every job
// (wal_owner::hold_writer_for_long_log). On a disk that other programs keep busy each wait lasts
// as long as the checkpoint's syncs of the log and the database take.
struct LogWaits {
  std::uint64_t holds = 0;
  std::chrono::nanoseconds background_held{0};
  std::chrono::nanoseconds all_held{0};
};
[[nodiscard]] LogWaits log_waits(const WriterQueue& queue);

// The writer thread's loop: runs jobs until the queue is closed and empty (or its lock is
// poisoned), then truncates the write-ahead log and closes the connection. After a job that left
// the log past its bound, background jobs wait until the whole log is in the database, so that
// the next one starts the log over.
void run(std::shared_ptr<WriterQueue> queue, std::unique_ptr<db::Connection> conn);

// The writer thread's entry: names the thread "velmorant-store-writer" and runs `run`.
void thread_main(std::shared_ptr<WriterQueue> queue, std::unique_ptr<db::Connection> conn);

// Starts the thread "velmorant-store-writer" running `run`.
[[nodiscard]] Status start(Writer& writer, std::unique_ptr<db::Connection> conn);

namespace detail {
// "BEGIN IMMEDIATE" and a fresh WriteTx; the failure carries SQLite's text. Until the commit or
// rollback the connection requires its transaction (db::Connection::require_transaction).
[[nodiscard]] Result<WriteTx> begin(db::Connection& conn, const Clock& clock, bool background);
void rollback(db::Connection& conn);
// Lets a background job end with a share of the full-text index's merging (index_merge.hpp): 1 ms
// while interactive jobs come in (one queued within the last 2 s), else 8 ms, ended early once an
// interactive job waits.
void allow_index_merge(WriteTx& tx, WriterQueue& queue);
// The job's remaining work (WriteTx::finish), then "COMMIT"; on success copies outbox_changed and
// calls the notifier when something changed. A job with `tx.failure` set, whose remaining work
// fails, or whose transaction SQLite has ended, is rolled back with that failure.
[[nodiscard]] Status commit(WriteTx& tx, const CommitNotifier& notifier);

// The job that runs `body` in one transaction and hands `finish` its result and the time the job
// held the writer, from its BEGIN to its commit's end (the wait in the queue left out), whatever
// the outcome. A body that throws is rolled back and answers "write failed unexpectedly: " with the
// failure's text (jobs::failure_text).
template <class Body, class Finish>
WriteJob transaction_job(const Writer& w, bool background, Body body, Finish finish) {
  using R = std::invoke_result_t<Body&, WriteTx&>;
  return [body = std::move(body), finish = std::move(finish), clock = w.clock, notifier = w.notifier,
          // Not owned: a queued job must not keep its queue alive, and the writer running it does.
          queue = background ? w.queue.get() : nullptr, background](db::Connection& conn) mutable {
    const auto started = std::chrono::steady_clock::now();
    auto took = [&] { return std::chrono::steady_clock::now() - started; };
    auto tx = begin(conn, *clock, background);
    if (!tx) {
      finish(R(std::unexpected(tx.error())), took());
      return;
    }
    if (queue) allow_index_merge(*tx, *queue);
    R result = [&]() -> R {
      try {
        return body(*tx);
      } catch (...) {
        return std::unexpected(CoreError::store("write failed unexpectedly: " + jobs::failure_text(std::current_exception())));
      }
    }();
    if (!result) {
      rollback(conn);
      finish(std::move(result), took());
      return;
    }
    auto committed = commit(*tx, *notifier);
    if (!committed) {
      finish(R(std::unexpected(committed.error())), took());
      return;
    }
    finish(std::move(result), took());
  };
}

// Calls `done` exactly once: with what the job gives it, or with "writer stopped" when the job is
// destroyed without having run (the store closed, or its writer stopped).
template <class R, class Done>
class ReplyOnce {
 public:
  explicit ReplyOnce(Done done) : done_(std::move(done)) {}
  ReplyOnce(ReplyOnce&& other) noexcept : done_(std::move(other.done_)), owed_(std::exchange(other.owed_, false)) {}
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ~ReplyOnce() {
    if (owed_) (*this)(R(std::unexpected(CoreError::store("writer stopped"))), std::chrono::nanoseconds(0));
  }
  void operator()(R result, std::chrono::nanoseconds took) {
    owed_ = false;
    done_(std::move(result), took);
  }

 private:
  Done done_;
  bool owed_ = true;
};

}  // namespace detail

// Runs `body` in one transaction on the writer thread and waits for its result; on the
// interactive lane a user's write unless `kind` says otherwise.
// `body` is a callable `Result<T>(WriteTx&)`. A body that throws is rolled back and answers
// "write failed unexpectedly: " with the failure's text (jobs::failure_text). When `writer_time` is given it
// receives the time the job held the writer, from its BEGIN to its commit's end (the wait in the
// queue left out), whatever the outcome.
template <class Body>
auto call(const Writer& w, bool background, Body body, std::chrono::nanoseconds* writer_time = nullptr,
          Interactive kind = Interactive::user_write) -> std::invoke_result_t<Body&, WriteTx&> {
  using R = std::invoke_result_t<Body&, WriteTx&>;
  std::promise<R> reply;
  std::future<R> answer = reply.get_future();
  // The time is written before the reply, which the caller waits for.
  auto finish = [reply = std::move(reply), writer_time](R result, std::chrono::nanoseconds took) mutable {
    if (writer_time) *writer_time = took;
    reply.set_value(std::move(result));
  };
  auto queued =
      submit(*w.queue, background, detail::transaction_job(w, background, std::move(body), std::move(finish)), kind);
  if (!queued) return std::unexpected(queued.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(CoreError::store("writer stopped"));
  }
}

// Queues `body` as `call` does, without waiting: `done(result, writer time)` runs exactly once, on
// the writer thread once the job has committed (after the commit notifier) or rolled back, or with
// "writer stopped" when the job never runs (then possibly on the caller's thread, before this
// returns). Jobs queued on one lane run in the order they were queued. `done` must not block.
template <class Body, class Done>
void call_then(const Writer& w, bool background, Body body, Done done) {
  using R = std::invoke_result_t<Body&, WriteTx&>;
  detail::ReplyOnce<R, Done> reply(std::move(done));
  auto finish = [reply = std::move(reply)](R result, std::chrono::nanoseconds took) mutable {
    reply(std::move(result), took);
  };
  // A job that cannot be queued is destroyed inside `submit`, and its reply says so.
  (void)submit(*w.queue, background, detail::transaction_job(w, background, std::move(body), std::move(finish)));
}

}  // namespace writer

namespace thread {
// Marks the queue closed, wakes the writer and joins it (it drains queued jobs first).
void join_store_thread(Writer& writer);
}  // namespace thread

}  // namespace velmorant
