// Opening a store beside files it must not take as its own: a write-ahead log left by another
// database, and a database file the process may not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "support/runtime_support.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"

namespace velmorant {
namespace {

using runtime_testing::TempDir;
namespace fs = std::filesystem;

// Every store here runs on a clock stuck at one instant, so no value taken from it varies between
// runs.
Clock fixed_clock() {
  return [] { return std::int64_t{1'700'000'000'000}; };
}

// Reads in binary so that two files can be compared byte for byte. A file that cannot be opened
// gives an empty string, not a test failure.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The email goes between the quotes unescaped, so callers pass text without a single quote. There
// is no closing semicolon; a caller joining two statements adds its own.
std::string account_sql(int id, const std::string& email) {
  return "INSERT INTO account(id, provider, email, membership, capabilities) VALUES (" + std::to_string(id) +
         ", 'fake', '" + email + "', 'single', '{}')";
}

// A failed ASSERT returns from this helper only: the failure is recorded, and the calling test
// runs on.
void write(Store& s, const std::string& sql) {
  auto r = writer::call(s.writer, false, [&](WriteTx& tx) -> Status { return tx.conn.exec(sql); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

// The result has two layers. An error is recorded as a failure and gives an empty string; a query
// that succeeds without a value gives the same string with no failure.
std::string read_text(Store& s, const std::string& sql) {
  auto r = read::with_reader(*s.readers, [&](db::Connection& c) { return c.query_text(sql); });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r && *r ? **r : "";
}

// SQLite promises no order for group_concat here, so the tests compare it only where a single
// account is expected.
std::string emails(Store& s) { return read_text(s, "SELECT group_concat(email, ',') FROM account"); }

fs::path db_of(const fs::path& dir) { return store::database_path(dir); }

// Opens the store in a child process, commits `sql` and kills the child before it can close: the
// committed rows stay in the log only.
void crash_after_commit(const fs::path& dir, const std::string& sql) {
  // The store is opened after the fork, inside the child, because a forked process keeps only the
  // thread that called fork. Threads started by a store in the parent would not exist there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto s = store::open(dir, fixed_clock());
    // _exit ends the child without running destructors or the test runner's own exit work. The
    // codes 2, 3 and 4 tell which step was reached when the parent prints the status.
    if (!s) ::_exit(2);
    // The call returns its result before the kill, so the commit is complete by then. SIGKILL
    // cannot be caught, so the store's destructor never gets to close the database and empty the
    // log.
    auto r = writer::call((*s)->writer, false, [&](WriteTx& tx) -> Status { return tx.conn.exec(sql); });
    if (!r) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only death by SIGKILL counts as the crash. The printed value is the raw wait status, in which
  // an exit code sits in the higher byte: on Linux, _exit(2) shows as 512.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
  // Checks the precondition of the callers: with no log left on disk, a later open would have
  // nothing to replay or refuse.
  auto seen = wal_owner::inspect(db_of(dir));
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(seen->log.has_value()) << "the commit should still be in the log";
}

// The source must have no process using it, or the three files might not match each other. The
// target must not hold them yet, since copy_file throws on an existing file. The -shm file is left
// out because SQLite rebuilds it from the log.
void copy_store_files(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all);
  for (const char* suffix : {"", "-wal", "-log-owner"}) {
    fs::copy_file(from / ("velmorant.sqlite" + std::string(suffix)), to / ("velmorant.sqlite" + std::string(suffix)));
  }
}

TEST(LogOwner, LogLeftByACrashOfThisStoreIsReplayed) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  { ASSERT_TRUE(store::open(dir, fixed_clock()).has_value()); }
  crash_after_commit(dir, account_sql(1, "kept@example.com"));
  auto s = store::open(dir, fixed_clock());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(emails(**s), "kept@example.com");
  EXPECT_EQ(read_text(**s, "PRAGMA integrity_check"), "ok");
}

TEST(LogOwner, FirstCommitOfANewStoreIsReplayed) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  // No open comes before this one, so the killed process also created the database, and the replay
  // has to cope with a store that was never closed.
  crash_after_commit(dir, account_sql(1, "first@example.com"));
  auto s = store::open(dir, fixed_clock());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(emails(**s), "first@example.com");
}

TEST(LogOwner, LogOfAnotherDatabaseIsRefusedAndBothFilesKept) {
  TempDir tmp;
  const fs::path mine = tmp.path() / "mine";
  const fs::path other = tmp.path() / "other";
  {
    // The inner scope closes this store before its log is replaced, so the foreign log is met only
    // by the next open.
    auto s = store::open(mine, fixed_clock());
    ASSERT_TRUE(s.has_value()) << s.error().message;
    write(**s, account_sql(1, "mine@example.com"));
  }
  crash_after_commit(other, account_sql(1, "other@example.com") + ";" + account_sql(2, "more@example.com"));
  // A closed store can leave an empty log file behind, and copy_file would throw on it without
  // overwrite_existing.
  fs::copy_file(other / "velmorant.sqlite-wal", mine / "velmorant.sqlite-wal", fs::copy_options::overwrite_existing);

  const fs::path log = wal_owner::log_path(db_of(mine));
  // Both files are read before the refused open, so the comparisons after it show that the open
  // changed neither.
  const std::string db_before = file_bytes(db_of(mine));
  const std::string log_before = file_bytes(log);
  auto refused = store::open(mine, fixed_clock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            CoreError::store(log.string() +
                             ": this write-ahead log belongs to another database; the store was not opened and both "
                             "files are left as they are"));
  EXPECT_EQ(file_bytes(db_of(mine)), db_before);
  EXPECT_EQ(file_bytes(log), log_before);

  // Without the stranger's log the store opens with its own rows only.
  fs::remove(log);
  // The store's record is still in place here: a record with no log beside it does not stop an
  // open.
  auto s = store::open(mine, fixed_clock());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(emails(**s), "mine@example.com");
  EXPECT_EQ(read_text(**s, "PRAGMA integrity_check"), "ok");
}

TEST(LogOwner, LogBesideADatabaseNeverWrittenIsRefused) {
  TempDir tmp;
  const fs::path other = tmp.path() / "other";
  crash_after_commit(other, account_sql(1, "other@example.com"));
  const fs::path fresh = tmp.path() / "fresh";
  fs::create_directories(fresh);
  fs::permissions(fresh, fs::perms::owner_all);
  // Only the log is copied, with neither a database nor a record, so the refusal cannot rest on
  // comparing against a record.
  fs::copy_file(other / "velmorant.sqlite-wal", fresh / "velmorant.sqlite-wal");
  auto refused = store::open(fresh, fixed_clock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("belongs to another database"), std::string::npos);
  // The refusal has to come before SQLite opens the path, since opening it for writing would
  // create the database file.
  EXPECT_FALSE(fs::exists(db_of(fresh)));
  EXPECT_EQ(file_bytes(fresh / "velmorant.sqlite-wal"), file_bytes(other / "velmorant.sqlite-wal"));
}

// The record says which generation the store wrote last; the log on disk may be that one or the
// next (a crash can come between a new generation's first commit and its record).
TEST(LogOwner, GenerationsTheRecordAllows) {
  TempDir tmp;
  const fs::path crashed = tmp.path() / "crashed";
  { ASSERT_TRUE(store::open(crashed, fixed_clock()).has_value()); }
  crash_after_commit(crashed, account_sql(1, "kept@example.com"));
  auto on_disk = wal_owner::log_header(wal_owner::log_path(db_of(crashed)));
  ASSERT_TRUE(on_disk.has_value() && on_disk->has_value());
  const wal_owner::Generation g = **on_disk;
  // The child was killed after its commit returned, and the record already names that commit's
  // generation.
  EXPECT_EQ(wal_owner::read_record(db_of(crashed)).value(), g);

  struct Case {
    const char* name;
    std::optional<wal_owner::Generation> record;
    bool opens;
  };
  // Each record is set relative to the log's generation g. With g at checkpoint 7 and salt1 100, a
  // record of 6 and 99 makes the log the next generation, and it opens even though salt2 differs,
  // because SQLite draws a new salt2 at each restart. A record of 5 and 98 leaves a gap, and one
  // of 8 and 101 makes the log older than the record; both are refused. At an equal checkpoint a
  // different salt1 is refused too.
  const Case cases[] = {
      {"same generation", g, true},
      {"the log is the next generation", wal_owner::Generation{g.checkpoint - 1, g.salt1 - 1, g.salt2 ^ 1u}, true},
      {"two generations ahead", wal_owner::Generation{g.checkpoint - 2, g.salt1 - 2, g.salt2}, false},
      {"an older log", wal_owner::Generation{g.checkpoint + 1, g.salt1 + 1, g.salt2}, false},
      {"other salts", wal_owner::Generation{g.checkpoint, g.salt1 ^ 0x10u, g.salt2}, false},
      {"no record (an earlier build)", std::nullopt, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.path() / ("case" + std::to_string(n++));
    // Each case works on its own copy, because a successful open and the write after it change the
    // files.
    copy_store_files(crashed, dir);
    if (c.record) {
      ASSERT_TRUE(wal_owner::write_record(db_of(dir), *c.record));
    } else {
      fs::remove(wal_owner::record_path(db_of(dir)));
    }
    auto s = store::open(dir, fixed_clock());
    // EXPECT rather than ASSERT, so one wrong case does not hide the rest.
    EXPECT_EQ(s.has_value(), c.opens) << (s ? "" : s.error().message);
    if (s) {
      EXPECT_EQ(emails(**s), "kept@example.com");
      // The next commit records the generation it was written in.
      write(**s, account_sql(2, "next@example.com"));
      EXPECT_EQ(wal_owner::read_record(db_of(dir)).value(),
                wal_owner::log_header(wal_owner::log_path(db_of(dir))).value());
    }
  }
}

// A store written by an earlier build has no record; it is guarded from its first open on, even
// when that open writes nothing.
TEST(LogOwner, AStoreWithoutARecordGetsOneAtOpen) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  { ASSERT_TRUE(store::open(dir, fixed_clock()).has_value()); }
  fs::remove(wal_owner::record_path(db_of(dir)));
  { ASSERT_TRUE(store::open(dir, fixed_clock()).has_value()); }
  auto recorded = wal_owner::read_record(db_of(dir));
  // The outer check says the record could be read, the inner one that there is a record at all.
  ASSERT_TRUE(recorded.has_value());
  EXPECT_TRUE(recorded->has_value());
}

// A commit that leaves the log long has it checkpointed off the writer; the writer's next
// transaction then starts a new generation, and that commit records it.
TEST(LogOwner, ALongLogIsCheckpointedAndTheNextGenerationRecorded) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  auto s = store::open(dir, fixed_clock());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  const fs::path db = db_of(dir);
  const auto first = wal_owner::log_header(wal_owner::log_path(db)).value();
  // One transaction of 1500 rows with 6000 hex characters each puts about 9 MB into the log in a
  // single commit.
  write(**s,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
        " INSERT INTO setting(key, value) SELECT 'k' || i, hex(randomblob(3000)) FROM n");
  std::optional<wal_owner::Generation> now = first;
  // Waiting alone would never change the header: a new generation starts only with a write, so
  // each round commits a small row and reads the header again. The sleeps limit the wait to about
  // ten seconds plus the time of the writes.
  for (int i = 0; i < 1000 && now == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write(**s, "INSERT OR REPLACE INTO setting(key, value) VALUES ('tick', " + std::to_string(i) + ")");
    now = wal_owner::log_header(wal_owner::log_path(db)).value();
  }
  ASSERT_TRUE(now.has_value() && first.has_value());
  EXPECT_TRUE(wal_owner::follows(*now, *first));
  EXPECT_EQ(wal_owner::read_record(db).value(), now);
}

// With nothing to replay the store writes the new log's header itself; SQLite's first commit
// must keep that generation, or a crash right after it would be refused.
TEST(LogOwner, SqliteContinuesThePreparedGeneration) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  { ASSERT_TRUE(store::open(dir, fixed_clock()).has_value()); }
  const fs::path db = db_of(dir);
  // Removing the log but not the record leaves nothing to replay, while the record still fixes
  // which generation the prepared header must follow.
  fs::remove(wal_owner::log_path(db));
  auto seen = wal_owner::inspect(db);
  ASSERT_TRUE(seen.has_value());
  ASSERT_FALSE(seen->log.has_value());
  auto prepared = wal_owner::prepare(db, *seen);
  ASSERT_TRUE(prepared.has_value() && prepared->has_value());
  ASSERT_TRUE(seen->recorded.has_value());
  EXPECT_TRUE(wal_owner::follows(**prepared, *seen->recorded));

  // A plain SQLite handle is used instead of the store, so the commit shows what SQLite itself
  // does with the prepared header.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Without this setting, closing the last connection would checkpoint the log and delete it, and
  // the inspection below would find no generation to compare.
  ASSERT_EQ(sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, "INSERT INTO setting(key, value) VALUES ('k', 'v')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  auto after = wal_owner::inspect(db);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->log, **prepared);
}

// Root passes over permission bits, so as root the refused open runs in a child that has given
// up root for the "nobody" user, over files that user owns.
TEST(StoreOpen, ReadOnlyDatabaseIsRefusedByNameAndLeavesNoLog) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  {
    auto s = store::open(dir, fixed_clock());
    ASSERT_TRUE(s.has_value()) << s.error().message;
    write(**s, account_sql(1, "a@example.com"));
  }
  const fs::path db = db_of(dir);
  // Both files are removed while the store is closed, so a log found at the end can only come from
  // the refused open. Removing a file that is not there is no error.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(db.string() + suffix);
  const std::string before = file_bytes(db);
  const std::string expected = db.string() + ": attempt to write a readonly database";

  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    // The other user needs execute permission on the parent directory to reach the store at all;
    // otherwise the open would fail for a different reason than the one tested.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Owning the directory and its files lets that user create files there, which leaves the
    // database's own mode as the obstacle. This comes before the mode change below, which then
    // applies to the new owner.
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::directory_iterator(dir)) ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(db, fs::perms::owner_read);

  std::string message;
  if (root) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // The group goes first: once the user id is given up, the process may no longer change its
      // group.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      auto s = store::open(dir, fixed_clock());
      // A store that opens by mistake sends "opened", which cannot equal the expected message, so
      // the comparison in the parent fails.
      const std::string text = s ? std::string("opened") : s.error().message;
      if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
      ::_exit(0);
    }
    ::close(fds[1]);
    // The loop ends when read returns 0, which needs every write end closed: the parent's just
    // above, the child's when it exits. Reading before waitpid also keeps the child from blocking
    // on a full pipe.
    char buf[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with " << status;
  } else {
    auto s = store::open(dir, fixed_clock());
    message = s ? std::string("opened") : s.error().message;
  }
  EXPECT_EQ(message, expected);
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_EQ(file_bytes(db), before);
}

}  // namespace
}  // namespace velmorant
