// Page cursors as stored per account and scope, and the writer job that applies one page of
// provider changes.
#include <fmt/format.h>

#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine {

std::string cursor_text(const PageCursor& cursor) {
  return fmt::format("{}|{}", cursor.is_done() ? "done" : "more", cursor.text);
}

std::optional<PageCursor> parse_cursor_text(std::string_view text) {
  if (text.size() < 5) return std::nullopt;
  const auto head = text.substr(0, 5);
  if (head == "more|") return PageCursor::more(std::string(text.substr(5)));
  if (head == "done|") return PageCursor::done(std::string(text.substr(5)));
  return std::nullopt;
}

Awaitable<EngineResult<std::optional<PageCursor>>> stored_cursor(WorkerRef worker, std::string scope) {
  auto read_text = [&]() { return read::sync_cursor(*worker->store->readers, worker->account_id, scope); };
  auto text = co_await store_read(*worker, std::move(read_text));
  if (!text) co_return std::unexpected(EngineError::store(std::move(text.error())));
  if (!*text) co_return std::optional<PageCursor>{};
  co_return parse_cursor_text(**text);
}

Awaitable<EngineStatus> apply_changes_job(WorkerRef worker, FolderChanges changes, bool background,
                                          std::chrono::nanoseconds* writer_time) {
  auto job = [changes = std::move(changes)](WriteTx& tx) { return apply::apply_folder_changes(tx, changes); };
  auto done = co_await store_job(*worker, background, std::move(job), writer_time);
  if (!done) co_return std::unexpected(EngineError::store(std::move(done.error())));
  co_return EngineStatus{};
}

Awaitable<EngineStatus> save_page_cursor(WorkerRef worker, std::string scope, PageCursor cursor) {
  FolderChanges changes;
  changes.cursor = FeedCursor{std::move(scope), cursor_text(cursor)};
  changes.account = worker->account_id;
  co_return co_await apply_changes_job(worker, std::move(changes));
}

}  // namespace velmorant::engine
