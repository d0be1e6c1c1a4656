// The kinds SQLite failures reach callers as, and the test-only hook that makes the N-th call of
// a connection fail.
#include "velmorant/store/foundation/db_faults.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/runtime_support.hpp"
#include "velmorant/store/foundation/db.hpp"

namespace velmorant::db {
namespace {

using runtime_testing::TempDir;

std::unique_ptr<Connection> open_file(const std::filesystem::path& path) {
  auto c = Connection::open(path.string(), OpenMode::ReadWriteCreate);
  EXPECT_TRUE(c.has_value());
  return c ? std::move(*c) : nullptr;
}

TEST(DbFailures, SqliteFailuresComeAsKindsWithSqlitesText) {
  TempDir dir;
  struct Case {
    const char* name;
    // Sets up the failure and gives the failed status.
    std::function<Status(const std::filesystem::path&)> fail;
    StoreFailure failure;
    const char* message;
  };
  const Case cases[] = {
      {"another connection holds the write lock",
       [](const std::filesystem::path& d) -> Status {
         auto holder = open_file(d / "busy.sqlite");
         auto c = open_file(d / "busy.sqlite");
         if (auto held = holder->exec("BEGIN IMMEDIATE"); !held) return held;
         return c->exec("BEGIN IMMEDIATE");
       },
       StoreFailure::Busy, "database is locked"},
      {"the file may not grow",
       [](const std::filesystem::path& d) -> Status {
         auto c = open_file(d / "full.sqlite");
         if (auto made = c->exec("CREATE TABLE t(v BLOB); PRAGMA max_page_count = 3"); !made) return made;
         return c->execute("INSERT INTO t(v) VALUES (zeroblob(100000))");
       },
       StoreFailure::Full, "database or disk is full"},
      {"the file is not a database",
       [](const std::filesystem::path& d) -> Status {
         std::ofstream(d / "junk.sqlite") << std::string(4096, 'x');
         auto c = open_file(d / "junk.sqlite");
         return c->exec("SELECT count(*) FROM sqlite_schema");
       },
       StoreFailure::Corrupt, "file is not a database"},
      {"a constraint fails",
       [](const std::filesystem::path& d) -> Status {
         auto c = open_file(d / "other.sqlite");
         if (auto made = c->exec("CREATE TABLE t(v TEXT NOT NULL)"); !made) return made;
         return c->execute("INSERT INTO t(v) VALUES (?1)", null);
       },
       StoreFailure::Other, "NOT NULL constraint failed: t.v"},
  };
  for (const Case& c : cases) {
    Status got = c.fail(dir.path());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), CoreError::store(c.message, c.failure)) << c.name;
    EXPECT_EQ(got.error().is_busy(), c.failure == StoreFailure::Busy) << c.name;
    EXPECT_EQ(got.error().is_full(), c.failure == StoreFailure::Full) << c.name;
    EXPECT_EQ(got.error().is_corrupt(), c.failure == StoreFailure::Corrupt) << c.name;
  }
  // Store errors of the store's own making are Other.
  EXPECT_EQ(CoreError::store("store is closed").failure, StoreFailure::Other);
  EXPECT_FALSE(CoreError::not_found().is_busy());
}

#ifdef VELMORANT_FAULT_INJECTION

TEST(DbFaults, TheNthCallFailsOnceAndOnlyOnTheArmedConnection) {
  auto c = Connection::open("", OpenMode::Memory);
  auto other = Connection::open("", OpenMode::Memory);
  ASSERT_TRUE(c && other);
  Connection& conn = **c;
  ASSERT_TRUE(conn.exec("CREATE TABLE t(v INTEGER)").has_value());
  ASSERT_TRUE((*other)->exec("CREATE TABLE t(v INTEGER)").has_value());

  struct Case {
    const char* name;
    faults::Fault fault;
    std::uint64_t nth;
    std::uint64_t calls;  // a failed preparation leaves out its step
    StoreFailure failure;
    const char* message;
  };
  // Each run: prepare (1), step (2), exec (3), prepare of a cached text (4), step (5).
  const Case cases[] = {
      {"busy at the first preparation", faults::Fault::Busy, 1, 4, StoreFailure::Busy, "database is locked"},
      {"full at a step", faults::Fault::Full, 2, 5, StoreFailure::Full, "database or disk is full"},
      {"I/O error in a batch", faults::Fault::IoError, 3, 5, StoreFailure::Other, "disk I/O error"},
      {"busy at a cached preparation", faults::Fault::Busy, 4, 4, StoreFailure::Busy, "database is locked"},
  };
  for (const Case& k : cases) {
    faults::arm(conn, k.nth, k.fault);
    std::optional<CoreError> failed;
    auto note = [&](Status s) {
      if (!s && !failed) failed = s.error();
    };
    note(conn.execute("INSERT INTO t(v) VALUES (1)"));
    note((*other)->execute("INSERT INTO t(v) VALUES (1)"));  // not counted
    note(conn.exec("INSERT INTO t(v) VALUES (2)"));
    note(conn.execute("INSERT INTO t(v) VALUES (1)"));
    const faults::Outcome outcome = faults::disarm();
    EXPECT_TRUE(outcome.fired) << k.name;
    EXPECT_EQ(outcome.calls, k.calls) << k.name;
    ASSERT_TRUE(failed.has_value()) << k.name;
    EXPECT_EQ(*failed, CoreError::store(k.message, k.failure)) << k.name;
  }
  // Four runs of three inserts, one failing each time; the other connection was never hit.
  EXPECT_EQ(*conn.query_int64("SELECT count(*) FROM t"), 8);
  EXPECT_EQ(*(*other)->query_int64("SELECT count(*) FROM t"), 4);

  faults::arm(conn, 100, faults::Fault::Busy);
  EXPECT_TRUE(conn.exec("SELECT 1").has_value());
  const faults::Outcome unused = faults::disarm();
  EXPECT_FALSE(unused.fired);
  EXPECT_EQ(unused.calls, 1u);
}

TEST(DbFaults, AFullDiskOrAnIoErrorEndsTheOpenTransactionAsSqliteMay) {
  for (faults::Fault fault : {faults::Fault::Full, faults::Fault::IoError, faults::Fault::Busy}) {
    auto c = Connection::open("", OpenMode::Memory);
    ASSERT_TRUE(c);
    Connection& conn = **c;
    ASSERT_TRUE(conn.exec("CREATE TABLE t(v INTEGER); BEGIN IMMEDIATE; INSERT INTO t(v) VALUES (1)").has_value());
    faults::arm(conn, 1, fault);
    EXPECT_FALSE(conn.exec("INSERT INTO t(v) VALUES (2)").has_value());
    ASSERT_TRUE(faults::disarm().fired);
    // After a busy failure the transaction is still open and holds the first row.
    const bool kept = fault == faults::Fault::Busy;
    EXPECT_EQ(conn.in_transaction(), kept);
    EXPECT_EQ(*conn.query_int64("SELECT count(*) FROM t"), kept ? 1 : 0);
  }
}

#endif

}  // namespace
}  // namespace velmorant::db
