#include "velmorant/store/foundation/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/held_read.hpp"
#include "velmorant/store/foundation/store_open.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/store/sync/local_change_rows.hpp"
#include "velmorant/store/schema/migrations.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/threads/seen_marks.hpp"
#include "velmorant/store/foundation/startup_jobs.hpp"
#include "velmorant/store/views/views.hpp"

namespace velmorant {
namespace {

using runtime_testing::TempDir;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

Clock fixed_clock() {
  return [] { return kNow; };
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `sql` (a batch) as one interactive write.
void write(Store& s, const std::string& sql) {
  auto r = writer::call(s.writer, false, [&](WriteTx& tx) -> Status { return tx.conn.exec(sql); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

std::int64_t read_int(Store& s, const std::string& sql) {
  auto r = read::with_reader(*s.readers, [&](db::Connection& c) { return c.query_int64(sql); });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r && *r ? **r : -1;
}

std::shared_ptr<Store> open_ok(const std::filesystem::path& dir, Clock clock = fixed_clock()) {
  auto s = store::open(dir, std::move(clock));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  return s ? *s : nullptr;
}

// One account with an Inbox (1), Sent (2) and Drafts (3) and one thread (10).
constexpr const char* kMailbox =
    "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'a@example.com', "
    "'single', '{}');"
    "INSERT INTO container(id, account_id, remote_id, name, role) VALUES (1, 1, 'in', 'Inbox', 'inbox'), "
    "(2, 1, 'sent', 'Sent', 'sent'), (3, 1, 'drafts', 'Drafts', 'drafts');"
    "INSERT INTO thread(id, account_id, last_msg_at) VALUES (10, 1, 500);";

std::string message_sql(int id, int thread, const char* remote, int date, int container, int draft = 0) {
  return fmt::format(
      "INSERT INTO message(id, account_id, thread_id, remote_id, date, is_read, flag_state, is_draft) "
      "VALUES ({0}, 1, {1}, '{2}', {3}, 0, 0, {5});"
      "INSERT INTO message_container(message_id, container_id) VALUES ({0}, {4});",
      id, thread, remote, date, container, draft);
}

// Leaves a closed store in `dir` that holds kMailbox and then `sql`.
void closed_store(const std::filesystem::path& dir, const std::string& sql = {}) {
  auto s = open_ok(dir);
  ASSERT_TRUE(s);
  write(*s, std::string(kMailbox) + sql);
}

TEST(StoreOpen, FreshDirectoryIsCreatedPrivateAndMigrated) {
  TempDir tmp;
  const auto dir = tmp.path() / "nested" / "data";
  const mode_t old_mask = ::umask(0);
  auto s = open_ok(dir);
  ::umask(old_mask);
  ASSERT_TRUE(s);
  EXPECT_EQ(read_int(*s, "PRAGMA user_version"), migrations::kSchemaVersion);
  EXPECT_EQ(s->readers->slots.size(), 4u);
  write(*s, kMailbox);  // leaves the write-ahead log and its index beside the file
  for (const auto& folder : {tmp.path() / "nested", dir}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  for (const char* name : {"velmorant.sqlite", "velmorant.sqlite-wal", "velmorant.sqlite-shm", "velmorant.lock"}) {
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
  // Readers never write.
  auto w = read::with_reader(*s->readers, [](db::Connection& c) { return c.exec("DELETE FROM account"); });
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "attempt to write a readonly database");
}

// A folder and files left wider than the store makes them (an earlier build, a copy, another
// tool) are narrowed at open, with one line for the log; SQLite's new index then comes out
// private too.
TEST(StoreOpen, WideModesAreNarrowedAtOpenWithALogLine) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  closed_store(dir);
  std::filesystem::remove(dir / "velmorant.sqlite-shm");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "velmorant.sqlite").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "velmorant.sqlite-log-owner").c_str(), 0640), 0);
  const mode_t old_mask = ::umask(022);
  std::vector<std::string> notices;
  auto s = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ::umask(old_mask);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  write(**s, "UPDATE thread SET last_msg_at = 600 WHERE id = 10");
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& file : store::store_files(dir)) {
    if (file == dir / "blobs") continue;  // made on first use
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], dir.string() + ": made the store private (it was readable by others): data 0755 -> 0700, "
                                       "velmorant.sqlite 0644 -> 0600, velmorant.sqlite-log-owner 0640 -> 0600");
  s->reset();
  // Private already: nothing to say.
  notices.clear();
  auto again = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(notices.empty());
}

// A clean close leaves in the lock file a marker as long as the open one, so the file keeps one
// size from run to run and the next open's durable marker rewrites its block alone (a size to
// commit made that sync wait for the file system's journal). A lock file an earlier build's close
// emptied opens as closed and takes that size.
TEST(StoreOpen, TheLockFileKeepsOneSizeAcrossOpensAndCloses) {
  struct Case {
    const char* name;
    std::optional<std::string> closedBefore;  // the lock file's bytes after an earlier run's close
  };
  const Case cases[] = {{"a new folder", std::nullopt}, {"an earlier build's clean close", std::string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto dir = tmp.path() / "data";
    const auto lock = dir / "velmorant.lock";
    if (c.closedBefore) {
      closed_store(dir);
      std::ofstream(lock, std::ios::binary | std::ios::trunc) << *c.closedBefore;
    }
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> notices;
      {
        auto s = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
        ASSERT_TRUE(s.has_value()) << s.error().message;
        EXPECT_EQ(file_bytes(lock), "open\n");
      }
      for (const auto& line : notices) EXPECT_EQ(line.find("did not close the store"), std::string::npos) << line;
      const std::string closed = file_bytes(lock);
      EXPECT_EQ(closed.size(), std::string("open\n").size()) << "run " << run;
      EXPECT_FALSE(closed.starts_with("open")) << "run " << run;
    }
  }
}

// A download cut short by the end of a run leaves its part file (in the blobs folder, or in a digest's
// folder where earlier builds wrote them); the next open, which finds the store was not closed,
// deletes those and only those, with a line.
TEST(StoreOpen, PartFilesOfDownloadsCutShortGoAtTheNextOpen) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  std::string digest;
  {
    auto s = open_ok(dir);
    ASSERT_TRUE(s);
    auto written = blobs::write_blob_file(blobs::blob_folder(dir), std::vector<std::uint8_t>{'a', 'b'});
    ASSERT_TRUE(written);
    digest = *written;
  }
  const auto blobs_dir = blobs::blob_folder(dir);
  const auto kept = blobs::blob_path(blobs_dir, digest);
  const std::vector<std::filesystem::path> parts{blobs_dir / "part.4242.0", kept.parent_path() / "part.77.3"};
  for (const auto& part : parts) std::ofstream(part) << "half a download";
  std::filesystem::create_directory(blobs_dir / "part.folder");  // not a file: left alone
  // The run ended without closing the store: its open marker is still in the lock file.
  std::ofstream(dir / "velmorant.lock", std::ios::binary | std::ios::in | std::ios::out) << "open\n";
  std::vector<std::string> notices;
  auto s = store::open(dir, fixed_clock(), [&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(s.has_value()) << s.error().message;
  for (const auto& part : parts) EXPECT_FALSE(std::filesystem::exists(part)) << part;
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(blobs_dir / "part.folder"));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find("did not close the store"), std::string::npos) << notices[0];
  EXPECT_EQ(notices[1], dir.string() + ": removed 2 unfinished downloads");
}

// The writer keeps a page cache of its own, smaller than the readers', and gets it back after the
// demo seeding's large one.
TEST(StoreOpen, TheWriterHasItsOwnPageCacheAlsoAfterTheDemoSeeding) {
  TempDir tmp;
  auto s = open_ok(tmp.path() / "data");
  ASSERT_TRUE(s);
  auto writer_cache = [&] {
    auto r = writer::call(s->writer, false, [](WriteTx& tx) { return tx.conn.query_int64("PRAGMA cache_size"); });
    EXPECT_TRUE(r.has_value());
    return r && *r ? **r : 0;
  };
  EXPECT_EQ(writer_cache(), -16384);
  EXPECT_EQ(read_int(*s, "PRAGMA cache_size"), -65536);
  ASSERT_TRUE(store::seed_demo_mailbox(*s, 0).has_value());
  EXPECT_EQ(writer_cache(), -16384);
}

TEST(StoreOpen, ExistingStoreReopensWithItsDataAndWithoutTheOpenedFolder) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  closed_store(dir);
  std::filesystem::create_directories(dir / "opened" / "12-abcdef");
  std::ofstream(dir / "opened" / "12-abcdef" / "report.pdf") << "copy";
  auto s = open_ok(dir);
  ASSERT_TRUE(s);
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM container"), 3);
  EXPECT_EQ(read_int(*s, "PRAGMA user_version"), migrations::kSchemaVersion);
}

// Right after opening, every account's message dates are read for the first search, on a
// connection of its own without a memory map (a read of scattered index pages through a map
// leaves their neighbours resident too); the pool's readers keep their large maps.
TEST(StoreOpen, TheDatesAreReadAtOpeningAndTheReadersKeepTheirMaps) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  closed_store(dir,
               message_sql(1, 10, "m1", 100, 1) + message_sql(2, 10, "m2", 200, 1) + message_sql(3, 10, "m3", 300, 2));
  auto s = open_ok(dir);
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->warm_ups.empty());
  store::finish_warm_up(*s);
  EXPECT_EQ(s->readers->dates->size(1), 3u);
  EXPECT_EQ(read_int(*s, "PRAGMA mmap_size"), 2147418112);
}

// A held read (a list's keys read at its opening) runs on a connection without a memory map, so
// that the pages its scan touches do not stay resident with their neighbours; it reads what the
// store holds, and its connection is kept for the next held read the same way. The first one's
// connection is made at opening.
TEST(StoreOpen, HeldReadsRunWithoutAMemoryMap) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  closed_store(dir, message_sql(1, 10, "m1", 100, 1) + message_sql(2, 10, "m2", 200, 1));
  auto s = open_ok(dir);
  ASSERT_TRUE(s);
  const auto one = [](db::Connection& conn, const std::string& sql) -> std::int64_t {
    auto r = conn.query_int64(sql);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  };
  // The opening made the first held read's connection ahead of it, on a thread of its own.
  store::finish_warm_up(*s);
  ASSERT_EQ(s->readers->spares->conns.size(), 1u);
  for (int round = 0; round < 2; ++round) {  // the one made at opening, then the same one kept
    auto held = read::HeldRead::begin(s->readers);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(s->readers->spares->conns.empty());
    EXPECT_EQ(one(held->conn(), "PRAGMA mmap_size"), 0);
    EXPECT_EQ(one(held->conn(), "SELECT count(*) FROM message"), 2);
  }
  EXPECT_EQ(read_int(*s, "PRAGMA mmap_size"), 2147418112);
}

// A held read begun while the next one's connection is being prepared waits for that one: it
// would otherwise open a second connection on its own thread (the window's, at launch) and leave
// the prepared one idle.
TEST(StoreOpen, AHeldReadTakesTheConnectionBeingPreparedInsteadOfOpeningOne) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  closed_store(dir, message_sql(1, 10, "m1", 100, 1));
  auto s = open_ok(dir);
  ASSERT_TRUE(s);
  store::finish_warm_up(*s);
  auto first = read::HeldRead::begin(s->readers);  // takes the one made at opening
  ASSERT_TRUE(first.has_value());
  auto& spares = *s->readers->spares;
  ASSERT_TRUE(spares.conns.empty());

  read::expect_prepared_held_read(*s->readers);
  std::optional<Result<read::HeldRead>> second;
  std::thread reader([&] { second.emplace(read::HeldRead::begin(s->readers)); });
  read::prepare_held_read(*s->readers);
  reader.join();
  ASSERT_TRUE(second && second->has_value());
  // The prepared connection went to the waiting read; none was opened beside it.
  EXPECT_TRUE(spares.conns.empty());
  EXPECT_FALSE(spares.preparing);
  auto count = (*second)->conn().query_int64("SELECT count(*) FROM message");
  ASSERT_TRUE(count.has_value() && count->has_value());
  EXPECT_EQ(**count, 1);
}

TEST(StoreOpen, ReadersBeyondTheFirstOpenWhenAReadFirstNeedsThem) {
  TempDir tmp;
  auto s = open_ok(tmp.path() / "data");
  ASSERT_TRUE(s);
  store::finish_warm_up(*s);
  auto& slots = s->readers->slots;
  ASSERT_EQ(slots.size(), 4u);
  ASSERT_TRUE(slots[0]->conn);
  for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_FALSE(slots[i]->conn) << i;
  {
    // The first reader busy: the read takes the second, opened now with the store's settings.
    std::unique_lock<std::mutex> busy(slots[0]->lock.raw());
    EXPECT_EQ(read_int(*s, "PRAGMA query_only"), 1);
    EXPECT_EQ(read_int(*s, "PRAGMA mmap_size"), 2147418112);
  }
  ASSERT_TRUE(slots[1]->conn);
  EXPECT_FALSE(slots[2]->conn);
  const auto health = file_check::health_of(*slots[1]->conn);
  EXPECT_NE(health, nullptr);
  EXPECT_EQ(health, file_check::health_of(*slots[0]->conn));
}

TEST(StoreOpen, OnlyOneOpenOfADataDirectoryAtATime) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  auto first = open_ok(dir);
  ASSERT_TRUE(first);
  auto second = store::open(dir, fixed_clock());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), CoreError::store(dir.string() + ": the data directory is already open"));
  first.reset();
  EXPECT_TRUE(open_ok(dir));
}

TEST(StoreOpen, DatabaseFromANewerBuildIsRefusedAndLeftAlone) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  std::filesystem::create_directories(dir);
  {
    auto c = db::Connection::open(store::database_path(dir).string(), db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE((*c)->exec("CREATE TABLE future(x); INSERT INTO future VALUES (1); PRAGMA user_version = 35;"));
  }
  const std::string before = file_bytes(store::database_path(dir));
  auto s = store::open(dir, fixed_clock());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), CoreError::store("database version 35 is newer than this build (34)"));
  EXPECT_EQ(file_bytes(store::database_path(dir)), before);
  EXPECT_FALSE(std::filesystem::exists(dir.string() + "/velmorant.sqlite-wal"));
}

TEST(StoreOpen, UnusableDirectoryGivesTheSystemError) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  auto s = store::open(tmp.path() / "file" / "data", fixed_clock());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), CoreError::store((tmp.path() / "file" / "data").string() + ": Not a directory"));
}

TEST(StoreOpen, StartUpRepairsWhatTheLastRunLeftBehind) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  {
    auto s = open_ok(dir);
    ASSERT_TRUE(s);
    write(*s, kMailbox);
    write(*s, "INSERT INTO thread(id, account_id, last_msg_at) VALUES (11, 1, 600), (12, 1, 700);");
    // Thread 10: a received message and an untouched reply draft. Thread 11: only an untouched
    // draft. Thread 12: an edited draft. Messages 40-42: drafts whose sends are held.
    write(*s, message_sql(20, 10, "r20", 100, 1) + message_sql(21, 10, "local:d21", 200, 3, 1) +
                  message_sql(30, 11, "local:d30", 300, 3, 1) + message_sql(31, 12, "local:d31", 310, 3, 1) +
                  message_sql(40, 12, "local:d40", 400, 2, 1) + message_sql(41, 12, "local:d41", 410, 2, 1) +
                  message_sql(42, 12, "local:d42", 420, 2, 1) +
                  "INSERT INTO container(id, account_id, remote_id, name, role) VALUES (4, 1, 'arc', 'Archive', "
                  "'archive');" +
                  message_sql(25, 10, "r25", 150, 4) +
                  "INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread) "
                  "VALUES (3, 300, 11, 0);"
                  "INSERT INTO draft(client_uuid, account_id, message_id, kind, rev, state) VALUES "
                  "('d21', 1, 21, 'reply', 0, 'editing'), ('d30', 1, 30, 'new', 0, 'editing'), "
                  "('d31', 1, 31, 'new', 2, 'editing'), ('d40', 1, 40, 'new', 1, 'held'), "
                  "('d41', 1, 41, 'new', 1, 'held'), ('d42', 1, 42, 'new', 1, 'held');"
                  "UPDATE draft SET archive_on_send = 1, archive_token = 'a' || message_id WHERE message_id IN (40, 41);");
    const std::string held = fmt::format(
        "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, inverse, state, not_before, "
        "attempts) VALUES "
        "('in1', 1, 'set_read', '[20]', '{{}}', NULL, 'inflight', 0, 2), "
        "('s40', 1, 'draft_send', '[40]', '{{\"40\":{{\"kind\":\"containers\",\"ids\":[2]}}}}', "
        "'{{\"40\":{{\"kind\":\"containers\",\"ids\":[3]}}}}', 'queued', {0}, 0), "
        "('s41', 1, 'draft_send', '[41]', '{{}}', NULL, 'queued', {1}, 0), "
        "('s42', 1, 'draft_send', '[42]', '{{}}', NULL, 'queued', {0}, 1), "
        "('a40', 1, 'move', '[25]', '{{\"25\":{{\"kind\":\"containers\",\"ids\":[4]}}}}', "
        "'{{\"25\":{{\"kind\":\"containers\",\"ids\":[1]}}}}', 'queued', {0}, 0), "
        "('a41', 1, 'move', '[20]', '{{}}', '{{}}', 'queued', {1}, 0);",
        kNow - 24 * kHour - 60'000, kNow - 23 * kHour);
    write(*s, held);
  }
  auto s = open_ok(dir);
  ASSERT_TRUE(s);
  // The entry in flight is queued again, with one more attempt.
  EXPECT_EQ(read_int(*s,
                     "SELECT count(*) FROM pending_mutation WHERE client_uuid = 'in1' AND state = 'queued' "
                     "AND attempts = 3 AND next_attempt_at IS NULL AND last_error = 'interrupted while inflight'"),
            1);
  // Untouched drafts are gone with their messages; a thread left empty goes too.
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM message WHERE id IN (21, 30)"), 0);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM draft WHERE message_id IN (21, 30)"), 0);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM thread WHERE id = 11"), 0);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM thread_container WHERE thread_id = 11"), 0);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM thread WHERE id = 10 AND msg_count = 2 AND has_draft = 0"), 1);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM draft WHERE message_id = 31"), 1);
  // A send held past a day is withdrawn and its draft fails back into Drafts; a more recent one
  // and one already attempted stay queued.
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM pending_mutation WHERE client_uuid = 's40'"), 0);
  EXPECT_EQ(read_int(*s,
                     "SELECT count(*) FROM draft WHERE message_id = 40 AND state = 'failed' "
                     "AND last_error = 'Not sent yet'"),
            1);
  EXPECT_EQ(read_int(*s, "SELECT container_id FROM message_container WHERE message_id = 40"), 3);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM thread_container WHERE thread_id = 12 AND container_id = 3"), 1);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM pending_mutation WHERE client_uuid IN ('s41', 's42') "
                         "AND state = 'queued'"),
            2);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM draft WHERE message_id IN (41, 42) AND state = 'held'"), 2);
  // The archive queued with the withdrawn send is taken back; the recent send keeps its own.
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM pending_mutation WHERE client_uuid = 'a40'"), 0);
  EXPECT_EQ(read_int(*s, "SELECT container_id FROM message_container WHERE message_id = 25"), 1);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM draft WHERE message_id = 40 AND archive_on_send = 0 "
                         "AND archive_token IS NULL"),
            1);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM pending_mutation WHERE client_uuid = 'a41'"), 1);
  EXPECT_EQ(read_int(*s, "SELECT count(*) FROM thread_container WHERE thread_id = 10 AND container_id = 1"), 1);
}

TEST(StoreOpen, UnreadableHeldSendFailsTheOpen) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  {
    auto s = open_ok(dir);
    ASSERT_TRUE(s);
    write(*s, fmt::format("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, "
                          "not_before) VALUES ('bad', 1, 'draft_send', '[oops', '{{}}', 'queued', {});",
                          kNow - 48 * kHour));
  }
  auto s = store::open(dir, fixed_clock());
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message.starts_with("bad draft json: ")) << s.error().message;
}

TEST(StoreClock, LastClockFollowsTouches) {
  TempDir tmp;
  std::atomic<std::int64_t> t{5};
  auto s = open_ok(tmp.path(), [&] { return t.load(); });
  ASSERT_TRUE(s);
  EXPECT_EQ(store::last_clock(*s), std::nullopt);
  EXPECT_EQ(store::now(*s), 5);
  EXPECT_EQ(store::last_clock(*s), std::nullopt);
  t = 42;
  EXPECT_EQ(store::touch_clock(*s), 42);
  EXPECT_EQ(store::last_clock(*s), 42);
}

TEST(StoreWakes, InstalledCallbacksHearCommitsAndBackgroundWritesAreNotAwaited) {
  TempDir tmp;
  auto s = open_ok(tmp.path());
  ASSERT_TRUE(s);
  views::wait_for_views(*s);  // the start-up jobs' change is handled
  std::vector<std::string> heard;  // written on the writer thread, read after replies
  store::set_sync_wake(*s, SyncWake([&](const ChangeSummary&) { heard.push_back("first"); }));
  store::set_sync_wake(*s, SyncWake([&](const ChangeSummary&) { heard.push_back("second"); }));
  int ai = 0;
  store::set_ai_wake(*s, AiWake([&] { ++ai; }));
  auto touch = [&](bool background, bool ai_work) {
    auto r = writer::call(s->writer, background, [&](WriteTx& tx) -> Status {
      tx.changes.threads.insert(1);
      tx.changes.ai_work = ai_work;
      return {};
    });
    ASSERT_TRUE(r.has_value());
  };
  touch(false, true);
  const std::uint64_t awaited = s->views->urgent.load();
  touch(true, false);
  EXPECT_EQ(s->views->urgent.load(), awaited);
  EXPECT_EQ(s->views->sent.load(), awaited + 1);
  views::wait_for_views(*s);
  store::set_sync_wake(*s, std::nullopt);
  touch(false, false);
  EXPECT_EQ(heard, (std::vector<std::string>{"second", "second"}));
  EXPECT_EQ(ai, 1);
  EXPECT_GT(s->views->urgent.load(), awaited);
  views::wait_for_views(*s);
}

TEST(StoreViews, CallerThatWaitsSeesItsOwnChangeInTheViews) {
  class Counting : public LiveView {
   public:
    void refresh(const ChangeSummary& changes) override {
      std::lock_guard<std::mutex> guard(lock);
      threads.insert(changes.threads.begin(), changes.threads.end());
    }
    std::mutex lock;
    std::set<std::int64_t> threads;
  };
  TempDir tmp;
  auto s = open_ok(tmp.path());
  ASSERT_TRUE(s);
  auto view = std::make_shared<Counting>();
  views::register_view(*s, view);
  for (std::int64_t thread : {4, 5, 6}) {
    auto r = writer::call(s->writer, false, [&](WriteTx& tx) -> Status {
      tx.changes.threads.insert(thread);
      return {};
    });
    ASSERT_TRUE(r.has_value());
    views::wait_for_views(*s);
    std::lock_guard<std::mutex> guard(view->lock);
    EXPECT_TRUE(view->threads.contains(thread));
  }
}

TEST(StoreLocalChanges, DeletingALocalUndoRecordCountsWhatWent) {
  TempDir tmp;
  auto s = open_ok(tmp.path());
  ASSERT_TRUE(s);
  write(*s, "INSERT INTO local_undo(token, kind, inverse, created_at) VALUES ('t1', 'correction', '{}', 1);");
  for (const auto& [token, expected] : {std::pair{"unknown", 0}, std::pair{"t1", 1}, std::pair{"t1", 0}}) {
    auto n = writer::call(s->writer, false, [&](WriteTx& tx) { return undo::delete_local_undo(tx.conn, token); });
    ASSERT_TRUE(n.has_value()) << n.error().message;
    EXPECT_EQ(*n, expected) << token;
  }
  MessageStateMap prior;
  prior[7] = MessageState{MessageState::Containers{{3, 1}}};
  auto text = outbox::inverse_text(prior);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"7":{"kind":"containers","ids":[1,3]}})");
}

TEST(StoreSeen, MarkMovesForwardToTheNewestReceivedMessage) {
  TempDir tmp;
  auto s = open_ok(tmp.path());
  ASSERT_TRUE(s);
  write(*s, std::string(kMailbox) + message_sql(20, 10, "r20", 100, 1) + message_sql(21, 10, "r21", 200, 1) +
                message_sql(22, 10, "r22", 300, 2) + message_sql(23, 10, "local:x", 400, 3, 1) +
                "INSERT INTO thread(id, account_id, last_msg_at) VALUES (11, 1, 1);" +
                message_sql(50, 11, "r50", 50, 1));
  struct Case {
    const char* name;
    std::int64_t thread;
    std::int64_t message;
    bool moved;
    std::int64_t seen_message;  // thread 10's mark afterwards
  };
  const Case cases[] = {
      {"first mark is set", 10, 20, true, 20},
      {"a sent message marks the newest received before it", 10, 22, true, 21},
      {"a local draft marks nothing newer", 10, 23, false, 21},
      {"the same message again moves nothing", 10, 21, false, 21},
      {"an older message moves nothing", 10, 20, false, 21},
      {"a message of another thread moves nothing", 10, 50, false, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto moved = writer::call(s->writer, true, [&](WriteTx& tx) { return threads::mark_seen(tx, c.thread, c.message); });
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(*moved, c.moved);
    EXPECT_EQ(read_int(*s, "SELECT seen_message FROM thread WHERE id = 10"), c.seen_message);
  }
  ASSERT_TRUE(store::mark_seen(*s, 11, 50).has_value());
  EXPECT_EQ(read_int(*s, "SELECT seen_date FROM thread WHERE id = 11"), 50);
}

TEST(StoreDiagnostics, ReportsVersionAndOptionsWithoutAStore) {
  auto d = store::diagnostics();
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_FALSE(d->sqlite_version.empty());
  EXPECT_NE(std::find(d->compile_options.begin(), d->compile_options.end(), "ENABLE_FTS5"), d->compile_options.end());
}

TEST(VectorExtension, EveryNewConnectionHasVec0) {
  ASSERT_TRUE(vec::ensure_registered().has_value());
  ASSERT_TRUE(vec::ensure_registered().has_value());  // later calls give the first outcome
  auto c = db::Connection::open("", db::OpenMode::Memory);
  ASSERT_TRUE(c.has_value());
  auto version = (*c)->query_text("SELECT vec_version()");
  ASSERT_TRUE(version.has_value()) << version.error().message;
  EXPECT_EQ(version->value_or(""), "v0.1.9");
  ASSERT_TRUE((*c)->exec("CREATE VIRTUAL TABLE v USING vec0(embedding float[2]);"
                         "INSERT INTO v(rowid, embedding) VALUES (1, '[1.0, 0.0]'), (2, '[0.0, 1.0]');"));
  auto nearest = (*c)->query_int64("SELECT rowid FROM v WHERE embedding MATCH '[0.1, 0.9]' AND k = 1 ORDER BY distance");
  ASSERT_TRUE(nearest.has_value()) << nearest.error().message;
  EXPECT_EQ(nearest->value_or(0), 2);
  // The SQL route for loading extensions stays closed.
  EXPECT_FALSE((*c)->exec("SELECT load_extension('/nonexistent')").has_value());
}

}  // namespace
}  // namespace velmorant
