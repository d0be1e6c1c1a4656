// The writer thread: the one thread that changes the database, on the one read-write connection.
//
// A caller packages a change as a body `Result<T>(WriteTx&)` and runs it with `writer::call` on
// the interactive lane (anything a user or start-up waits for) or the background lane (backfill,
// maintenance, on-device work). The writer serves the interactive lane strictly first, runs each
// job in its own "BEGIN IMMEDIATE" ... "COMMIT", tells the commit notifier what changed, and only
// then replies.
#pragma once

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
  std::condition_variable wake;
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
// or "non-string panic" for anything else.
[[nodiscard]] std::string failure_text(std::exception_ptr failure);
}  // namespace jobs

namespace writer {

// Queues a job. On failure the job is destroyed before returning ("writer lock poisoned",
// "store is closed").
[[nodiscard]] Status submit(WriterQueue& queue, bool background, WriteJob job);

// The writer thread's loop: runs jobs until the queue is closed and empty (or its lock is
// poisoned), then truncates the write-ahead log and closes the connection.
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
// The job's remaining work (WriteTx::finish), then "COMMIT"; on success copies outbox_changed and
// calls the notifier when something changed. A job with `tx.failure` set, whose remaining work
// fails, or whose transaction SQLite has ended, is rolled back with that failure.
[[nodiscard]] Status commit(WriteTx& tx, const CommitNotifier& notifier);
}  // namespace detail

// Runs `body` in one transaction on the writer thread and waits for its result.
// `body` is a callable `Result<T>(WriteTx&)`. A body that throws is rolled back and answers
// "write panicked: " with the failure's text (jobs::failure_text). When `writer_time` is given it
// receives the time the job held the writer, from its BEGIN to its commit's end (the wait in the
// queue left out), whatever the outcome.
template <class Body>
auto call(const Writer& w, bool background, Body body, std::chrono::nanoseconds* writer_time = nullptr)
    -> std::invoke_result_t<Body&, WriteTx&> {
  using R = std::invoke_result_t<Body&, WriteTx&>;
  std::promise<R> reply;
  std::future<R> answer = reply.get_future();
  WriteJob job = [body = std::move(body), reply = std::move(reply), clock = w.clock, notifier = w.notifier,
                  background, writer_time](db::Connection& conn) mutable {
    const auto started = std::chrono::steady_clock::now();
    // Written before the reply, which the caller waits for.
    auto stamp = [&] {
      if (writer_time) *writer_time = std::chrono::steady_clock::now() - started;
    };
    auto tx = detail::begin(conn, *clock, background);
    if (!tx) {
      stamp();
      reply.set_value(std::unexpected(tx.error()));
      return;
    }
    R result = [&]() -> R {
      try {
        return body(*tx);
      } catch (...) {
        return std::unexpected(CoreError::store("write panicked: " + jobs::failure_text(std::current_exception())));
      }
    }();
    if (!result) {
      detail::rollback(conn);
      stamp();
      reply.set_value(std::move(result));
      return;
    }
    auto committed = detail::commit(*tx, *notifier);
    if (!committed) {
      stamp();
      reply.set_value(std::unexpected(committed.error()));
      return;
    }
    stamp();
    reply.set_value(std::move(result));
  };
  auto queued = submit(*w.queue, background, std::move(job));
  if (!queued) return std::unexpected(queued.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(CoreError::store("writer stopped"));
  }
}

}  // namespace writer

namespace thread {
// Marks the queue closed, wakes the writer and joins it (it drains queued jobs first).
void join_store_thread(Writer& writer);
}  // namespace thread

}  // namespace velmorant
