// The first start of a data directory, cut short: a child process creates the store and is
// killed with SIGKILL at a random point of its first start, hundreds of times, and every next
// start must open the store whole. Also the files an earlier build's cut short first start left:
// a hot rollback journal beside the new database, and what a kill leaves of a database being built.
//
// VELMORANT_FIRST_START_KILLS sets the number of kills (200 by default: about two minutes in the sanitized build on a busy machine).
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/store_open.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/store/schema/migrations.hpp"

namespace velmorant {
namespace {

using runtime_testing::TempDir;
namespace fs = std::filesystem;

Clock fixed_clock() {
  return [] { return std::int64_t{1'700'000'000'000}; };
}

void quiet(const std::string&) {}

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The open marker of a run that did not close the store.
void leave_open_marker(const fs::path& dir) { put_bytes(dir / "velmorant.lock", "open\n"); }

void make_private_dir(const fs::path& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
}

// Opens the store, checks that it is whole (every migration in, a write goes through) and
// closes it; the failure's text otherwise.
std::string opens_whole(const fs::path& dir, std::vector<std::string>* notices = nullptr) {
  auto s = store::open(dir, fixed_clock(), [&](const std::string& line) {
    if (notices) notices->push_back(line);
  });
  if (!s) return s.error().message;
  auto version = read::with_reader(*(*s)->readers, [](db::Connection& c) { return c.query_int64("PRAGMA user_version"); });
  if (!version || !*version) return "no version";
  if (**version != migrations::kSchemaVersion) return "version " + std::to_string(**version);
  static int accounts = 0;
  const std::string email = "a" + std::to_string(++accounts) + "@example.com";
  auto wrote = writer::call((*s)->writer, false, [&](WriteTx& tx) -> Status {
    return tx.conn.exec("INSERT INTO account(provider, email, membership, capabilities) VALUES ('fake', '" + email +
                        "', 'single', '{}')");
  });
  if (!wrote) return wrote.error().message;
  return "";
}

// Starts a child that opens a new store in `dir` and closes it; gives its pid.
pid_t start_first_start(const fs::path& dir) {
  const pid_t child = ::fork();
  if (child == 0) {
    {
      auto s = store::open(dir, fixed_clock(), quiet);
      if (!s) ::_exit(2);
    }
    ::_exit(0);
  }
  return child;
}

TEST(FirstStart, KilledAtAnyPointLeavesAStoreThatOpens) {
  int kills = 200;
  if (const char* env = std::getenv("VELMORANT_FIRST_START_KILLS")) kills = std::max(1, std::atoi(env));
  TempDir tmp;
  using Clock = std::chrono::steady_clock;

  // How long a whole first start and close takes here: the kills fall over all of it.
  std::vector<Clock::duration> whole;
  for (int i = 0; i < 3; ++i) {
    const fs::path dir = tmp.path() / ("whole" + std::to_string(i));
    const auto started = Clock::now();
    const pid_t child = start_first_start(dir);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    whole.push_back(Clock::now() - started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
  }
  std::sort(whole.begin(), whole.end());
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole[1]);

  // Half the kills fall in the first 40 ms, where the database file is made (its syncs are what
  // a kill most often lands in), the rest anywhere in the whole first start and close.
  std::mt19937 rng(54);
  std::uniform_int_distribution<std::int64_t> early(0, std::min<std::int64_t>(40'000, span.count()));
  std::uniform_int_distribution<std::int64_t> anywhere(0, span.count() * 6 / 5);
  int cut_short = 0;
  for (int kill = 0; kill < kills; ++kill) {
    const fs::path dir = tmp.path() / "data";
    const auto delay = std::chrono::microseconds(kill % 2 == 0 ? early(rng) : anywhere(rng));
    const pid_t child = start_first_start(dir);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++cut_short;
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child ended with " << status;
    ASSERT_EQ(opens_whole(dir), "") << "kill " << kill << " after " << delay.count() << " us";
    fs::remove_all(dir);
  }
  RecordProperty("kills", kills);
  RecordProperty("cut_short", cut_short);
  RecordProperty("first_start_us", static_cast<int>(span.count()));
  // Most kills must land inside the first start for the test to mean anything.
  EXPECT_GT(cut_short, kills / 2);
}

// An earlier build's first start killed while it switched the new, empty database to write-ahead
// logging: page 1 written, the rollback journal that undoes it hot beside it, and the open marker
// set. The journal is made here the way SQLite makes one: a transaction on a new database whose
// pages spill into the file before it commits, the two files copied while it is open.
TEST(FirstStart, AHotJournalLeftByAnEarlierBuildIsRolledBackAndTheStoreOpens) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  make_private_dir(dir);
  const fs::path db = store::database_path(dir);
  const fs::path journal = db.string() + "-journal";
  const fs::path scratch = tmp.path() / "scratch.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(scratch.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 2; BEGIN;"
                           "CREATE TABLE filler(id INTEGER PRIMARY KEY, body TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                           "INSERT INTO filler SELECT i, printf('%.300c', 'x') FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(scratch, db);
    fs::copy_file(scratch.string() + "-journal", journal);
    ASSERT_EQ(sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  ASSERT_GT(fs::file_size(db), 0u);
  ASSERT_GT(fs::file_size(journal), 0u);
  leave_open_marker(dir);

  std::vector<std::string> notices;
  EXPECT_EQ(opens_whole(dir, &notices), "");
  EXPECT_FALSE(fs::exists(journal));
  const std::string said = "rolled back a change the last run left unfinished in velmorant.sqlite-journal";
  EXPECT_TRUE(std::any_of(notices.begin(), notices.end(),
                          [&](const std::string& line) { return line.find(said) != std::string::npos; }));
  EXPECT_EQ(opens_whole(dir), "");
}

// A kill while the database was being built: its file under the building name, SQLite's files
// beside it and beside the empty database, and a blob folder that no database refers to. The next
// start removes them and builds the database again.
TEST(FirstStart, WhatACutShortBuildLeftIsRemovedAndTheStoreBuiltAgain) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  make_private_dir(dir);
  const fs::path db = store::database_path(dir);
  const std::vector<fs::path> leftovers = {db.string() + "-new",     db.string() + "-new-journal",
                                           db.string() + "-new-wal", db.string() + "-new-shm",
                                           db.string() + "-journal", db.string() + "-shm"};
  for (const auto& file : leftovers) put_bytes(file, std::string(4096, 'q'));
  put_bytes(db, "");
  fs::create_directories(dir / "blobs" / "ab");
  put_bytes(dir / "blobs" / "ab" / std::string(64, 'a'), "bytes of no one's attachment");
  leave_open_marker(dir);

  EXPECT_EQ(opens_whole(dir), "");
  for (const auto& file : leftovers) {
    if (file == fs::path(db.string() + "-shm")) continue;  // the open store's own index comes back
    EXPECT_FALSE(fs::exists(file)) << file;
  }
  EXPECT_FALSE(fs::exists(dir / "blobs" / "ab")) << "blob files of no database";
  EXPECT_EQ(opens_whole(dir), "");
}

}  // namespace
}  // namespace velmorant
