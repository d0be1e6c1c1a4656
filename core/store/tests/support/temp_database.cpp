/*
 * Creates a database file in a directory of its own and opens it with the store's connection
 * setup, optionally migrated to a chosen version. The constructor, reopen() and
 * migrated_database() all go through open_configured, so a reopened connection has the same setup
 * as the first.
 */
#include "support/temp_database.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/schema/migrations.hpp"

namespace velmorant::store_testing {
namespace {

std::filesystem::path make_dir() {
  // The process id separates test programs running side by side, and the atomic counter separates
  // databases within one program.
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("velmorant-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::unique_ptr<db::Connection> open_configured(const std::filesystem::path& file) {
  auto vec = vec::ensure_registered();
  EXPECT_TRUE(vec.has_value()) << vec.error().message;
  auto conn = db::Connection::open(file.string(), db::OpenMode::ReadWriteCreate);
  EXPECT_TRUE(conn.has_value()) << conn.error().message;
  if (!conn) return nullptr;
  auto setup = db::configure_connection(**conn);
  EXPECT_TRUE(setup.has_value()) << setup.error().message;
  return std::move(*conn);
}

}  // namespace

TempDatabase::TempDatabase() : dir_(make_dir()), file_(dir_ / "velmorant.sqlite") {
  conn_ = open_configured(file_);
}

TempDatabase::~TempDatabase() {
  // The connection closes before its file is deleted.
  conn_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempDatabase::reopen() {
  // Closing first means the file never has two connections from this object.
  conn_.reset();
  conn_ = open_configured(file_);
}

std::unique_ptr<TempDatabase> migrated_database(std::uint32_t version) {
  auto db = std::make_unique<TempDatabase>();
  auto st = migrations::migrate_to(db->conn(), version);
  EXPECT_TRUE(st.has_value()) << st.error().message;
  return db;
}

}  // namespace velmorant::store_testing
