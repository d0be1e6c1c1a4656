#include "support/core_fixture.hpp"

#include <sqlite3.h>

#include "velmorant/store/demo/demo_mailbox.hpp"

namespace velmorant::core_testing {

CoreFixture::CoreFixture()
    : core_(Core::create({(dir_.path() / "data").string()}, clock_, nullptr, nullptr, nullptr, log_)) {}

Store& CoreFixture::store() {
  auto opened = core_->store();
  if (!opened) {
    ADD_FAILURE() << "store: " << opened.error().message;
    std::abort();
  }
  return **opened;
}

std::int64_t CoreFixture::seed_demo(std::uint32_t filler) {
  auto seeded = store::seed_demo_mailbox(store(), filler);
  EXPECT_TRUE(seeded) << (seeded ? "" : seeded.error().message);
  return seeded ? *seeded : 0;
}

std::int64_t CoreFixture::count(const std::string& sql) {
  sqlite3* db = nullptr;
  const auto path = store::database_path(store().dir);
  std::int64_t value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

}  // namespace velmorant::core_testing
