#include "support/cached_store.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "velmorant/store/content/index_merge.hpp"

namespace velmorant::bench_support {

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::filesystem::path cache_root() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::filesystem::temp_directory_path() / "velmorant-bench-data";
  return exe.parent_path() / "bench-data";
}

std::shared_ptr<Store> open_or_abort(const std::filesystem::path& dir, Clock clock) {
  auto opened = store::open(dir, std::move(clock));
  if (!opened) {
    std::fprintf(stderr, "store open failed: %s\n", opened.error().message.c_str());
    std::abort();
  }
  return std::move(*opened);
}

void fill_once(Store& store, std::string_view count_sql, std::uint64_t expected,
               const std::function<Status(WriteTx&)>& fill) {
  auto count = read::query_count(*store.readers, count_sql);
  if (count && *count == expected) return;
  std::fprintf(stderr, "filling %s...\n", store.dir.filename().c_str());
  auto ok = writer::call(store.writer, false, [&](WriteTx& tx) { return fill(tx); });
  if (!ok) {
    std::fprintf(stderr, "fill failed: %s\n", ok.error().message.c_str());
    std::abort();
  }
  // A store's index grows through background jobs, each of which merges a share of it; this one
  // grew in a single job, so its merging is done here, to the end, as those jobs would have.
  auto merged = writer::call(store.writer, true, [](WriteTx& tx) -> Status {
    auto done = index_merge::merge(tx.conn, std::chrono::hours(1));
    if (!done) return std::unexpected(done.error());
    return {};
  });
  if (!merged) {
    std::fprintf(stderr, "index merge failed: %s\n", merged.error().message.c_str());
    std::abort();
  }
}

std::string with_count(std::string_view sql, std::int64_t n) {
  std::string out(sql);
  const std::string value = std::to_string(n);
  for (auto at = out.find("?1"); at != std::string::npos; at = out.find("?1", at + value.size()))
    out.replace(at, 2, value);
  return out;
}

namespace {

// Account 1 with its Inbox (container 1) and Archive (container 2); thread i has one unread
// message (id i) in the Inbox; every second pair of threads shares its time.
constexpr std::string_view kInboxThreads = R"sql(
INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '{}');
INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');
INSERT INTO container(id, account_id, remote_id, role, name) VALUES (2, 1, 'ARCHIVE', 'archive', 'Archive');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)
INSERT INTO thread(id, account_id, subject_key, subject, snippet, sender, last_msg_at, last_msg_id, msg_count,
                   unread_count, flagged, has_attachments, rtl, split, has_draft, label_ids, label_count)
  SELECT i, 1, 'subject ' || i, 'Subject of thread ' || i, 'A short snippet of the message of thread ' || i,
         'Sender ' || (i % 997), 1600000000000 + (i / 2) * 1000, i, 1, 1, 0, 0, 0, 'unsure', 0, '', 0
    FROM n;
INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, snippet, is_read, flag_state)
  SELECT id, 1, id, 'r' || id, last_msg_at, sender, subject, snippet, 0, 0 FROM thread ORDER BY id;
INSERT INTO message_container(message_id, container_id) SELECT id, 1 FROM message ORDER BY id;
INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split)
  SELECT 1, last_msg_at, id, 1, 'unsure' FROM thread ORDER BY id;
UPDATE container SET total_count = ?1, unread_count = ?1 WHERE id = 1;
)sql";

}  // namespace

void fill_inbox_threads(Store& store, std::int64_t threads) {
  fill_once(store, "SELECT count(*) FROM thread_container WHERE container_id = 1", static_cast<std::uint64_t>(threads),
            [&](WriteTx& tx) -> Status {
              if (auto st = tx.conn.exec(
                      "DELETE FROM message_container; DELETE FROM message; DELETE FROM thread_container;"
                      " DELETE FROM thread; DELETE FROM pending_mutation; DELETE FROM container;"
                      " DELETE FROM account");
                  !st)
                return st;
              return tx.conn.exec(with_count(kInboxThreads, threads));
            });
}

}  // namespace velmorant::bench_support
