// The write-ahead log stays bounded while the writer never pauses: once a commit leaves the log
// past its bound, background jobs wait for the checkpoint thread to bring the whole log into the
// database, and the next one starts the log over.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"

namespace velmorant {
namespace {

using runtime_testing::TempDir;
namespace fs = std::filesystem;

constexpr std::uint32_t kBound = 64;         // frames
constexpr std::uintmax_t kFrameBytes = 4096 + 24;

Clock fixed_clock() {
  return [] { return std::int64_t{1'700'000'000'000}; };
}

// A writer job that adds two rows of ~6 KB (a few log frames each) under keys `prefix`-`i`-{a,b}.
auto insert_rows(std::string prefix, int i) {
  return [prefix = std::move(prefix), i](WriteTx& tx) -> Status {
    const std::string key = prefix + "-" + std::to_string(i);
    return tx.conn.exec("INSERT INTO setting(key, value) VALUES ('" + key + "-a', hex(randomblob(3000))), ('" + key +
                        "-b', hex(randomblob(3000)))");
  };
}

std::int64_t count_of(Store& s, const std::string& prefix) {
  auto r = read::with_reader(*s.readers, [&](db::Connection& c) {
    return c.query_int64("SELECT count(*) FROM setting WHERE key LIKE '" + prefix + "-%'");
  });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r && *r ? **r : -1;
}

// Queues `jobs` jobs of `insert_rows(prefix, i)` at once on one lane, as a sync walk does, so the
// writer never waits between them, and waits for every one to succeed.
void run_jobs(Store& s, bool background, int jobs, const std::string& prefix) {
  std::vector<std::future<Status>> done;
  for (int i = 0; i < jobs; ++i) {
    auto reply = std::make_shared<std::promise<Status>>();
    done.push_back(reply->get_future());
    writer::call_then(s.writer, background, insert_rows(prefix, i),
                      [reply](Status r, std::chrono::nanoseconds) { reply->set_value(std::move(r)); });
  }
  for (auto& f : done) {
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
}

void run_background_jobs(Store& s, int jobs) { run_jobs(s, true, jobs, "bulk"); }

// A store opened a second time, its file check done, the log's bound set to kBound; the log's
// generation after the open.
struct BoundStore {
  std::shared_ptr<Store> store;
  fs::path db;
  wal_owner::Generation first;
};

BoundStore open_bound_store(const TempDir& tmp) {
  BoundStore out;
  // Opened once before, so that the schema's creation is not in the log: a closed store leaves
  // its log empty.
  { EXPECT_TRUE(store::open(tmp.path() / "data", fixed_clock()).has_value()); }
  auto opened = store::open(tmp.path() / "data", fixed_clock());
  EXPECT_TRUE(opened.has_value()) << opened.error().message;
  if (!opened) return out;
  out.store = std::move(*opened);
  // A clean open is followed by the check of the file, and no page is copied out of the log until
  // it has found the file sound: the log grows past any bound meanwhile, by design. The bound is
  // what follows; on a busy machine the check (at idle priority) can outlast the whole run.
  store::finish_file_check(*out.store);
  out.db = store::database_path(out.store->dir);
  const auto first = wal_owner::log_header(wal_owner::log_path(out.db)).value();
  EXPECT_TRUE(first.has_value());
  if (first) out.first = *first;
  EXPECT_TRUE(writer::call(out.store->writer, false, [](WriteTx& tx) -> Status {
                wal_owner::set_log_bound(tx.conn, kBound);
                return {};
              }).has_value());
  return out;
}

struct Scenario {
  const char* name;
  int background_jobs;
  bool interactive_meanwhile;  // a thread writes on the interactive lane every 20 ms throughout
};

class LogBound : public ::testing::TestWithParam<Scenario> {};

// The log file only grows (SQLite writes a restarted log over its start), so its final size
// is the longest the log ever was.
TEST_P(LogBound, StaysNearItsBoundAndLosesNothing) {
  const Scenario& c = GetParam();
  TempDir tmp;
  BoundStore bound = open_bound_store(tmp);
  ASSERT_FALSE(HasFailure());
  Store& s = *bound.store;
  const fs::path& db = bound.db;
  const auto* first = &bound.first;

  std::atomic<bool> running{true};
  std::atomic<int> interactive_done{0};
  // Interactive jobs are never held: what they write while the background jobs wait for a
  // catch-up lands in the log beyond its bound, however long the catch-up takes (on a busy
  // machine, many of them). The bytes the log grew by across each such job are counted here.
  std::uintmax_t written_while_held = 0;
  std::thread interactive([&] {
    for (int i = 0; c.interactive_meanwhile && running.load(); ++i) {
      const std::uintmax_t before = fs::file_size(wal_owner::log_path(db));
      bool held = false;
      auto r = writer::call(s.writer, false, [&held, rows = insert_rows("live", i)](WriteTx& tx) -> Status {
        held = wal_owner::past_bound(tx.conn);
        return rows(tx);
      });
      ASSERT_TRUE(r.has_value()) << r.error().message;
      const std::uintmax_t after = fs::file_size(wal_owner::log_path(db));
      if (held && after > before) written_while_held += after - before;
      interactive_done.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a quick user
    }
  });
  run_background_jobs(s, c.background_jobs);
  running = false;
  interactive.join();

  EXPECT_EQ(count_of(s, "bulk"), 2 * c.background_jobs);
  EXPECT_EQ(count_of(s, "live"), 2 * interactive_done.load());
  // The bound, the jobs that ran while the last catch-up finished, and the one that restarted it,
  // plus what the interactive lane wrote while background jobs were held, and a bound more for
  // each catch-up that gave up (on a busy machine; on a quiet one none does).
  auto given_up = writer::call(s.writer, false, [](WriteTx& tx) -> Result<std::uint32_t> {
    return wal_owner::catch_ups_given_up(tx.conn);
  });
  ASSERT_TRUE(given_up.has_value());
  const std::uintmax_t longest = fs::file_size(wal_owner::log_path(db));
  EXPECT_LE(longest, 32 + ((3 + *given_up) * kBound) * kFrameBytes + written_while_held)
      << "frames: " << longest / kFrameBytes << ", of them written while held: " << written_while_held / kFrameBytes
      << ", catch-ups given up: " << *given_up;
  // The log was started over, and the record follows it.
  const auto now = wal_owner::log_header(wal_owner::log_path(db)).value();
  ASSERT_TRUE(now.has_value());
  EXPECT_GT(now->checkpoint, first->checkpoint + 10);
  EXPECT_EQ(wal_owner::read_record(db).value(), now);
  auto check = read::with_reader(*s.readers, [](db::Connection& conn) { return conn.query_text("PRAGMA integrity_check"); });
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->value_or(""), "ok");
}

// Interactive jobs queued one after another, as an import or an indexing run on that lane queues
// them: before, no checkpoint pass ever saw the log's end, every catch-up gave up and the log only
// grew (by gigabytes a minute). Now the writer holds every job once the log is a bound past the
// background jobs' bound, so the log stays within two bounds and the job that crossed the second,
// plus a bound more for each catch-up given up with the writer held (a reader's old snapshot does
// that, or a machine too busy to copy what is left within the limit).
TEST(LogBoundInteractive, ALongRunOfInteractiveJobsKeepsTheLogWithinTwoBounds) {
  TempDir tmp;
  BoundStore bound = open_bound_store(tmp);
  ASSERT_FALSE(HasFailure());
  Store& s = *bound.store;
  constexpr int kJobs = 1500;  // about a hundred bounds of frames
  run_jobs(s, false, kJobs, "live");
  EXPECT_EQ(count_of(s, "live"), 2 * kJobs);
  auto held_given_up = writer::call(s.writer, false, [](WriteTx& tx) -> Result<std::uint32_t> {
    return wal_owner::held_catch_ups_given_up(tx.conn);
  });
  ASSERT_TRUE(held_given_up.has_value());
  const std::uintmax_t longest = fs::file_size(wal_owner::log_path(bound.db));
  EXPECT_LE(longest, 32 + ((3 + *held_given_up) * kBound) * kFrameBytes)
      << "frames: " << longest / kFrameBytes << ", catch-ups given up with the writer held: " << *held_given_up;
  const auto now = wal_owner::log_header(wal_owner::log_path(bound.db)).value();
  ASSERT_TRUE(now.has_value());
  EXPECT_GT(now->checkpoint, bound.first.checkpoint + 10);
  EXPECT_EQ(wal_owner::read_record(bound.db).value(), now);
}

// A reader keeps a snapshot older than every interactive job, so every wait the writer is held
// for gives up: each lets the log grow by one bound more. Checked after every job, so that the
// log is seen at its longest between two waits: two bounds, a bound for each wait given up, and
// the job that crossed the last length (with the one after it, when the wait under way gave up
// just as that job committed).
TEST(LogBoundInteractive, AReaderThatNeverLetsGoAddsOneBoundForEachWaitGivenUp) {
  TempDir tmp;
  BoundStore bound = open_bound_store(tmp);
  ASSERT_FALSE(HasFailure());
  Store& s = *bound.store;
  const fs::path log = wal_owner::log_path(bound.db);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(bound.db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM setting;", nullptr, nullptr, nullptr), SQLITE_OK);

  constexpr int kJobs = 90;  // about six bounds of frames: several waits that give up
  std::uintmax_t largest_job = 0;
  std::uint32_t held_given_up = 0;
  int ran = 0;
  for (int i = 0; i < kJobs && !HasFailure(); ++i, ++ran) {
    const std::uintmax_t before = fs::file_size(log);
    ASSERT_TRUE(writer::call(s.writer, false, insert_rows("live", i)).has_value());
    const std::uintmax_t after = fs::file_size(log);
    largest_job = std::max(largest_job, after > before ? after - before : 0);
    auto given_up = writer::call(s.writer, false, [](WriteTx& tx) -> Result<std::uint32_t> {
      return wal_owner::held_catch_ups_given_up(tx.conn);
    });
    ASSERT_TRUE(given_up.has_value());
    held_given_up = *given_up;
    EXPECT_LE(after, 32 + (2 + held_given_up) * kBound * kFrameBytes + 2 * largest_job)
        << "job " << i << ", frames: " << after / kFrameBytes << ", waits given up: " << held_given_up
        << ", the largest job's frames: " << largest_job / kFrameBytes;
  }
  EXPECT_GE(held_given_up, 3u);
  EXPECT_EQ(count_of(s, "live"), 2 * ran);
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
}

// The writer's waits for the log are counted: none while the log stays short of its bound, and
// then one for each catch-up the background jobs were held for. Queued all at once, the jobs never
// leave the writer idle, so the log is only started over after such a catch-up.
TEST(LogBoundWaits, EachCatchUpTheBackgroundJobsWereHeldForIsCountedAndAShortLogCountsNone) {
  TempDir tmp;
  BoundStore bound = open_bound_store(tmp);
  ASSERT_FALSE(HasFailure());
  Store& s = *bound.store;
  run_jobs(s, true, 5, "short");  // a few frames each, well within the bound
  const writer::LogWaits short_log = writer::log_waits(*s.writer.queue);
  EXPECT_EQ(short_log.holds, 0u);
  EXPECT_EQ(short_log.background_held.count(), 0);
  EXPECT_EQ(short_log.all_held.count(), 0);

  constexpr int kJobs = 300;  // about twenty bounds of frames
  run_background_jobs(s, kJobs);
  EXPECT_EQ(count_of(s, "bulk"), 2 * kJobs);
  const writer::LogWaits waits = writer::log_waits(*s.writer.queue);
  const auto now = wal_owner::log_header(wal_owner::log_path(bound.db)).value();
  ASSERT_TRUE(now.has_value());
  const std::uint32_t restarts = now->checkpoint - bound.first.checkpoint;
  EXPECT_GE(restarts, 5u);
  EXPECT_GE(waits.holds, restarts);
  EXPECT_LE(waits.holds, static_cast<std::uint64_t>(kJobs));
}

INSTANTIATE_TEST_SUITE_P(Runs, LogBound,
                         ::testing::Values(Scenario{"BackgroundOnly", 600, false},
                                           Scenario{"WithInteractiveWrites", 600, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that keeps an old snapshot keeps the log from being caught up: the background jobs
// wait at most the catch-up limit each time, and every one of them is still stored.
TEST(LogBoundReader, ASnapshotHeldThroughoutDelaysButDoesNotStopBackgroundJobs) {
  TempDir tmp;
  auto opened = store::open(tmp.path() / "data", fixed_clock());
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  Store& s = **opened;
  ASSERT_TRUE(writer::call(s.writer, false, [](WriteTx& tx) -> Status {
                wal_owner::set_log_bound(tx.conn, kBound);
                return tx.conn.exec("INSERT INTO setting(key, value) VALUES ('seen', 'before')");
              }).has_value());
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store::database_path(s.dir).c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM setting;", nullptr, nullptr, nullptr), SQLITE_OK);

  constexpr int kJobs = 25;  // a few bounds of frames: a few waits that give up
  run_background_jobs(s, kJobs);
  EXPECT_EQ(count_of(s, "bulk"), 2 * kJobs);
  // The reader still sees its snapshot whole.
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT group_concat(value) FROM setting WHERE key IN ('seen', 'bulk-0-a')", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "before");
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  // Each of those waits is counted, and the writer stood idle for them.
  auto given_up = writer::call(s.writer, false, [](WriteTx& tx) -> Result<std::uint32_t> {
    return wal_owner::catch_ups_given_up(tx.conn);
  });
  ASSERT_TRUE(given_up.has_value());
  const writer::LogWaits waits = writer::log_waits(*s.writer.queue);
  EXPECT_GE(*given_up, 1u);
  EXPECT_GE(waits.holds, *given_up);
  EXPECT_GT(waits.background_held.count(), 0);
}

}  // namespace
}  // namespace velmorant
