/*
 * Sets up the core under test and gives tests two ways into its database: the core's own store for
 * seeding, and a short-lived read-only SQLite connection for `count` and `text`. Since those reads
 * use a connection of their own, they see what the core has committed and can't change it. Both
 * find the file through `store()`, so the store is opened before the first read.
 */
#include "support/core_fixture.hpp"

#include <sqlite3.h>

#include "velmorant/store/demo/demo_mailbox.hpp"

namespace velmorant::core_testing {

// `core_` is declared last in the class, so the directory, clock and log exist before it is built
// and are released after it.
CoreFixture::CoreFixture()
    : core_(Core::create({(dir_.path() / "data").string()}, clock_, nullptr, nullptr, nullptr, log_)) {}

Store& CoreFixture::store() {
  auto opened = core_->store();
  if (!opened) {
    ADD_FAILURE() << "store: " << opened.error().message;
    // There is no store to return a reference to, so the process ends here, after the reason has
    // been recorded.
    std::abort();
  }
  return **opened;
}

std::int64_t CoreFixture::seed_demo(std::uint32_t filler) {
  auto seeded = store::seed_demo_mailbox(store(), filler);
  EXPECT_TRUE(seeded) << (seeded ? "" : seeded.error().message);
  return seeded ? *seeded : 0;
}

namespace {

// Runs `sql` on a read-only connection of its own and hands its first row to `read`.
template <class Read>
void first_row(const std::filesystem::path& path, const std::string& sql, Read read) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      read(stmt);
    }
    // The statement must be finalized before the close, or SQLite refuses to close the connection.
    // Both calls accept null, which covers a failed open or prepare.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

}  // namespace

std::int64_t CoreFixture::count(const std::string& sql) {
  // Stays -1 when the SQL fails or gives no row, which keeps "nothing found" apart from a count of
  // 0.
  std::int64_t value = -1;
  first_row(store::database_path(store().dir), sql, [&](sqlite3_stmt* stmt) { value = sqlite3_column_int64(stmt, 0); });
  return value;
}

std::string CoreFixture::text(const std::string& sql) {
  std::string value;
  first_row(store::database_path(store().dir), sql, [&](sqlite3_stmt* stmt) {
    // SQLite owns the returned text and frees it with the statement, so it is copied here. It is
    // null for an SQL NULL.
    if (const auto* t = sqlite3_column_text(stmt, 0)) value = reinterpret_cast<const char*>(t);
  });
  return value;
}

}  // namespace velmorant::core_testing
